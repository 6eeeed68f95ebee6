#pragma once

// The engine's transaction record and its write set. A transaction is begun
// at a snapshot (the visible epoch with that epoch's recorded commit
// timestamp, pinned for its lifetime), stages writes without touching the
// tables, and is either taken apart by the commit or released: dropping it
// rolls it back, giving back its transaction locks and its pin.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/catalog/materialized_view.h"
#include "core/src/column_map.h"
#include "core/src/commit/txn_state.h"
#include "core/src/database/database.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/error.h"
#include "core/src/memtable/read_point.h"
#include "core/src/row.h"
#include "core/src/security/principal.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// One column's value of a staged row. A Null value counts as no value for
// the AUTO_INCREMENT and primary-key rules.
struct Cell {
    std::uint16_t column_id = 0;
    Value value;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// The column ids an update wrote, held behind one pointer (none until the
// first id): every entry of the write list is as wide as its widest kind,
// and a large load's million inserts would each carry an update's second
// vector (56 bytes an entry instead of 72). Reads and changes as the vector
// it holds.
class ChangedColumns {
public:
    ChangedColumns() = default;
    ChangedColumns(std::vector<std::uint16_t> ids);
    ChangedColumns(std::initializer_list<std::uint16_t> ids) : ChangedColumns(std::vector<std::uint16_t>(ids)) {}
    ChangedColumns(const ChangedColumns& other);
    ChangedColumns(ChangedColumns&&) noexcept = default;
    ChangedColumns& operator=(const ChangedColumns& other);
    ChangedColumns& operator=(ChangedColumns&&) noexcept = default;

    // Made empty on the first change.
    std::vector<std::uint16_t>& ids();
    const std::vector<std::uint16_t>& ids() const;
    operator std::vector<std::uint16_t>&() { return ids(); }
    operator const std::vector<std::uint16_t>&() const { return ids(); }

    using iterator = std::vector<std::uint16_t>::iterator;
    using const_iterator = std::vector<std::uint16_t>::const_iterator;
    iterator begin() { return ids().begin(); }
    iterator end() { return ids().end(); }
    const_iterator begin() const { return ids().begin(); }
    const_iterator end() const { return ids().end(); }
    std::size_t size() const { return ids().size(); }
    bool empty() const { return ids().empty(); }
    void push_back(std::uint16_t id) { ids().push_back(id); }
    iterator erase(const_iterator first, const_iterator last) { return ids().erase(first, last); }

    friend bool operator==(const ChangedColumns& a, const ChangedColumns& b) { return a.ids() == b.ids(); }
    friend bool operator==(const ChangedColumns& a, const std::vector<std::uint16_t>& b) { return a.ids() == b; }

private:
    std::unique_ptr<std::vector<std::uint16_t>> ids_;
};

namespace staged_op {
// A new row; its row id is assigned when the commit applies it.
struct Insert {
    std::vector<Cell> cells;
    friend bool operator==(const Insert&, const Insert&) = default;
};
struct Delete {
    std::uint64_t row_id = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
};
// The complete new row (not a patch), the columns the caller wrote
// (ascending, each once) and the row it replaces.
struct Update {
    std::vector<Cell> cells;
    ChangedColumns changed_columns;
    std::uint64_t row_id = 0;
    friend bool operator==(const Update&, const Update&) = default;
};
// Removes every row of the table.
struct Truncate {
    friend bool operator==(const Truncate&, const Truncate&) = default;
};
}  // namespace staged_op

using StagedOp = std::variant<staged_op::Insert, staged_op::Delete, staged_op::Update, staged_op::Truncate>;

struct StagedWrite {
    std::uint64_t table_id = 0;
    StagedOp op;

