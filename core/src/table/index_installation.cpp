#include "core/src/table/index_installation.h"

#include <set>
#include <utility>

#include "core/src/index/index_kinds.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_snapshot.h"

namespace rerazuder::core {

namespace {

// A learned-range model is rebuilt over the table's run with the others
// once the schema names it (build_run_range_indexes).
void put_built(TableEngine& table, BuiltIndex built) {
    const index::IndexKindRow& kind = index::index_kind_row(built.kind);
    if (kind.move_into) (void)kind.move_into(built.indexes, built.column_id, table.mutable_memory(table_internal).indexes);
}

// The schema in place with the table's live indexes kept (installing a
// schema whose definitions differ would otherwise empty them all).
Result<void> install_keeping_indexes(TableEngine& table, Schema schema) {
    index::TableIndexes kept = std::move(table.mutable_memory(table_internal).indexes);
    const bool ready = table.mutable_changes(table_internal).indexes_ready;
    Result<void> installed = install_schema(table, std::move(schema));
    table.mutable_memory(table_internal).indexes = std::move(kept);
    table.mutable_changes(table_internal).indexes_ready = ready;
    prune_index_maps(table);
    return installed;
}

// The schema file with its manifest, then the global index file dropped: it
// was written for the old definitions. The manifest written with the new
// schema already names no file, so a crash between the two cannot leave the
// old file trusted under the new schema, and the manifest needs no second
// write.
Result<void> publish_installed(TableEngine& table) {
    table.mutable_files(table_internal).global_index_epoch = 0;
    if (auto published = publish_schema_file(table); !published) return published;
    remove_table_global_index_file(table);
    return {};
}

Result<void> install(TableEngine& table, Schema schema, std::optional<BuiltIndex> built) {
    if (auto installed = install_keeping_indexes(table, std::move(schema)); !installed) return installed;
    if (built) put_built(table, std::move(*built));
    if (auto ranges = build_run_range_indexes(table); !ranges) return ranges;
    publish_read_view(table);
    return publish_installed(table);
}

}  // namespace

void prune_index_maps(TableEngine& table) {
    const Schema& schema = table.schema();
    for (const index::IndexKindRow* row : index::index_kind_rows()) {
        if (row->keep_columns) {
            row->keep_columns(table.mutable_memory(table_internal).indexes, index::declared_columns(schema, row->kind));
        }
    }
    if (table.mutable_files(table_internal).run_range_indexes) {
        auto ranges = *table.mutable_files(table_internal).run_range_indexes;
        std::set<std::uint16_t> columns;
        for (const IndexDef& definition : schema.indexes) {
            if (index::built_from_run(definition.kind)) columns.insert(definition.column_id);
        }
        std::erase_if(ranges, [&](const auto& entry) { return !columns.contains(entry.first); });
        table.mutable_files(table_internal).run_range_indexes = std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>(std::move(ranges));
    }
}

Result<void> install_built_index(TableEngine& table, Schema schema, BuiltIndex built) {
    return install(table, std::move(schema), std::move(built));
}

Result<void> install_schema_after_drop(TableEngine& table, Schema schema) {
    return install(table, std::move(schema), std::nullopt);
}

}  // namespace rerazuder::core
