#include "core/src/commit/update_completion.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/src/commit/commit_step_support.h"
#include "core/src/database/table_handle.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

Result<void> complete_updated_rows(const DatabaseCore& core, const SnapshotStamp& snapshot,
                                   std::vector<StagedWrite>& writes, const CancellationScope* cancel) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return live;
        auto* update = std::get_if<staged_op::Update>(&writes[i].op);
        if (update == nullptr) continue;
        const std::optional<TableHandle> handle = core.mounted_tables().find(writes[i].table_id);
        if (!handle) continue;
        const TableLockGuard guard = lock_table(*handle);
        std::optional<RowVersion> old_row = locate_row_versions(guard.table(), update->row_id, snapshot);
        if (!old_row) continue;
        const ColumnMap written = row_of_cells(update->cells);
        bool completed = false;
        for (const auto& [column, value] : old_row->row.columns) {
            if (written.contains(column) || guard.table().schema().find_column(column) == nullptr) continue;
            update->cells.push_back(Cell{column, value});
            completed = true;
        }
        if (completed) std::ranges::stable_sort(update->cells, {}, &Cell::column_id);
    }
    return {};
}

}  // namespace rerazuder::core
