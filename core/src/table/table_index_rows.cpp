#include "core/src/table/table_index_rows.h"

#include <limits>
#include <utility>

#include "core/src/index/index_kinds.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/table/visible_scan.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

using index::RowIndexing;
using index::TableIndexes;

index::RowIndexing row_indexing(const TableEngine& table) {
    return RowIndexing(table.schema(), table.files().storage ? &table.files().storage->column_keys : nullptr);
}

Result<std::optional<Row>> newest_live_row(const TableEngine& table, uint64_t row_id) {
    const SnapshotStamp newest{{}, std::numeric_limits<uint64_t>::max()};
    auto rows = fetch_rows(table, {row_id}, newest, std::numeric_limits<int64_t>::min());
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

void index_committed_row(TableEngine& table, const RowIndexing& context, const Row& row, bool may_replace) {
    if (may_replace) {
        auto previous = newest_live_row(table, row.row_id.value);
        if (!previous) {
            table.mutable_changes(table_internal).indexes_ready = false;
            return;
        }
        if (*previous) {
            index::index_replacing_row(context, table.mutable_memory(table_internal).indexes, **previous, row);
            return;
        }
    }
    index::index_new_row(context, table.mutable_memory(table_internal).indexes, row);
}

void index_row_into_bitmaps(TableEngine& table, const RowIndexing& context, const Row& row) {
    if (row.deleted) return;
    const Row keyed = context.keys != nullptr ? index::encrypted_index_key(*context.keys, row) : row;
    for (const IndexDef& definition : context.schema.indexes) {
        if (!index::follows_live_rows(definition.kind)) continue;
        if (definition.predicate &&
            !index::partial_index_predicate_matches(*definition.predicate, row.columns, context.names)) {
            continue;
        }
        index::index_insert_row(definition, keyed, table.mutable_memory(table_internal).indexes);
    }
}

void unindex_row(TableEngine& table, const Row& previous) {
    if (!index::has_row_maintained_indexes(table.schema())) return;
    index::unindex_deleted_row(row_indexing(table), table.mutable_memory(table_internal).indexes, previous);
}

Result<void> rebuild_row_indexes(TableEngine& table, const std::function<void(uint64_t, const Row*)>& also,
                                 bool rows_needed_by_also) {
    const SnapshotStamp newest{{}, std::numeric_limits<uint64_t>::max()};
    const bool indexed = index::has_row_maintained_indexes(table.schema());
    TableIndexes rebuilt = index::make_table_indexes(table.schema());
    const RowIndexing context = row_indexing(table);
    auto merged = merge_visible_winners(table, newest, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
        if (!indexed && !rows_needed_by_also) {
            also(winner.row_id, nullptr);
            return {};
        }
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        if (indexed) index::index_new_row(context, rebuilt, *row);
        also(winner.row_id, &*row);
        return {};
    });
    if (!merged) return fail(std::move(merged.error()));
    table.mutable_memory(table_internal).indexes = std::move(rebuilt);
    return {};
}

void fit_indexes_to_schema(TableEngine& table) {
    if (index::table_indexes_fit_schema(table.mutable_memory(table_internal).indexes, table.schema())) return;
    table.mutable_memory(table_internal).indexes = index::make_table_indexes(table.schema());
    if (table.mutable_counters(table_internal).row_count > 0 || !table.mutable_files(table_internal).run_refs.empty() || table.mutable_changes(table_internal).has_deletes) table.mutable_changes(table_internal).indexes_ready = false;
}

}  // namespace rerazuder::core
