#include "core/src/table/table_open_context.h"

#include <utility>

#include "core/src/schema/schema_validation.h"
#include "core/src/table/table_keys.h"

namespace rerazuder::core {

Result<void> validate_table_schema(const Schema& schema) {
    if (auto columns = validate_schema_columns(schema); !columns) return columns;
    if (auto defaults = validate_column_defaults(schema); !defaults) return defaults;
    if (auto indexed = validate_index_columns(schema); !indexed) return indexed;
    for (const IndexDef& index : schema.indexes) {
        if (auto options = validate_index_options(index); !options) return options;
    }
    return {};
}

void attach_table_context(TableEngine& table, TableOpenContext context, TableStorageHandles storage) {
    table.mutable_counters().read_only = context.read_only;
    table.mutable_services().page_caches = std::move(context.page_caches);
    table.mutable_services().auth_checker = std::move(context.auth_checker);
    if (!context.read_only && context.services) {
        table.mutable_staging().commit_sink = CommitSink::shared(clone_table_services(context.services));
    }
    if (context.visibility) table.mutable_staging().epoch_state = std::move(context.visibility);
    table.mutable_files().storage = std::make_shared<const TableStorageHandles>(std::move(storage));
    // The in-memory layers and key maps start empty; copies of the table
    // then share them as they share the rest.
    table.mutable_memory().memtable = Memtable{};
    table.mutable_memory().mutable_run = MutableRun{};
    table.mutable_keys().primary_key_index = PrimaryKeyIndex{};
    table.mutable_keys().keys_by_row.reset();
    table.mutable_changes().sample.restart(new_reservoir_sample(), false);
}

}  // namespace rerazuder::core
