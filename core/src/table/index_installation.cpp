#include "core/src/table/index_installation.h"

#include <set>
#include <utility>

#include "core/src/table/global_index_publication.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_snapshot.h"

namespace rerazuder::core {

namespace {

template <class Map>
void keep_columns(Map& map, const Schema& schema, IndexKind kind) {
    std::set<std::uint16_t> columns;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == kind) columns.insert(definition.column_id);
    }
    std::erase_if(map, [&](const auto& entry) { return !columns.contains(entry.first); });
}

void put_built(TableEngine& table, BuiltIndex built) {
    index::TableIndexes& maps = table.mutable_memory(table_internal).indexes;
    std::visit(
        [&](auto&& index) {
            using T = std::decay_t<decltype(index)>;
            if constexpr (std::is_same_v<T, index::BitmapIndex>) {
                maps.bitmap.insert_or_assign(built.column_id, std::move(index));
            } else if constexpr (std::is_same_v<T, FmIndex>) {
                maps.fm.insert_or_assign(built.column_id, std::move(index));
            } else if constexpr (std::is_same_v<T, index::AnnIndex>) {
                maps.ann.insert_or_assign(built.column_id, std::move(index));
            } else if constexpr (std::is_same_v<T, SparseIndex>) {
                maps.sparse.insert_or_assign(built.column_id, std::move(index));
            } else if constexpr (std::is_same_v<T, index::MinHashIndex>) {
                maps.minhash.insert_or_assign(built.column_id, std::move(index));
            }
            // A learned-range model is rebuilt over the table's run with the
            // others once the schema names it (build_run_range_indexes).
        },
        std::move(built.index));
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

// The schema file, then the global index file dropped: it was written for
// the old definitions. The manifest written with the new schema already
// names no file, so a crash between the two cannot leave the old file
// trusted under the new schema.
Result<void> publish_installed(TableEngine& table) {
    table.mutable_files(table_internal).global_index_epoch = 0;
    if (auto published = publish_schema_file(table); !published) return published;
    remove_table_global_index_file(table);
    (void)write_table_manifest(table, table.mutable_staging(table_internal).epoch_state->visible_epoch());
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
    keep_columns(table.mutable_memory(table_internal).indexes.bitmap, schema, IndexKind::Bitmap);
    keep_columns(table.mutable_memory(table_internal).indexes.ann, schema, IndexKind::Ann);
    keep_columns(table.mutable_memory(table_internal).indexes.fm, schema, IndexKind::FmIndex);
    keep_columns(table.mutable_memory(table_internal).indexes.sparse, schema, IndexKind::Sparse);
    keep_columns(table.mutable_memory(table_internal).indexes.minhash, schema, IndexKind::MinHash);
    if (table.mutable_files(table_internal).run_range_indexes) {
        auto ranges = *table.mutable_files(table_internal).run_range_indexes;
        keep_columns(ranges, schema, IndexKind::LearnedRange);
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
