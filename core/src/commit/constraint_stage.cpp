#include "core/src/commit/constraint_stage.h"

#include <utility>

#include "core/src/commit/foreign_key_cascades.h"
#include "core/src/commit/foreign_key_prevalidation.h"
#include "core/src/commit/row_constraint_checks.h"
#include "core/src/commit/update_completion.h"

namespace rerazuder::core {

Result<std::optional<ConstraintContext>> prepare_constraint_writes(const DatabaseCore& core,
                                                                   std::vector<StagedWrite>& writes,
                                                                   const SnapshotStamp& snapshot,
                                                                   const CancellationScope* cancel) {
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    // Every update, constrained or not, is written whole.
    if (auto completed = complete_updated_rows(core, snapshot, writes, cancel); !completed) {
        return fail(std::move(completed.error()));
    }
    std::optional<ConstraintContext> context = ConstraintContext::build(core, snapshot, cancel);
    if (!context) return context;
    if (auto updates = prepare_update_cascades(*context, writes); !updates) return fail(std::move(updates.error()));
    if (auto deletes = prepare_delete_cascades(*context, writes); !deletes) return fail(std::move(deletes.error()));
    return context;
}

Result<void> check_commit_constraints(const DatabaseCore& core, std::optional<ConstraintContext>& context,
                                      const std::vector<StagedWrite>& writes, const SnapshotStamp& snapshot,
                                      const CancellationScope* cancel) {
    if (context) {
        if (auto checked = check_row_constraints(*context, writes); !checked) return checked;
    }
    return prevalidate_write_set(core, writes, snapshot, cancel);
}

}  // namespace rerazuder::core
