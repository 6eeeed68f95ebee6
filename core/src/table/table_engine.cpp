#include "core/src/table/table_engine.h"


namespace rerazuder::core {

TableEngine make_table_engine(std::string dir_path, uint64_t table_id, std::string name, Schema schema) {
    TableEngine table;
    table.mutable_files().dir_path = std::move(dir_path);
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
