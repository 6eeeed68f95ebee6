/*
 * Checks a schema and wires a consumed open context into a table engine. The checks read only the
 * schema, while the attach writes into the engine's state groups. The engine must already carry
 * its schema when the attach runs, because the empty memtable is built from it.
 */
#include "core/src/table/table_open_context.h"

#include <utility>

#include "core/src/schema/schema_validation.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_keys.h"

namespace rerazuder::core {

Result<void> validate_table_schema(const Schema& schema) {
    if (auto columns = validate_schema_columns(schema); !columns) return columns;
    if (auto defaults = validate_column_defaults(schema); !defaults) return defaults;
    if (auto indexed = validate_index_columns(schema); !indexed) return indexed;
    // A schema without indexes passes here, and the first index with bad options ends the check.
    for (const IndexDef& index : schema.indexes) {
        if (auto options = validate_index_options(index); !options) return options;
    }
    return {};
}

void attach_table_context(TableEngine& table, TableOpenContext context, TableStorageHandles storage) {
    table.mutable_counters(table_internal).read_only = context.read_only;
    table.mutable_services(table_internal).page_caches = std::move(context.page_caches);
    table.mutable_services(table_internal).auth_checker = std::move(context.auth_checker);
    if (!context.read_only && context.services) {
        table.mutable_staging(table_internal).commit_sink = CommitSink::shared(clone_table_services(context.services));
    }
    // Comes before any raise of the epochs: load_table_dir raises the state installed here to the
    // manifest's epoch, and an earlier raise would be lost with the replaced object. Without a
    // visibility the engine keeps its own.
    if (context.visibility) table.mutable_staging(table_internal).epoch_state = std::move(context.visibility);
    table.mutable_files(table_internal).storage = std::make_shared<const TableStorageHandles>(std::move(storage));
    // The in-memory layers and key maps start empty; copies of the table
    // then share them as they share the rest.
    table.mutable_memory(table_internal).memtable = empty_memtable_for(table.schema());
    table.mutable_memory(table_internal).mutable_run = MutableRun{};
    table.mutable_keys(table_internal).primary_key_index = PrimaryKeyIndex{};
    table.mutable_keys(table_internal).keys_by_row.reset();
    table.mutable_changes(table_internal).sample.restart(new_reservoir_sample(), false);
}

}  // namespace rerazuder::core
