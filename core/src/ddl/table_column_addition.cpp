#include "core/src/ddl/table_column_addition.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/epochs/commit_publication.h"
#include "core/src/table/column_changes.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_reset.h"

namespace rerazuder::core {

Result<AddedColumn> add_table_column(const Database& database, const std::string& table, const std::string& name,
                                     TypeId type, ColumnFlags flags, std::optional<DefaultExpr> default_value) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = database.core();
    auto named = named_table(core, table);
    if (!named) return fail(std::move(named.error()));
    const std::uint64_t table_id = named->table_id;
    TableLockGuard guard = lock_table(named->handle);
    auto planned = plan_added_column(guard.table(), name, std::move(type), flags, std::move(default_value));
    if (!planned) return fail(std::move(planned.error()));

    Catalog working = core.catalog().snapshot();
    if (auto recorded =
            record_catalog_command(working, catalog_cmd::AddColumn{table, planned->column}, engine_record_checks());
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    auto entry = std::find_if(working.tables.begin(), working.tables.end(),
                              [&](const CatalogEntry& e) { return e.table_id == table_id; });
    if (entry == working.tables.end()) return fail(Error::not_found(fmt::format("table {} not found", table)));
    entry->schema = planned->schema;
    if (auto valid = validate_catalog(working, engine_record_checks()); !valid) return fail(std::move(valid.error()));
    if (auto encodable = encode_schema_json(planned->schema); !encodable) {
        return fail(Error::schema("encode schema: " + encodable.error().message()));
    }

    const std::uint64_t epoch = frame->reserve_epoch();
    working.db_epoch = std::max(working.db_epoch, epoch);
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));
    // The column record lets recovery carry the column to a table whose
    // files lag the log.
    const std::string column_json = column_to_json_text(planned->column);
    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::AlterTable{
        table_id, std::vector<std::uint8_t>(column_json.begin(), column_json.end())}}}});
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records)); !logged) {
        return fail(std::move(logged.error()));
    }

    // Durable from here on.
    TableEngine& engine = table_engine_make_mut(guard);
    Schema previous = engine.schema();
    Result<void> installed = install_schema(engine, planned->schema);
    Result<void> unfinished = publish_schema_for_commit(engine, std::move(previous));
    if (unfinished) unfinished = std::move(installed);
    if (unfinished) unfinished = persist_catalog(database, std::move(working));
    if (auto published = publish_commit(CommitPoisoning{*core.poison(), *core.lifecycle()}, frame->reservation(),
                                        std::move(unfinished));
        !published) {
        return fail(std::move(published.error()));
    }
    return AddedColumn{planned->column.id, epoch};
}

}  // namespace rerazuder::core
