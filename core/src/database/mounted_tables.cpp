/*
 * Keeps table handles in an ordered map behind a shared mutex: lookups share the lock, while
 * mounting and unmounting take it alone and raise a change counter before letting go. Lookups hand
 * out copies of handles, so callers go on using them without the lock.
 */
#include "core/src/database/mounted_tables.h"

#include <mutex>
#include <utility>

namespace rerazuder::core {

// A replaced or removed handle is dropped after the lock is released: it may
// hold the last reference to a table state.
void MountedTables::mount(std::uint64_t table_id, TableHandle handle) {
    std::unique_lock lock(mu_);
    std::swap(tables_[table_id], handle);
    changes_.fetch_add(1, std::memory_order_release);
    lock.unlock();
}

bool MountedTables::unmount(std::uint64_t table_id) {
    std::unique_lock lock(mu_);
    // The extracted node owns the handle until return, past the unlock. The counter rises even
    // when the id was not mounted.
    auto removed = tables_.extract(table_id);
    changes_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    return !removed.empty();
}

std::optional<TableHandle> MountedTables::find(std::uint64_t table_id) const {
    std::shared_lock lock(mu_);
    const auto found = tables_.find(table_id);
    if (found == tables_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::uint64_t> MountedTables::table_ids() const {
    std::vector<std::uint64_t> out;
    std::shared_lock lock(mu_);
    out.reserve(tables_.size());
    for (const auto& entry : tables_) out.push_back(entry.first);
    return out;
}

std::vector<MountedTable> MountedTables::collect(std::span<const std::uint64_t> table_ids) const {
    std::vector<MountedTable> out;
    std::shared_lock lock(mu_);
    // One lock spans the whole loop, so the result reflects a single state of the map. An id given
    // twice is returned twice.
    for (const std::uint64_t id : table_ids) {
        const auto found = tables_.find(id);
        if (found != tables_.end()) out.push_back(MountedTable{id, found->second});
    }
    return out;
}

}  // namespace rerazuder::core