    friend bool operator==(const StagedWrite&, const StagedWrite&) = default;
};
static_assert(sizeof(StagedWrite) <= 56, "a write-list entry is held per staged row");

// The new state text of an external table, written by the commit.
struct ExternalStateWrite {
    std::string table_name;
    std::string state;
};

// What staged inserts resolved for a table name: the live table's id, its
// AUTO_INCREMENT column, its mounted handle, whether its new rows gain no
// cell, and whether they may be held packed (both follow from its schema
// alone). Kept only
// while neither the catalog nor the mounted tables changed since they were
// read (their change counters then), so a row staged by itself reads neither
// again, nor walks the table's columns to judge itself.
struct StagingTarget {
    std::string table;
    std::uint64_t catalog_installs = 0;
    std::uint64_t mount_changes = 0;
    std::uint64_t table_id = 0;
    std::optional<std::uint16_t> auto_increment_column;
    TableHandle handle;
    bool fills_no_cells = false;
    bool stages_packed = false;
};

class StagedInsertPack;

// Isolation modes of a begin.
inline constexpr std::uint8_t kSnapshotIsolation = 0;
inline constexpr std::uint8_t kSerializable = 3;

// Owned by one caller, used from one thread at a time. Movable, not
// copyable; dropping it without a commit releases it (release_transaction).
struct CoreTransaction {
    CoreTransaction();
    CoreTransaction(CoreTransaction&&) noexcept;
    CoreTransaction& operator=(CoreTransaction&&) = delete;
    CoreTransaction(const CoreTransaction&) = delete;
    CoreTransaction& operator=(const CoreTransaction&) = delete;
    ~CoreTransaction();

    // The clock reading at begin; none when the clock refused one.
    std::optional<types::HlcTimestamp> started_at;
    // The write set: only ever appended to, never reordered or merged.
    std::vector<StagedWrite> writes;
    std::vector<ExternalStateWrite> external_states;
    // At most one entry a view name.
    std::vector<MaterializedViewEntry> materialized_views;
    // Why begin could not give the transaction an id or a snapshot; such a
    // transaction can stage but never commits.
    std::optional<std::string> begin_error;
    // Absent: authorization falls back to the session principal.
    std::optional<Principal> principal;
    std::shared_ptr<const Database> database;
    std::shared_ptr<TxnStateCell> state;
    // Also the owner of the transaction's locks; none when begin failed to
    // allocate one.
    std::optional<std::uint64_t> txn_id;
    // The visible epoch at begin with its recorded commit timestamp: every
    // row staging reads is the version visible here.
    SnapshotStamp snapshot;
    // (table id, row id) of every row staging read to decide a write.
    std::set<std::pair<std::uint64_t, std::uint64_t>> read_set;
    // Tables read as a whole.
    std::set<std::uint64_t> table_reads;
    // Keeps history cleanup away from `snapshot`; none when begin could not
    // stamp a snapshot.
    std::optional<SnapshotPin> epoch_pin;
    // A few entries, one a table name staged into.
    std::vector<StagingTarget> staging_targets;
    // A large load's inserts into one table, held packed past the spill
    // threshold (staged_insert_pack.h); one write of `writes` stands for
    // them. None, or counting a stretch, otherwise.
    std::unique_ptr<StagedInsertPack> packed_inserts;
    // A principal is present and bound to a catalog user.
    bool explicit_principal = false;
    // The committer flushes each table written right after the commit: a
    // table's inserts past its flush threshold are then written as a run by
    // the commit itself (table_spill_threshold).
    bool flushes_after_commit = false;
    std::uint8_t isolation = kSnapshotIsolation;
};

// A new transaction of `database`: a fresh id (after the owner-process
// check), the visible epoch pinned and stamped with its recorded commit
// timestamp, a copy of the session principal, the clock's reading and an
// Active state. Never fails: a refused id or an unstampable snapshot is kept
// as the begin error (a Full error's own text, else its display text).
CoreTransaction begin_transaction(std::shared_ptr<const Database> database, std::uint8_t isolation);
CoreTransaction begin_default_transaction(std::shared_ptr<const Database> database);

// The read point of `epoch`: the epoch with its recorded commit timestamp.
// Refused (never answered with a fresh clock reading or zero) when the
// epoch is not visible yet or its timestamp is no longer kept.
Result<SnapshotStamp> commit_timestamp_for_epoch(const DatabaseCore& core, std::uint64_t epoch);

// The snapshot staging reads at; Conflict "transaction has no snapshot: {}"
// with the begin error when begin could not stamp one.
Result<SnapshotStamp> staging_read_point(const CoreTransaction& txn);

// Rollback and release: offers Aborted without a reason (a committed
// transaction stays Committed), gives back every transaction lock and the
// snapshot pin and discards what was staged. Later calls do nothing.
void release_transaction(CoreTransaction& txn);

// Cells of a stored row, ascending by column id.
std::vector<Cell> cells_of(const ColumnMap& columns);
// The same cells in the table engine's row form, and back.
RowCells to_row_cells(const std::vector<Cell>& cells);
std::vector<Cell> from_row_cells(RowCells cells);
// A copy ascending by column id; cells of one column keep their order.
std::vector<Cell> sorted_cells(std::vector<Cell> cells);

}  // namespace rerazuder::core
