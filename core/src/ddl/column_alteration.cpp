#include "core/src/ddl/column_alteration.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/access/authorization.h"
#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/catalog/principal_refresh.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/conflict_keys.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/epochs/commit_routine.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/epochs/epoch_reservation.h"
#include "core/src/security/permission_column_rename.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_reset.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// The change as the engine accepted it and the catalog copy that carries it.
struct PreparedAlteration {
    ColumnDef column;
    Schema schema;
    Catalog working;
};

Result<void> check_table_unchanged(const DatabaseCatalog& catalog, const std::string& name, std::uint64_t table_id) {
    bool same = false;
    catalog.read([&](const Catalog& current) {
        const CatalogEntry* entry = find_live_table(current.tables, name);
        same = entry != nullptr && entry->table_id == table_id;
    });
    if (!same) return fail(Error::conflict(fmt::format("table {} changed during ALTER", name)));
    return {};
}

// Column permissions are the catalog's only references to a column by name
// (everything else names it by id): a grant keeps covering the renamed
// column. The security version moves so that cached principals are rebuilt.
Result<void> carry_column_rename(Catalog& working, const std::string& table, const std::string& old_column,
                                 const std::string& new_column, const CancellationScope* scope) {
    for (std::size_t i = 0; i < working.roles.size(); ++i) {
        if (auto live = check_cancellation_every_256(scope, i); !live) return live;
        for (Permission& permission : working.roles[i].permissions) {
            permission = rename_column_in_permissions(permission, table, old_column, new_column);
        }
    }
    return raise_security_version(working);
}

// The catalog copy with the change recorded as the AlterColumn command and
// the entry holding the engine's schema; checked whole, so nothing is
// published that the next open refuses.
Result<Catalog> catalog_with_alteration(const ColumnAlteration& alteration, const ColumnDef& before,
                                        const ColumnDef& column, const Schema& schema) {
    Catalog working = alteration.database.core().catalog().snapshot();
    if (column.name != before.name) {
        if (auto carried = carry_column_rename(working, alteration.table_name, before.name, column.name,
                                               alteration.scope);
            !carried) {
            return fail(std::move(carried.error()));
        }
    }
    if (auto recorded = record_catalog_command(working, catalog_cmd::AlterColumn{alteration.table_name, column},
                                               engine_record_checks());
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    auto entry = std::find_if(working.tables.begin(), working.tables.end(),
                              [&](const CatalogEntry& e) { return e.table_id == alteration.table_id; });
    if (entry == working.tables.end()) {
        return fail(Error::not_found(fmt::format("table {} not found", alteration.table_name)));
    }
    entry->schema = schema;
    if (auto valid = validate_catalog(working, engine_record_checks()); !valid) return fail(std::move(valid.error()));
    return working;
}

// Under the sequencer with the epoch reserved: the records logged and made
// durable, then the schema installed and its file published, CATALOG saved
// and swapped, and the epoch published; a failure past the commit point is
// DurableCommit and poisons the database.
Result<std::uint64_t> publish_column_alteration(const ColumnAlteration& alteration, TableLockGuard& table,
                                                EpochReservation& reservation, std::uint64_t txn_id,
                                                PreparedAlteration prepared) {
    DatabaseCore& core = alteration.database.core();
    const std::uint64_t epoch = reservation.epoch();
    prepared.working.db_epoch = std::max(prepared.working.db_epoch, epoch);
    auto envelope = catalog_snapshot_bytes(prepared.working);
    if (!envelope) return fail(std::move(envelope.error()));
    const std::string column_json = column_to_json_text(prepared.column);
    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::AlterTable{
        alteration.table_id, std::vector<std::uint8_t>(column_json.begin(), column_json.end())}}}});
    if (auto logged = log_catalog_change(core, reservation, txn_id, std::move(*envelope), std::move(records),
                                         alteration.hook);
        !logged) {
        return fail(std::move(logged.error()));
    }

    // Durable from here on.
    TableEngine& engine = table_engine_make_mut(table);
    Schema previous = engine.schema();
    Result<void> installed = install_schema(engine, std::move(prepared.schema));
    Result<void> unfinished = publish_schema_for_commit(engine, std::move(previous));
    if (unfinished) unfinished = std::move(installed);
    // CATALOG only once the table's schema file and manifest hold the new
    // schema: the next open reads a CATALOG ahead of the table's manifest as
    // a damaged table, while the old CATALOG lets it replay the change from
    // the log and bring the table's files along.
    if (unfinished) unfinished = persist_catalog(alteration.database, std::move(prepared.working));
    if (auto published = publish_durable_commit(core.commit_services(), reservation, std::move(unfinished));
        !published) {
        return fail(std::move(published.error()));
    }
    return epoch;
}

}  // namespace

