/*
 * Lays out the files of a new table in an empty directory and builds an engine over them.
 * lay_out_table_files checks the schema and the directory, lets lay_out_table_dir write, and
 * clears the directory if that fails. create_table_storage starts with that layout, then derives
 * the keys, fills the storage handles and makes the engine. The context is attached before the
 * result cache, which takes its directory from the table's attached storage.
 */
#include "core/src/table/table_storage_creation.h"

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/removal.h"
#include "core/src/fault_point_error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_keys.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_storage_handles.h"
#include "platform/include/files.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

Result<void> require_empty(const DurableDir& dir) {
    auto names = platform::fs::read_directory_names(dir.handle.get());
    if (!names) return fail(Error::io(std::move(names.error())));
    if (!names->empty()) {
        return fail(Error::invalid_argument(fmt::format("table directory {} is not empty", dir.path)));
    }
    return {};
}

// `_runs`, `schema.json` and the first, empty manifest, in that order.
Result<std::shared_ptr<const DurableDir>> lay_out_table_dir(const DurableDir& dir, const Schema& schema,
                                                            uint64_t table_id,
                                                            const std::shared_ptr<const SecretKey>& database_key) {
    // A fault point stands before each of the three writes and can fail the call there; what the
    // earlier steps wrote is then removed by lay_out_table_files.
    if (auto armed = consult_fault_point("table.create.runs_dir"); !armed) return fail(std::move(armed.error()));
    auto runs = create_dir_all_durable(dir, kRunsDirName);
    if (!runs) return fail(Error::io(std::move(runs.error())));
    if (auto armed = consult_fault_point("table.create.schema_file"); !armed) return fail(std::move(armed.error()));
    if (auto written = publish_schema_json_in(dir, schema); !written) return fail(std::move(written.error()));
    if (auto armed = consult_fault_point("table.create.manifest"); !armed) return fail(std::move(armed.error()));
    // Only the two ids are set; the other fields keep their defaults, which is what makes this
    // manifest the empty one.
    Manifest manifest;
    manifest.table_id = table_id;
    manifest.schema_id = schema.schema_id;
    // Held in a local because the view passed to the write borrows from it.
    const std::optional<SecretKey> metadata_key = table_metadata_key(database_key);
    if (auto written = Manifest::write(dir, std::move(manifest),
                                       metadata_key ? std::optional<KeyView>(metadata_key->view()) : std::nullopt);
        !written) {
        return fail(std::move(written.error()));
    }
    return std::make_shared<const DurableDir>(std::move(*runs));
}

}  // namespace

Result<std::shared_ptr<const DurableDir>> lay_out_table_files(const DurableDir& dir, const Schema& schema,
                                                              uint64_t table_id,
                                                              const std::shared_ptr<const SecretKey>& database_key) {
    if (auto valid = validate_table_schema(schema); !valid) return fail(std::move(valid.error()));
    // A refusal here must return without the cleanup below: the directory then holds files this
    // call did not write, and the cleanup would delete them.
    if (auto empty = require_empty(dir); !empty) return fail(std::move(empty.error()));
    auto runs = lay_out_table_dir(dir, schema, table_id, database_key);
    if (!runs) {
        // Whatever was written goes, so a later table with this id starts
        // from an empty directory; a failed removal leaves it non-empty, and
        // creation refuses it.
        (void)delete_contents_at(dir.handle.get());
        return fail(std::move(runs.error()));
    }
    return runs;
}

Result<TableEngine> create_table_storage(Schema schema, uint64_t table_id, TableOpenContext context) {
    // A missing directory is a broken precondition, not an error handed back to the caller; the
    // next statement dereferences the pointer.
    if (!context.table_dir) platform::invariant_failed("table creation without its directory");
    auto runs = lay_out_table_files(*context.table_dir, schema, table_id, context.database_key);
    if (!runs) return fail(std::move(runs.error()));

    const std::optional<KeyView> database_key = database_key_view(context.database_key);
    TableKeys keys = derive_table_keys(database_key, table_id);
    TableStorageHandles storage;
    // The handle and the key are copied, not moved, because attach_table_context still takes the
    // whole context further down.
    storage.table_dir = context.table_dir;
    storage.runs_dir = std::move(*runs);
    storage.database_key = context.database_key;
    storage.table_log_key = std::move(keys.table_log_key);
    // Has to come before the schema is moved into the engine below.
    storage.column_keys = derive_column_keys(database_key, schema);
    // The first manifest, just published, records nothing flushed.
    storage.manifest_flushed_epoch->record(0);

    TableEngine table = make_table_engine(table_id, context.name.value_or(""), std::move(schema));
    // Run ids of a new table start at 1.
    table.mutable_files(table_internal).next_run_id = 1;
    attach_table_context(table, std::move(context), std::move(storage));
    // A new table has no results to persist yet: its `_rcache` and worker
    // wait for the first one.
    attach_table_result_cache(table, table.mutable_files(table_internal).storage->table_dir, std::move(keys.result_cache_key), table_id,
                              table.schema().schema_id, table.mutable_staging(table_internal).epoch_state->visible_epoch(),
                              ResultCacheStart::AtFirstStore);
    return table;
}

}  // namespace rerazuder::core
