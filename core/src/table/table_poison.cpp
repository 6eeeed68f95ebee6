#include "core/src/table/table_poison.h"

#include "core/src/guards/lifecycle_cell.h"

namespace rerazuder::core {

void poison_table(TableEngine& table, uint64_t epoch, const Error& cause) {
    table.poisoned = true;
    const SharedCommitServices* shared = table.commit_sink.shared_services();
    if (shared == nullptr) return;
    shared->poison->poison_after_commit(epoch, cause);
    poison_lifecycle(*shared->lifecycle);
}

}  // namespace rerazuder::core
