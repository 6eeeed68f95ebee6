#include "core/src/commit/commit_path_ops.h"

namespace rerazuder::core {

bool added_run_needs_install(const FlushedEpochLookup& flushed_epoch_of, uint64_t commit_epoch, const AddedRun& run) {
    const std::optional<uint64_t> flushed = flushed_epoch_of(run.table_id);
    return flushed && *flushed < commit_epoch;
}

std::vector<PendingCellWrite> collect_pending_cell_writes(std::span<const StagedWrite> writes,
                                                          const std::set<uint64_t>& handled, uint64_t first_position) {
    std::vector<PendingCellWrite> out;
    uint64_t position = first_position;
    for (const StagedWrite& write : writes) {
        const uint64_t at = position++;
        if (handled.contains(at)) continue;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            out.push_back(PendingCellWrite{at, write.table_id, 0, insert->cells});
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            out.push_back(PendingCellWrite{at, write.table_id, update->row_id, update->cells});
        }
    }
    return out;
}

}  // namespace rerazuder::core
