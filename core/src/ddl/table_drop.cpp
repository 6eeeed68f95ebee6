/*
 * Drops a table by editing a snapshot of the catalog and handing that copy on only once the change
 * is logged. The name is resolved to an id, and the copy is then changed by a recorded command for
 * a live table or by direct edits for one being built. Both paths meet again to encode, log,
 * persist, unmount and publish, in that order. An error before the log call simply discards the
 * copy.
 */
#include "core/src/ddl/table_drop.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/catalog_publication.h"

namespace rerazuder::core {

namespace {

// A building table's drop is not a catalog command: its tombstone and the
// removal of what goes with it are made on the working copy directly.
Result<void> drop_building_entry(Catalog& working, std::uint64_t table_id, const std::string& name,
                                 std::uint64_t epoch) {
    // Matched by id because a tombstone keeps its name in the list, so a name alone could find an
    // earlier dropped entry.
    auto entry = std::find_if(working.tables.begin(), working.tables.end(),
                              [&](const CatalogEntry& e) { return e.table_id == table_id; });
    if (entry == working.tables.end()) return fail(Error::not_found(fmt::format("table {} not found", name)));
    if (auto unreferenced = check_table_unreferenced(working, table_id, name); !unreferenced) return unreferenced;
    entry->state = DroppedTable{epoch};
    remove_table_dependents(working, name);
    return raise_security_version(working);
}

}  // namespace

Result<std::uint64_t> drop_table(const Database& database, const std::string& name, bool building,
                                 const DurableWriteHook& commit_point) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    const std::optional<std::uint64_t> table_id = catalog_table_id(core, name, building);
    if (!table_id) return fail(Error::not_found(fmt::format("table {} not found", name)));

    // Reserved before the copy is edited, since the tombstone, the command and the ended job
    // definitions all carry this epoch.
    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    if (building) {
        if (auto dropped = drop_building_entry(working, *table_id, name, epoch); !dropped) {
            return fail(std::move(dropped.error()));
        }
    } else if (auto recorded = record_catalog_command(working, catalog_cmd::DropTable{name, epoch},
                                                      engine_record_checks());
               !recorded) {
        return fail(std::move(recorded.error()));
    }
    end_job_definitions_of_dropped_table(working, name, epoch);
    // Never moves backwards: with db_epoch 12, an epoch of 13 gives 13, while an epoch of 10
    // leaves 12.
    working.db_epoch = std::max(working.db_epoch, epoch);
    // Encoded ahead of logging, so an encoding failure returns with no record appended.
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));

    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::DropTable{*table_id}}}});
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records), commit_point); !logged) {
        return fail(std::move(logged.error()));
    }
    // A failure here is held, not returned: the drop is already logged, so the unmount must still
    // run and publish_catalog_epoch receives the result.
    Result<void> persisted = persist_catalog(database, std::move(working));
    // Readers holding the table's handle finish with it; nothing new finds it.
    (void)core.mounted_tables().unmount(*table_id);
    return publish_catalog_epoch(*frame, std::move(persisted));
}

}  // namespace rerazuder::core