Result<AlterColumnResult> commit_column_alteration(const ColumnAlteration& alteration) {
    DatabaseCore& core = alteration.database.core();
    DatabaseCatalog& catalog = core.catalog();
    std::unique_lock publication(catalog.publication_lock());
    if (auto reloaded = reload_principal(core.root(), catalog, alteration.database.session_principal(),
                                         *alteration.database.auth_state(), catalog.published_security_version());
        !reloaded) {
        return fail(std::move(reloaded.error()));
    }
    if (auto allowed = recheck_principal(core, alteration.database.session_principal().get(), Permission::ddl());
        !allowed) {
        return fail(std::move(allowed.error()));
    }
    if (auto same = check_table_unchanged(catalog, alteration.table_name, alteration.table_id); !same) {
        return fail(std::move(same.error()));
    }

    TableLockGuard table = lock_table(alteration.handle);
    // Pinned, so that the commits since it stay in the committed-write index.
    auto pin = begin_snapshot(core);
    if (!pin) return fail(std::move(pin.error()));
    auto outcome = alter_column_def(table.table(), alteration.column_name, alteration.change, pin->read_point(),
                                    alteration.scope);
    if (!outcome) return fail(std::move(outcome.error()));
    if (auto* unchanged = std::get_if<ColumnUnchanged>(&*outcome)) {
        return AlterColumnResult{std::move(unchanged->column), alteration.prior_epoch.value_or(0)};
    }
    auto& changed = std::get<ColumnChanged>(*outcome);
    const ColumnDef* stored = table.table().schema().find_column(changed.column.id);
    if (stored == nullptr) platform::invariant_failed("an altered column missing from the schema it came from");
    const ColumnDef before = *stored;
    // The change was judged by the rows: NOT NULL by their nulls, a type by
    // whether there are any.
    const bool judged_by_rows =
        (before.flags.nullable() && !changed.column.flags.nullable()) || before.ty != changed.column.ty;

    auto committed = [&]() -> Result<std::uint64_t> {
        auto working = catalog_with_alteration(alteration, before, changed.column, changed.schema);
        if (!working) return fail(std::move(working.error()));
        if (auto encodable = encode_schema_json(changed.schema); !encodable) {
            return fail(Error::schema("encode schema: " + encodable.error().message()));
        }
        std::unique_lock sequencer(core.commit_sequencer());
        EpochReservation reservation = EpochReservation::reserve(core.visibility(), sequencer);
        // A commit that was durable before the table lock was taken but
        // applies its rows only after it went unseen by the check; every
        // commit before this epoch has recorded its writes by now.
        const ConflictKey written[] = {ConflictKey::table(alteration.table_id)};
        if (judged_by_rows && core.committed_writes().has_conflict_since(written, pin->epoch())) {
            return fail(Error::conflict(fmt::format("table {} changed during ALTER", alteration.table_name)));
        }
        auto txn_id = core.next_transaction_id();
        if (!txn_id) return fail(std::move(txn_id.error()));
        if (auto live = check_cancellation(alteration.scope); !live) return fail(std::move(live.error()));
        return publish_column_alteration(alteration, table, reservation, *txn_id,
                                         PreparedAlteration{changed.column, changed.schema, std::move(*working)});
    }();
    auto observed = notify_commit_observer(std::move(committed), alteration.observer);
    if (!observed) return fail(std::move(observed.error()));
    return AlterColumnResult{std::move(changed.column), *observed};
}

}  // namespace rerazuder::core
