#include "core/src/table/table_engine.h"

#include "core/src/durable_file/directories.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// None when the directory cannot be opened (missing, or not one).
std::shared_ptr<const DurableDir> open_if_present(DurableResult<DurableDir> dir) {
    if (!dir) return nullptr;
    return std::make_shared<const DurableDir>(std::move(*dir));
}

}  // namespace

TableEngine make_table_engine(std::string dir_path, uint64_t table_id, std::string name, Schema schema) {
    TableEngine table = make_table_engine(table_id, std::move(name), std::move(schema));
    auto dir = open_if_present(open_durable_root(dir_path));
    if (!dir) return table;
    TableStorageHandles storage;
    storage.runs_dir = open_if_present(open_durable_dir(*dir, "_runs"));
    storage.index_dir = open_if_present(open_durable_dir(*dir, "_idx"));
    storage.table_dir = std::move(dir);
    table.mutable_files().storage = std::make_shared<const TableStorageHandles>(std::move(storage));
    return table;
}

TableEngine make_table_engine(uint64_t table_id, std::string name, Schema schema) {
    TableEngine table;
    table.mutable_identity().table_id = table_id;
    table.mutable_identity().name = std::move(name);
    table.mutable_keys().auto_increment = auto_increment_for(schema);
    table.mutable_memory().indexes = index::make_table_indexes(schema);
    table.mutable_identity().schema = std::move(schema);
    return table;
}

AutoIncrement auto_increment_for(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.auto_increment()) return {AutoIncState::Unseeded, column.id, 0};
    }
    return {};
}

void freeze_for_sharing(TableEngine& table) {
    memtable_freeze(table.mutable_memory().memtable);
    mutable_run_freeze(table.mutable_memory().mutable_run);
    table.mutable_keys().primary_key_index.freeze();
    index::freeze_table_indexes(table.mutable_memory().indexes);
}

RunSchema run_schema_of(const Schema& schema) {
    RunSchema out;
    out.schema_id = schema.schema_id;
    out.columns.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) out.columns.push_back({column.id, column.ty});
    return out;
}

}  // namespace rerazuder::core
