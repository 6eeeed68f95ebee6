#pragma once

// A role as the catalog keeps it: a name and the permissions granted to it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/permission.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct RoleEntry {
    std::string name{};
    // In the order granted.
    std::vector<Permission> permissions{};
    uint64_t created_epoch = 0;

    friend bool operator==(const RoleEntry&, const RoleEntry&) = default;
};

// Written {"name":..,"permissions":[..],"created_epoch":..}, all three always.
const RecordForms<RoleEntry>& record_forms(const RoleEntry*);

// name and created_epoch required; permissions default to none.
platform::json::ReadResult<RoleEntry> read_role_entry(platform::json::Node node);

}  // namespace rerazuder::core
