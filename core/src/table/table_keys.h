#pragma once

// The keys a table derives from the database key when it is mounted or
// created, and the copy of the database's shared services it keeps.

#include <cstdint>
#include <optional>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_open_context.h"

namespace rerazuder::core {

// Both present exactly when the database has a key; zeroed when released.
struct TableKeys {
    // Depends on the table id.
    std::optional<SecretKey> table_log_key;
    // The same for every table of one database.
    std::optional<SecretKey> result_cache_key;
};

// The database key as the derivations take it; none for a plain database.
std::optional<KeyView> database_key_view(const std::shared_ptr<const SecretKey>& key);

// The key that seals the table's manifest: derived from the database key,
// none without one.
std::optional<SecretKey> table_metadata_key(const std::shared_ptr<const SecretKey>& database_key);

TableKeys derive_table_keys(std::optional<KeyView> database_key, uint64_t table_id);

// A second holder of the same shared services.
TableServices clone_table_services(const TableServices& services);

// Per encrypted column (flag 0x08), in schema order: its key, order-preserving
// when a learned-range index covers the column, equality otherwise. Empty
// without a database key.
ColumnKeyMap derive_column_keys(std::optional<KeyView> database_key, const Schema& schema);

}  // namespace rerazuder::core
