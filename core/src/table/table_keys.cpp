#include "core/src/table/table_keys.h"

#include <vector>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/index/index_kinds.h"

namespace rerazuder::core {

std::optional<KeyView> database_key_view(const std::shared_ptr<const SecretKey>& key) {
    if (!key) return std::nullopt;
    return key->view();
}

std::optional<SecretKey> table_metadata_key(const std::shared_ptr<const SecretKey>& database_key) {
    if (!database_key) return std::nullopt;
    return hkdf_expand(database_key->view(), kMetadataKeyLabel);
}

TableKeys derive_table_keys(std::optional<KeyView> database_key, uint64_t table_id) {
    TableKeys keys;
    if (!database_key) return keys;
    keys.table_log_key = derive_table_wal_key(*database_key, table_id);
    keys.result_cache_key = hkdf_expand(*database_key, kResultCacheKeyLabel);
    return keys;
}

TableServices clone_table_services(const TableServices& services) { return services; }

ColumnKeyMap derive_column_keys(std::optional<KeyView> database_key, const Schema& schema) {
    ColumnKeyMap keys;
    if (!database_key) return keys;
    std::vector<ColumnFlagsView> columns;
    columns.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) columns.push_back({column.id, column.flags.bits});
    std::vector<uint16_t> learned_range_columns;
    for (const IndexDef& index : schema.indexes) {
        if (index::built_from_run(index.kind)) learned_range_columns.push_back(index.column_id);
    }
    build_column_keys(columns, learned_range_columns, *database_key, keys);
    return keys;
}

}  // namespace rerazuder::core
