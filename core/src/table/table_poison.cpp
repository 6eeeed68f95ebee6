/*
 * Decides whether a table may take writes, and marks it poisoned when a commit goes wrong. With
 * shared services the mark also reaches the database's poison flag and lifecycle, which the write
 * check consults for other tables on the same services.
 */
#include "core/src/table/table_poison.h"
#include "core/src/table/table_internals.h"

#include "core/src/guards/lifecycle_cell.h"

namespace rerazuder::core {

namespace {

// The database alone: a shared commit whose outcome is unknown leaves the
// table's installed state as it was. The first cause is kept.
void poison_database(const TableCommitServices& services, uint64_t epoch, const Error& cause) {
    services.commit->poison()->poison_after_commit(epoch, cause);
    poison_lifecycle(*services.commit->lifecycle());
}

}  // namespace

Result<void> check_table_writable(const TableEngine& table) {
    // Tested first, so a replica's table reports read-only even when it is also poisoned.
    if (table.staging().commit_sink.is_detached() || table.counters().read_only) return fail(Error::read_only_replica());
    if (table.counters().poisoned) return fail(Error::other(kTablePoisonedText));
    // Null for a table with its own log, which then answers only to its own flag.
    const TableCommitServices* shared = table.staging().commit_sink.shared_services();
    if (shared != nullptr && shared->commit->poison()->is_set()) return fail(shared->commit->poison()->refusal());
    if (shared != nullptr && shared->commit->sync()->poisoned()) return fail(Error::other("database poisoned by fsync error"));
    return {};
}

void poison_table(TableEngine& table, uint64_t epoch, const Error& cause) {
    table.mutable_counters(table_internal).poisoned = true;
    const TableCommitServices* shared = table.mutable_staging(table_internal).commit_sink.shared_services();
    if (shared != nullptr) poison_database(*shared, epoch, cause);
}

}  // namespace rerazuder::core
