#include "core/src/table/write_gate.h"

namespace rerazuder::core {

Result<void> check_table_writable(const TableEngine& table) {
    if (table.commit_sink.is_detached() || table.read_only) return fail(Error::read_only_replica());
    if (table.poisoned) return fail(Error::other(kTablePoisonedText));
    const SharedCommitServices* shared = table.commit_sink.shared_services();
    if (shared != nullptr && shared->poison->is_set()) return fail(shared->poison->refusal());
    if (shared != nullptr && shared->sync->poisoned()) return fail(Error::other("database poisoned by fsync error"));
    return {};
}

}  // namespace rerazuder::core
