#include "core/src/table/table_run_keys.h"

#include "core/src/table/table_keys.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

TableRunKeys table_run_keys(const TableEngine& table) {
    TableRunKeys keys;
    if (!table.files().storage || !table.files().storage->database_key) return keys;
    keys.database_key = table.files().storage->database_key;
    keys.column_keys.reserve(table.files().storage->column_keys.size());
    for (const auto& [column_id, entry] : table.files().storage->column_keys) {
        keys.column_keys.push_back(EncryptedColumn{column_id, entry.scheme});
    }
    return keys;
}

void seal_run_with(RunWriteOptions& options, const TableRunKeys& keys) {
    options.kek = database_key_view(keys.database_key);
    options.column_keys = keys.column_keys;
}

RunOpenOptions table_run_open_options(std::optional<KeyView> database_key, uint64_t table_id) {
    RunOpenOptions options;
    options.kek = database_key;
    options.table_id = table_id;
    return options;
}

}  // namespace rerazuder::core
