/*
 * Creates tables under reserved or ordinary names and later swaps, renames or drops the reserved
 * ones. Creation, renaming and dropping check the names here and then hand over to the general
 * table operations. Replacing a live table is done in place instead: it resolves both table ids,
 * takes table locks, reserves an epoch, edits a catalog copy, logs it, persists it and then
 * adjusts the mounted tables. The link between the two halves is the table id stored in the
 * building state at creation, which the replacement compares with the live table at the end.
 */
#include "core/src/ddl/building_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/catalog/table_rename.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/execution/clock.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core {

namespace {
bool has_building_prefix(std::string_view name);
// A clock set before 1970 gives a negative count, which is recorded as 0; cast directly, -1 would
// become 18446744073709551615.
std::uint64_t creation_unix_nanos() {
    const std::int64_t now = unix_nanos_now();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The final name is tested for emptiness separately, since an empty name does not begin with the
// prefix and would pass the other test.
bool valid_building_identity(std::string_view building_name, std::string_view final_name,
                             std::string_view query_id) {
    return has_building_prefix(building_name) && !final_name.empty() && !has_building_prefix(final_name) &&
           !query_id.empty();
}

// The two ids found by find_replacement. Later steps work by id, so they do not look the names up
// again.
struct Replacement {
    std::uint64_t building_id = 0;
    std::uint64_t replaced_id = 0;
};

// Starts out as NotFound and lets the callback overwrite it, so the early return for a missing
// building table needs no assignment. Both names are resolved within one read and so come from the
// same catalog state. The entry pointers are used only inside the callback; what leaves it is the
// copied ids.
Result<Replacement> find_replacement(const DatabaseCatalog& catalog, const std::string& building_name,
                                     const std::string& target_name) {
    Result<Replacement> found = fail(Error::not_found(fmt::format("building table {} not found", building_name)));
    catalog.read([&](const Catalog& current) {
        const CatalogEntry* building = find_building_table(current.tables, building_name);
        if (building == nullptr) return;
        const BuildingTable& state = *building->building();
        // A CTAS building table has no replaces_table_id and is refused here, as is a rebuild that
        // was started for another target.
        if (!state.replaces_table_id || state.intended_name != target_name) {
            found = fail(Error::invalid_argument(
                fmt::format("building table {} is not a replacement for {}", building_name, target_name)));
            return;
        }
        const CatalogEntry* target = find_live_table(current.tables, target_name);
        // The name alone is not enough: if the rebuild began against table 12 and the name now
        // belongs to table 15, the target was dropped and created again, and the rebuilt rows do
        // not come from it.
        if (target == nullptr || target->table_id != *state.replaces_table_id) {
            found = fail(Error::conflict(fmt::format("table {} changed while its replacement was built", target_name)));
            return;
        }
        found = Replacement{building->table_id, target->table_id};
    });
    return found;
}

// At least as long as the reserved prefix and beginning with it, byte for
// byte.
bool has_building_prefix(std::string_view name) { return name.starts_with(kBuildingTablePrefix); }

}  // namespace

Result<std::uint64_t> create_user_table(const Database& database, std::string name, Schema schema) {
    if (has_building_prefix(name)) {
        return fail(Error::invalid_argument(
            fmt::format("table names beginning with {} are reserved", kBuildingTablePrefix)));
    }
    return create_table(database, std::move(name), LiveTable{}, std::move(schema));
}

namespace {

// Goes through the whole list before its callers create anything, so one reserved name refuses the
// batch.
Result<void> refuse_building_names(const std::vector<std::pair<std::string, Schema>>& tables) {
    for (const auto& [name, schema] : tables) {
        if (has_building_prefix(name)) {
            return fail(Error::invalid_argument(
                fmt::format("table names beginning with {} are reserved", kBuildingTablePrefix)));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint64_t>> create_user_tables(const Database& database,
                                                      std::vector<std::pair<std::string, Schema>> tables) {
    if (auto refused = refuse_building_names(tables); !refused) return fail(std::move(refused.error()));
    return create_live_tables(database, std::move(tables));
}

Result<std::vector<std::uint64_t>> create_bookkeeping_tables(const Database& database,
                                                             std::vector<std::pair<std::string, Schema>> tables) {
    if (auto refused = refuse_building_names(tables); !refused) return fail(std::move(refused.error()));
    // No user of the catalog: judged by its own admin flag alone.
    Principal engine;
    engine.username = "rerazuder";
    engine.is_admin = true;
    // Passing the principal explicitly is what sets this apart from create_user_tables; the name
    // check and the creation are the same.
    return create_live_tables(database, std::move(tables), engine);
}

Result<std::uint64_t> create_ctas_building_table(const Database& database, std::string building_name,
                                                 std::string final_name, std::string query_id, Schema schema) {
    if (!valid_building_identity(building_name, final_name, query_id)) {
        return fail(Error::invalid_argument("invalid CTAS building-table identity"));
    }
    // The last field, left empty, marks a table that replaces nothing, so
    // replace_table_with_rebuilt will not accept it.
    BuildingTable state{std::move(final_name), std::move(query_id), creation_unix_nanos(), std::nullopt};
    return create_table(database, std::move(building_name), std::move(state), std::move(schema));
}

Result<std::uint64_t> create_rebuilding_table(const Database& database, std::string building_name,
                                              std::string target_name, std::string query_id, Schema schema) {
    if (!valid_building_identity(building_name, target_name, query_id)) {
        return fail(Error::invalid_argument("invalid rebuilding-table identity"));
    }
    // The id is remembered as the identity of the table being rebuilt. No frame is held here, so
    // the target may still change after this read; find_replacement catches that at publication.
    std::optional<std::uint64_t> replaces;
    database.core().catalog().read([&](const Catalog& current) {
        if (const CatalogEntry* target = find_live_table(current.tables, target_name)) replaces = target->table_id;
    });
    if (!replaces) return fail(Error::not_found(fmt::format("table {} not found", target_name)));
    // target_name is moved only now, after the lookup and the NotFound message have used it.
    BuildingTable state{std::move(target_name), std::move(query_id), creation_unix_nanos(), replaces};
    return create_table(database, std::move(building_name), std::move(state), std::move(schema));
}

Result<std::uint64_t> publish_ctas_rename(const Database& database, const std::string& building_name,
                                          const std::string& final_name, const DurableWriteHook& commit_point) {
    if (!has_building_prefix(building_name) || has_building_prefix(final_name)) {
        return fail(Error::invalid_argument("invalid CTAS publish identity"));
    }
    return rename_table(database, building_name, final_name, true, std::nullopt, commit_point);
}

// Until the log write, each refusal returns with the published catalog and the mounted tables
// unchanged, because the edits go to a working copy. After the log write the change is carried
// through to publish_catalog_epoch without an early return. This path does not use
// publish_catalog, since it must log its own records, hold table locks and adjust the mounted
// tables between persisting and publishing.
Result<std::uint64_t> replace_table_with_rebuilt(const Database& database, const std::string& building_name,
                                                 const std::string& target_name,
                                                 std::optional<MaterializedViewEntry> view,
                                                 const DurableWriteHook& commit_point,
                                                 std::optional<std::uint64_t> copied_at_write_count) {
    if (!has_building_prefix(building_name) || target_name.empty() || has_building_prefix(target_name)) {
        return fail(Error::invalid_argument("invalid rebuilding-table publish identity"));
    }
    // A query made up only of whitespace counts as empty.
    if (view && (view->name != target_name || trim_unicode_whitespace(view->query).empty())) {
        return fail(Error::invalid_argument("invalid materialized-view replacement"));
    }
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    auto replacement = find_replacement(core.catalog(), building_name, target_name);
    if (!replacement) return fail(std::move(replacement.error()));

    // The rebuilt table's lock before the epoch: a table's own commit takes
    // its lock, then the sequencer, so the frame may not wait for the lock
    // while it holds the sequencer.
    // The target first: table locks go in ascending id, and the building
    // table was created after it.
    std::optional<TableLockGuard> target;
    // The count is compared while the target's lock is held, so it cannot move between the check
    // and the swap. If the copy was read at count 40 and the table now stands at 41, a commit
    // landed in between and the swap is refused.
    if (copied_at_write_count) {
        std::optional<TableHandle> handle = core.mounted_tables().find(replacement->replaced_id);
        if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", target_name)));
        target.emplace(lock_table(*handle));
        if (target->table().counters().write_count != *copied_at_write_count) {
            return fail(Error::conflict(fmt::format("table {} changed while its replacement was built", target_name)));
        }
    }
    std::optional<TableLockGuard> rebuilt;
    // A building table that is not mounted is no error here; its lock, and later its rename, are
    // simply skipped.
    if (std::optional<TableHandle> handle = core.mounted_tables().find(replacement->building_id)) {
        rebuilt.emplace(lock_table(*handle));
    }
    const std::uint64_t epoch = frame->reserve_epoch();
    // The id itself is not used here; log_catalog_change asks the frame for it. Asking now lets a
    // failure surface before the catalog is copied and edited.
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    if (auto replaced = apply_table_replacement(working, replacement->building_id, replacement->replaced_id,
                                                target_name, epoch);
        !replaced) {
        return fail(std::move(replaced.error()));
    }
    std::vector<Op> records;
    // These records go into the log ahead of the catalog snapshot, which log_catalog_change
    // appends last.
    records.push_back(Op{Op::Ddl{DdlOp{
        DdlOp::ReplaceBuildingTable{replacement->building_id, replacement->replaced_id, target_name}}}});
    if (view) {
        // Stamped before the view is turned into text, so the logged definition and the entry in
        // the working catalog carry the same refresh epoch. The move into the catalog comes last
        // because the text is made from the same object.
        view->last_refresh_epoch = epoch;
        const std::string definition = to_json_text(*view);
        records.push_back(Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{
            target_name, std::vector<std::uint8_t>(definition.begin(), definition.end())}}}});
        (void)set_materialized_view(working, std::move(*view));
    }
    // Never lowers the stamp: a snapshot at 90 with a reserved epoch of 88 stays at 90, while one
    // at 85 becomes 88.
    working.db_epoch = std::max(working.db_epoch, epoch);
    // Foreign keys and views keep naming the target, now the rebuilt table:
    // a rebuild without the columns they rely on would give a catalog the
    // next open refuses.
    if (auto references = validate_table_references(working); !references) {
        return fail(std::move(references.error()));
    }
    // Encoded once the table swap, the view and the epoch are all in the copy; a later edit to
    // `working` would be missing from the logged snapshot.
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records), commit_point); !logged) {
        return fail(std::move(logged.error()));
    }
    // The result is kept rather than returned at once. The change is already in the log, so the
    // mounted tables must follow it even if saving the catalog failed; publish_catalog_epoch
    // receives the outcome at the end.
    Result<void> persisted = persist_catalog(database, std::move(working));
    (void)core.mounted_tables().unmount(replacement->replaced_id);
    if (rebuilt) {
        // The engine takes the target's name while its lock is still held, so whoever takes the
        // lock next finds the new name.
        table_engine_make_mut(*rebuilt).rename(target_name);
        rebuilt.reset();
    }
    // Released only after the replaced table has been unmounted and the rebuilt one renamed, so a
    // waiting commit does not run in the middle of the swap.
    target.reset();
    return publish_catalog_epoch(*frame, std::move(persisted));
}

// The prefix check keeps this entry point from dropping a user table, since those cannot be
// created under a reserved name.
Result<void> drop_ctas_building_table(const Database& database, const std::string& building_name) {
    if (!has_building_prefix(building_name)) return fail(Error::invalid_argument("not a CTAS building table"));
    auto dropped = drop_table(database, building_name, true);
    if (!dropped) return fail(std::move(dropped.error()));
    return {};
}

}  // namespace rerazuder::core
