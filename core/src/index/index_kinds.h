#pragma once

// The index kinds behind one table of rows, one per `IndexKind`: all the
// table asks of an index without naming its kind. A kind's row and its
// index live in the kind's own folder (bitmap/, minhash/, fm/, sparse/,
// ann/, learned_range/); index_kinds.cpp lists the rows. Rows are constant
// data; a lookup by kind is an array index, and table-side code iterates
// the rows instead of switching on kinds.
//
// A row's hooks see the table's in-memory indexes (TableIndexes) and, for
// the kind built whole from the table's run, the learned-range models. A
// hook a kind has nothing to do for is null.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/index/table_indexes.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/global_index/global_idx_body.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {

using LearnedRangeMap = std::map<uint16_t, ColumnLearnedRangeSnapshot>;

struct IndexKindRow {
    IndexKind kind{};
    // The kind of its records in the global index file.
    uint8_t record_kind = 0;
    // Whether commit apply files rows into it; a kind that is not is built
    // whole from the table's run and has no in-memory index.
    bool row_maintained = false;

    // ---- Its in-memory indexes ----
    // Empty indexes for the schema's definitions of the kind, the first
    // definition of a column deciding. A definition whose options the index
    // cannot take gets none, so its rows are left out of it.
    void (*make)(const Schema& schema, TableIndexes& indexes) = nullptr;
    // Whether `indexes` holds one for exactly the columns `make` would, each
    // made as `make` would make it.
    bool (*fits)(const TableIndexes& indexes, const Schema& schema) = nullptr;
    // How many it holds.
    std::size_t (*count)(const TableIndexes& indexes) = nullptr;
    // Moves every live part into a frozen layer that copies share.
    void (*freeze)(TableIndexes& indexes) = nullptr;
    // Drops the indexes of every column not in `columns`.
    void (*keep_columns)(TableIndexes& indexes, const std::set<uint16_t>& columns) = nullptr;
    // Moves the index of `column` (of every column when none) from `from`
    // into `to`, replacing what `to` had there; false when `from` has none
    // for `column`.
    bool (*move_into)(TableIndexes& from, std::optional<uint16_t> column, TableIndexes& to) = nullptr;
    // What a finished build does to the index it made before it is shared.
    void (*seal_built)(TableIndexes& indexes, uint16_t column) = nullptr;

    // ---- Row maintenance (rows arrive keyed for encryption) ----
    // Files the row under the definition; a missing cell, a missing index or
    // an unsuitable value does nothing.
    void (*insert)(const IndexDef& definition, const Row& row, TableIndexes& indexes) = nullptr;
    // `row` replaces `previous` under the same or another row id. Null: the
    // new row is inserted (the kind never loses an entry).
    void (*replace)(const IndexDef& definition, const Row& previous, const Row& row, TableIndexes& indexes) = nullptr;
    // A deleted or replaced row's entries leave. Null: the kind keeps them
    // and its answers are candidates checked against live rows.
    void (*remove)(const IndexDef& definition, const Row& row, TableIndexes& indexes) = nullptr;

    // ---- The global index file ----
    // Appends a record per non-empty index of the kind, in column order;
    // false when one cannot be taken.
    bool (*write_records)(const TableIndexes& indexes, const LearnedRangeMap* learned_range,
                          std::vector<GlobalIdxBody::Record>& records) = nullptr;
    // Restores one of its records for `column_id`; false when the payload
    // does not decode or does not suit the schema's definition.
    bool (*restore)(uint16_t column_id, std::span<const uint8_t> payload, const Schema& schema,
                    TableIndexes& indexes, LearnedRangeMap& learned_range) = nullptr;

    // ---- Online builds ----
    // The memory a build over `rows` rows needs for the index beyond the
    // rows themselves; the refusal's text when the definition's column
    // cannot hold it. Null: nothing beyond the rows.
    tl::expected<uint64_t, std::string> (*build_bytes)(const IndexDef& definition, const std::vector<ColumnDef>& columns,
                                                       uint64_t rows) = nullptr;

    // ---- Integrity ----
    // Appends a warning per index that left rows out.
    void (*findings)(const TableIndexes& indexes, std::vector<std::string>& warnings) = nullptr;

    // ---- Reads ----
    // Whether conditions of `condition`'s sort are answered by the kind's
    // indexes (each such sort by one kind). Null: none.
    bool (*answers)(const QueryCondition& condition) = nullptr;
};

// Every kind's row, in the order the global index file holds their records.
std::span<const IndexKindRow* const> index_kind_rows();

// The row of `kind`.
const IndexKindRow& index_kind_row(IndexKind kind);

// The row whose records are of `record_kind`; none for a kind no row writes.
const IndexKindRow* index_kind_row_of_record(uint8_t record_kind);

// Whether the kind's entries follow the live rows (a replaced or deleted
// row's leave it), so a row gone since an epoch a reader holds is findable
// there only when filed again.
inline bool follows_live_rows(IndexKind kind) { return index_kind_row(kind).remove != nullptr; }

// Whether the kind is built whole from the table's run, not filed row by row
// on commit apply.
inline bool built_from_run(IndexKind kind) { return !index_kind_row(kind).row_maintained; }

// The kind whose indexes answer conditions of `condition`'s sort; none for
// a sort the rows themselves answer.
std::optional<IndexKind> answering_kind(const QueryCondition& condition);

// Whether any kind holds an index.
bool holds_any_index(const TableIndexes& indexes);

// The schema's first definition of `kind` on the column; none without one.
const IndexDef* declared_index(const Schema& schema, uint16_t column_id, IndexKind kind);

// The columns of the schema's definitions of `kind`.
std::set<uint16_t> declared_columns(const Schema& schema, IndexKind kind);

// Every warning the table's indexes report, kind by kind.
std::vector<std::string> index_findings(const TableIndexes& indexes);

}  // namespace rerazuder::core::index
