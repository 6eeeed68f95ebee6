#include "core/src/embedding/ann_omission_scan.h"

#include <chrono>
#include <map>
#include <optional>

#include "core/src/database/table_handle.h"
#include "core/src/embedding/ann_admission.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

struct IndexTally {
    std::uint64_t dimension = 0;
    // The index's bound identity; an unbound index binds on a copy, as its
    // first generated value would.
    std::optional<EmbeddingProviderRef> identity;
    AnnOmissionCounts omissions;
};

int64_t wall_clock_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope) {
    std::vector<IntegrityFinding> findings;
    auto at = core.read_point_at(core.data_version());
    if (!at) return fail(std::move(at.error()));
    for (const CatalogEntry& entry : catalog.tables) {
        if (!entry.is_live()) continue;
        std::map<std::uint16_t, IndexTally> tallies;
        for (const IndexDef& index : entry.schema.indexes) {
            if (index.kind != IndexKind::Ann) continue;
            const ColumnDef* column = entry.schema.find_column(index.column_id);
            if (column == nullptr) continue;
            tallies[index.column_id].dimension = column->ty.dim();
        }
        if (tallies.empty()) continue;
        const std::optional<TableHandle> handle = core.mounted_tables().find(entry.table_id);
        if (!handle) continue;
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        for (auto& [column_id, tally] : tallies) {
            if (auto index = state->indexes.ann.find(column_id); index != state->indexes.ann.end()) {
                tally.identity = index->second.semantic_identity();
            }
        }
        auto scanned = scan_visible_rows(*state, *at, wall_clock_nanos(), scope, [&](Row row) -> Result<void> {
            for (auto& [column_id, tally] : tallies) {
                if (auto cell = row.columns.find(column_id); cell != row.columns.end()) {
                    (void)admit_ann_cell(tally.identity, tally.dimension, cell->second, tally.omissions);
                }
            }
            return {};
        });
        if (!scanned) return fail(std::move(scanned.error()));
        for (const auto& [column_id, tally] : tallies) {
            if (auto warning = ann_omission_warning(column_id, tally.omissions)) {
                findings.push_back(
                    IntegrityFinding{entry.name, std::string(kFindingWarning), std::move(*warning), entry.table_id});
            }
        }
    }
    return findings;
}

}  // namespace rerazuder::core
