/*
 * Removes an index from a table on the calling thread and returns the epoch at which the removal
 * was published. The table name is resolved to an id and a mounted handle, a trial run of the
 * command yields the schema without the index, and the publication then locks the table, logs the
 * change and installs that schema. An error's kind tells the caller whether the change had already
 * become durable.
 */
#include "core/src/index_ddl/index_drop.h"

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/fault_point_error.h"
#include "core/src/index_ddl/index_publication.h"

namespace rerazuder::core {

Result<std::uint64_t> drop_index(const Database& database, const std::string& table, const std::string& index) {
    // Tested before the frame is requested, so a caller without the permission does not wait for
    // it.
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    DatabaseCore& core = database.core();
    if (core.poison()->is_set()) return fail(Error::other("database poisoned by fsync error"));
    // Held to the end: no other table-definition change runs between the
    // dry run and the publication, so the dry run's schema is the one
    // published.
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));

    // The id is copied out because the entry pointer belongs to the catalog being read and is not
    // kept past the callback.
    std::optional<std::uint64_t> table_id;
    core.catalog().read([&](const Catalog& catalog) {
        if (const CatalogEntry* entry = find_live_table(catalog.tables, table)) table_id = entry->table_id;
    });
    if (!table_id) return fail(Error::not_found(fmt::format("table {} not found", table)));
    // A table can be in the catalog without being mounted; the publication needs the handle to
    // take the table's lock.
    std::optional<TableHandle> handle = core.mounted_tables().find(*table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", table)));

    CatalogCommand command = catalog_cmd::RemoveIndex{table, index};
    Result<Schema> schema = Schema{};
    core.catalog().read([&](const Catalog& catalog) {
        auto delta = apply_catalog_command(catalog, command, engine_record_checks());
        if (!delta) {
            schema = fail(std::move(delta.error()));
            return;
        }
        // Only a replaced schema can be installed, so any other delta ends the drop with its
        // variant number in the error.
        auto* replaced = std::get_if<delta::SchemaReplaced>(&*delta);
        if (replaced == nullptr) {
            schema = fail(Error::other(
                fmt::format("unexpected catalog delta for drop_index: variant {}", delta->index())));
            return;
        }
        schema = std::move(replaced->schema);
    });
    if (!schema) return fail(std::move(schema.error()));
    // Nothing is logged yet, so a failure here is an ordinary error and the index stays.
    if (auto reached = consult_fault_point("index.publish.before"); !reached) {
        return fail(Error::other(reached.error().message()));
    }
    // The trailing empty field is the committed epoch, which the publication fills in once the log
    // commit is durable.
    IndexDropPublication publication{*table_id, table, std::move(command), std::move(*schema), std::move(*handle), {}};
    auto published = publish_index_drop(database, *frame, publication);
    // Passed on unchanged: a failure past the commit point already carries its epoch.
    if (!published) return published;
    if (auto reached = consult_fault_point("index.publish.after"); !reached) {
        // The drop is durable by now, so the error carries the epoch; a plain one would suggest
        // that the index is still there.
        return fail(Error::durable_commit(*published, Error::other(reached.error().message()).message()));
    }
    return published;
}

}  // namespace rerazuder::core
