#pragma once

// The table's side of per-row index maintenance: the context its rows are
// indexed under (schema, encrypted columns' keys), the commit path's hand-off
// of each applied or deleted row, the rebuild of every secondary index from
// the newest live rows, and keeping the index maps in step with the schema.

#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

index::RowIndexing row_indexing(const TableEngine& table);

// The newest live version of the row id (expiry aside), or none.
Result<std::optional<Row>> newest_live_row(const TableEngine& table, uint64_t row_id);

// Before `row` is put: files it into the table's indexes, moving the
// bitmap postings of the version it replaces under the same id when
// `may_replace` says the id may already hold one. A version that cannot be
// read marks the indexes not ready, so the next use rebuilds them; the
// commit itself never fails here.
void index_committed_row(TableEngine& table, const index::RowIndexing& context, const Row& row, bool may_replace);

// The row's values enter the bitmap indexes only (definitions whose
// predicate it passes, encrypted columns keyed): a row gone since an epoch
// a reader still holds stays findable there.
void index_row_into_bitmaps(TableEngine& table, const index::RowIndexing& context, const Row& row);

// A deleted or superseded row's postings leave the bitmap indexes.
void unindex_row(TableEngine& table, const Row& previous);

// Every secondary index emptied and refilled from the newest live version
// of every row id (runs, mutable run and memtable), in one pass that also
// hands each winner to `also` (the primary-key rebuild rides along).
Result<void> rebuild_row_indexes(TableEngine& table, const std::function<void(uint64_t, const Row*)>& also,
                                 bool rows_needed_by_also);

// After a schema change: when the maps no longer fit the schema's index
// definitions, they are made anew, empty, and a table holding rows is marked
// not ready so its next use rebuilds them.
void fit_indexes_to_schema(TableEngine& table);

}  // namespace rerazuder::core
