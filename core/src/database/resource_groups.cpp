/*
 * Holds resource groups in a map ordered by name and supplies the default list to fill it with.
 * Lookups take a shared lock and return copies, so a caller's group stays valid after the lock is
 * released.
 */
#include "core/src/database/resource_groups.h"

#include <mutex>

namespace rerazuder::core {

namespace {

// The 64-bit type carries into the products below: 2 * kGiB is 2,147,483,648, one more than a
// 32-bit int can hold.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

}  // namespace

ResourceGroups::ResourceGroups(std::vector<ResourceGroup> groups) {
    for (ResourceGroup& group : groups) {
        // The key needs its own copy because the group is moved whole and keeps its name. Of two
        // groups with the same name, the later one wins.
        std::string name = group.name;
        groups_.insert_or_assign(std::move(name), std::move(group));
    }
}

std::optional<ResourceGroup> ResourceGroups::find(const std::string& name) const {
    std::shared_lock lock(mu_);
    auto found = groups_.find(name);
    if (found == groups_.end()) return std::nullopt;
    return found->second;
}

std::vector<ResourceGroup> ResourceGroups::all() const {
    std::shared_lock lock(mu_);
    std::vector<ResourceGroup> out;
    out.reserve(groups_.size());
    for (const auto& [name, group] : groups_) out.push_back(group);
    return out;
}

// Priority falls from 255 to 40 down the list. That order is lost in ResourceGroups, whose all()
// starts with "ai_retrieval".
std::vector<ResourceGroup> default_resource_groups() {
    // name, max_concurrency, max_queue, memory_bytes, temporary_disk_bytes,
    // work_units, cpu_weight, priority, max_result_bytes
    return {
        {"control", 8, 64, 256 * kMiB, kGiB, 1048576, 256, 255, kGiB},
        {"replication", 8, 64, 512 * kMiB, kGiB, 1048576, 256, 254, kGiB},
        {"oltp", 64, 256, kGiB, kGiB, 1048576, 128, 200, kGiB},
        {"interactive_sql", 16, 64, kGiB, kGiB, 524288, 64, 180, kGiB},
        {"ai_retrieval", 8, 32, kGiB, kGiB, 262144, 32, 150, kGiB},
        {"analytics", 4, 16, 2 * kGiB, kGiB, 131072, 16, 100, kGiB},
        {"maintenance", 2, 8, 512 * kMiB, kGiB, 65536, 8, 50, kGiB},
        {"backup", 1, 4, 256 * kMiB, kGiB, 65536, 4, 40, kGiB},
    };
}

}  // namespace rerazuder::core
