#include "core/src/maintenance/garbage_collection.h"

#include <utility>

#include "core/src/maintenance/storage_reclamation.h"

namespace rerazuder::core {

Result<GarbageCollectionOutcome> collect_garbage(const Database& database, const CancellationScope& scope,
                                                 BackupPublicationCallback callback) {
    if (!callback) return fail(Error::other("backup publication callback already consumed"));
    ReclamationRequest request;
    request.scope = &scope;
    request.consent = std::move(callback);
    auto outcome = reclaim_storage(database, std::move(request));
    if (!outcome) return fail(std::move(outcome.error()));
    return GarbageCollectionOutcome{outcome->reclaimed, outcome->receipt_epoch};
}

}  // namespace rerazuder::core
