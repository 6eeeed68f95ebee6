#pragma once

// The resource groups of an open database by name. Every open starts from
// the eight default groups, whatever the catalog holds.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/src/catalog/resource_group.h"

namespace rerazuder::core {

class ResourceGroups {
public:
    explicit ResourceGroups(std::vector<ResourceGroup> groups);

    std::optional<ResourceGroup> find(const std::string& name) const;
    // Every group, by name.
    std::vector<ResourceGroup> all() const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, ResourceGroup> groups_;
};

// "control", "replication", "oltp", "interactive_sql", "ai_retrieval",
// "analytics", "maintenance" and "backup", most urgent first.
std::vector<ResourceGroup> default_resource_groups();

}  // namespace rerazuder::core
