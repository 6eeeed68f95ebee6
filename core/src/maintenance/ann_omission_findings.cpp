#include "core/src/maintenance/ann_omission_findings.h"

#include "core/src/database/table_handle.h"
#include "core/src/embedding/ann_admission.h"

namespace rerazuder::core {

Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope) {
    std::vector<IntegrityFinding> findings;
    for (const CatalogEntry& entry : catalog.tables) {
        if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        if (!entry.is_live()) continue;
        const std::optional<TableHandle> handle = core.mounted_tables().find(entry.table_id);
        if (!handle) continue;
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        for (const auto& [column_id, index] : state->memory().indexes.ann) {
            if (auto warning = ann_omission_warning(column_id, index.omitted_count())) {
                findings.push_back(
                    IntegrityFinding{entry.name, std::string(kFindingWarning), std::move(*warning), entry.table_id});
            }
        }
    }
    return findings;
}

}  // namespace rerazuder::core
