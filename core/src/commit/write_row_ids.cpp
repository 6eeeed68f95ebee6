/*
 * Picks a row id, or none, for each staged write, keeping output position i for write i and
 * draining each table's reserved queue from the front.
 */
#include "core/src/commit/write_row_ids.h"

#include <variant>

namespace rerazuder::core {

std::vector<std::optional<std::uint64_t>> resolve_write_row_ids(
    std::span<const StagedWrite> writes, const CurrentRowLookup& current_row,
    std::map<std::uint64_t, std::deque<std::uint64_t>>& reserved) {
    std::vector<std::optional<std::uint64_t>> out;
    out.reserve(writes.size());
    for (const StagedWrite& write : writes) {
        if (!std::holds_alternative<staged_op::Insert>(write.op)) {
            out.emplace_back();
            continue;
        }
        if (std::optional<std::uint64_t> found = current_row(write)) {
            out.push_back(found);
            continue;
        }
        // find, unlike operator[], adds no empty queue for an absent table. With 7 and 8 queued,
        // three inserts without a current row get 7, 8 and none.
        const auto queue = reserved.find(write.table_id);
        if (queue == reserved.end() || queue->second.empty()) {
            out.emplace_back();
            continue;
        }
        out.push_back(queue->second.front());
        queue->second.pop_front();
    }
    return out;
}

}  // namespace rerazuder::core
