#include "core/src/table/table_poison.h"

#include "core/src/guards/lifecycle_cell.h"

namespace rerazuder::core {

namespace {
void poison_database(const SharedCommitServices& services, uint64_t epoch, const Error& cause);
}  // namespace


void poison_table(TableEngine& table, uint64_t epoch, const Error& cause) {
    table.poisoned = true;
    const SharedCommitServices* shared = table.commit_sink.shared_services();
    if (shared != nullptr) poison_database(*shared, epoch, cause);
}

namespace {

// The database alone: a shared commit whose outcome is unknown leaves the
// table's installed state as it was. The first cause is kept.
void poison_database(const SharedCommitServices& services, uint64_t epoch, const Error& cause) {
    services.poison->poison_after_commit(epoch, cause);
    poison_lifecycle(*services.lifecycle);
}

}  // namespace

}  // namespace rerazuder::core
