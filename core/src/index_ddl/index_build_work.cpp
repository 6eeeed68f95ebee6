/*
 * Decides whether an index build may still go ahead: it compares the table's current schema id
 * with the expected one, then tries the build's command on the catalog. The two public checks
 * share one routine and differ only in the text of the schema-changed error. The same code gives
 * back what a build holds between phases.
 */
#include "core/src/index_ddl/index_build_work.h"

#include <fmt/format.h>

#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/database.h"

namespace rerazuder::core {

namespace {

enum class CheckPoint { BeforeBuild, DuringBuild };

Result<void> check_schema(const Database& database, const IndexBuildWork& work, const std::atomic<bool>* cancel,
                          CheckPoint when) {
    // A null flag means the caller offers no way to cancel. The flag is read once, before the
    // catalog, so a later request goes unnoticed by this check.
    if (cancel != nullptr && cancel->load()) return fail(Error::cancelled());
    // Starts as success and is overwritten only by a failure, so a callback that runs to its end
    // leaves the check passed.
    Result<void> outcome;
    database.core().catalog().read([&](const Catalog& catalog) {
        const CatalogEntry* entry = find_live_table(catalog.tables, work.spec.table);
        if (entry == nullptr) {
            outcome = fail(Error::other(fmt::format("table {} not found", work.spec.table)));
            return;
        }
        const std::uint64_t found = entry->schema.schema_id;
        // Any difference fails, not only one that touches indexes: expecting 7 and finding 8 is
        // enough.
        if (found != work.expected_schema_sequence) {
            outcome = fail(Error::other(
                when == CheckPoint::BeforeBuild
                    ? "schema sequence changed before index build started on " + work.spec.table
                    : fmt::format("schema sequence conflict during index build on {}: expected {}, found {}",
                                  work.spec.table, work.expected_schema_sequence, found)));
            return;
        }
        // The resulting delta is dropped; only whether the command is accepted counts.
        auto tried = apply_catalog_command(catalog, index_build_command(work.spec, work.expected_schema_sequence),
                                           engine_record_checks());
        if (!tried) outcome = fail(std::move(tried.error()));
    });
    return outcome;
}

}  // namespace

// The spec and the expected schema sequence stay. With the hidden index gone, the next build step
// cannot take its unchanged-content shortcut and builds again.
void IndexBuildWork::release() {
    cursor.reset();
    registration.reset();
    memory_reservation.reset();
    hidden_index.reset();
}

Result<void> check_schema_before_build(const Database& database, const IndexBuildWork& work,
                                       const std::atomic<bool>* cancel) {
    return check_schema(database, work, cancel, CheckPoint::BeforeBuild);
}

Result<void> check_schema_during_build(const Database& database, const IndexBuildWork& work,
                                       const std::atomic<bool>* cancel) {
    return check_schema(database, work, cancel, CheckPoint::DuringBuild);
}

}  // namespace rerazuder::core
