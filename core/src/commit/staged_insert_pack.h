#pragma once

// A large load's inserts held packed from staging on. Once a stretch of
// inserts into one table, at the end of the write list, is estimated above
// the spill threshold (the commit would write it as a run), its rows are
// encoded into packed run rows as they are staged and their cells freed: a
// staged row then costs its encoded bytes, not a write-list entry, a cell
// vector and a buffer a text. The write list keeps one insert for the
// stretch (its first row, whose cells the commit's checks of the columns
// written see), which stands for every packed row.
//
// Only rows no commit step reads cell by cell before the spill are packed:
// a table with no constraint, no AUTO_INCREMENT, no default and no embedding
// column, rows of the stretch's first row's columns in ascending order whose
// values pass the schema's check. A commit that cannot write the rows as a
// run as they are (a trigger, a constraint or row security in the database,
// another write to the table, a changed schema, a key taken over) unpacks
// them into the write list first, as they were staged; so does any reader of
// the write list by position (unpack_staged_inserts).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/commit/packed_run_rows.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_writes.h"

namespace rerazuder::core {

struct Catalog;
class TableEngine;

// What becomes of a packed row's cells: freed at once (a batch handed over
// whole), or left to a caller that fills them again for its next row.
enum class PackedCells : std::uint8_t { Freed, Kept };

class StagedInsertPack {
public:
    // Counting the stretch of inserts into `table_id` that ends at `end` in
    // the write list; nothing packed yet.
    StagedInsertPack(std::uint64_t table_id, std::size_t end) : table_id_(table_id), stretch_end_(end) {}

    std::uint64_t table_id() const { return table_id_; }
    bool packing() const { return packing_; }
    // While packing: the write standing for the packed rows.
    std::size_t at() const { return at_; }
    // While packing: the schema the rows were checked against.
    const Schema& schema() const { return *schema_; }
    std::size_t size() const { return rows_.size(); }
    // The rows, row ids 0 until the commit gives them theirs.
    PackedRunRows& rows() { return rows_; }
    // Per packed row, what its run notes of it (its primary key's bytes, or
    // none when the rows do not carry the key), of row ids 0, 1, ... until
    // the commit raises them to the rows' own: the keys are not read back
    // from the packed rows.
    RunRowKeys& keys() { return keys_; }

    // While packing a stretch of `table_id` that ends a write list of
    // `writes` entries: packs the row of `cells` when it may join the pack
    // (see above), as a staged row is packed; false, packing nothing,
    // otherwise. The cells stay the caller's.
    bool append_if_packable(std::uint64_t table_id, std::size_t writes, std::span<const Cell> cells);

    // Whether the rows packed so far hold no key of the schema's primary
    // key, or each an Int64 key above the row before's: such rows repeat no
    // key, so a commit into a table without keys reads none of them back.
    bool keys_ascend() const { return keys_ascend_; }

    // A batch of `rows` inserts into `table_id` is staged next, after the
    // write list's first `writes` entries: its stretch is packed from its
    // first rows when the rows in hand tell that the batch would pass the
    // threshold well, rather than from the row that passes it.
    void expect_batch(std::uint64_t table_id, std::size_t writes, std::size_t rows);
    // Whether the packed rows, counted as the commit counts staged inserts,
    // passed the threshold they were packed under: a pack begun early by a
    // batch that ended short of it is listed again at the commit.
    bool passed_threshold() const { return passed_; }

private:
    friend void stage_listed_or_packed_inserts(CoreTransaction& txn, std::uint64_t table_id, const TableEngine& table,
                                               std::uint64_t threshold, std::span<std::vector<Cell>> rows,
                                               PackedCells packed_cells);

    std::uint64_t table_id_ = 0;
    // Counting: where the stretch begins and ends and its estimate.
    std::size_t stretch_begin_ = 0;
    std::size_t stretch_end_ = 0;
    std::uint64_t estimated_ = 0;
    // Whether estimated_ counts each row as the commit does (past a quarter
    // of the threshold), not by its cells alone.
    bool exact_ = false;
    // The database would have the stretch listed again at its commit.
    bool refused_ = false;
    // The batch announced (expect_batch): its table, where in the write
    // list it begins and its rows; none once judged.
    std::uint64_t batch_table_id_ = 0;
    std::size_t batch_from_ = 0;
    std::size_t batch_rows_ = 0;
    // While packing: whether the rows packed passed `threshold_`, and
    // until then what the commit would count them at.
    bool passed_ = true;
    std::uint64_t threshold_ = 0;
    std::uint64_t counted_ = 0;
    bool packing_ = false;
    std::size_t at_ = 0;
    // Held apart, so that the check made of it stays valid as the pack
    // moves.
    std::unique_ptr<const Schema> schema_;
    std::vector<std::uint16_t> columns_;
    // While packing: the check of schema_, made once for the rows, and
    // whether schema_ has a column an embedding value fits.
    std::optional<row_cells_check::RowsCheck> check_;
    bool embeddings_ = false;
    // Whether columns_ are the schema's, in its order.
    bool whole_rows_ = false;
    // Where the primary key's cell stands among columns_, none when the
    // rows do not carry it; the last key packed while they ascend.
    std::optional<std::size_t> key_cell_;
    std::optional<std::int64_t> last_key_;
    bool keys_ascend_ = true;
    PackedRunRows rows_;
    RunRowKeys keys_;
    // The last key's bytes, reused.
    std::vector<std::uint8_t> key_bytes_;

    // Appends the row of `cells` (of columns_, checked) and notes its key.
    void pack_row(std::span<const Cell> cells);
};

// Whether a table's new rows may be held packed: see above. Judged with the
// table locked; `fills_no_cells` as the staging found it.
bool table_stages_packed(const TableEngine& table, bool fills_no_cells);

// Appends `rows` (their cells as committed, of table `table_id`, judged by
// table_stages_packed) to the transaction's writes: listed as inserts (their
// cells moved out), or packed once the stretch they end is estimated above
// `threshold`. The table is locked by the caller.
void stage_listed_or_packed_inserts(CoreTransaction& txn, std::uint64_t table_id, const TableEngine& table,
                                    std::uint64_t threshold, std::span<std::vector<Cell>> rows,
                                    PackedCells packed_cells = PackedCells::Freed);

// The packed rows back in `writes` as the inserts they were staged as, in
// place of the write standing for them. Nothing when `pack` packs nothing.
void unpack_staged_inserts(std::vector<StagedWrite>& writes, StagedInsertPack& pack);
// For a reader or editor of the transaction's write list by position: the
// list made whole, the pack dropped.
void unpack_staged_inserts(CoreTransaction& txn);

// At the commit, before its first step: whether the pack's rows can be
// written as a run without any step before the spill reading them: see
// above. `triggers` tells whether the commit fires triggers.
bool packed_inserts_commit_as_run(const Catalog& catalog, const std::vector<StagedWrite>& writes,
                                  const StagedInsertPack& pack, bool triggers);

}  // namespace rerazuder::core
