#pragma once

// A named set of limits kept in the catalog. The system stores and returns
// the limits unchanged; nothing enforces them.

#include <cstdint>
#include <string>

#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct ResourceGroup {
    std::string name{};
    uint64_t max_concurrency = 0;
    uint64_t max_queue = 0;
    uint64_t memory_bytes = 0;
    uint64_t temporary_disk_bytes = 0;
    uint64_t work_units = 0;
    uint32_t cpu_weight = 0;
    uint8_t priority = 0;
    uint64_t max_result_bytes = 0;

    friend bool operator==(const ResourceGroup&, const ResourceGroup&) = default;
};

// Written with the nine keys in field order, all always.
const RecordForms<ResourceGroup>& record_forms(const ResourceGroup*);

// Every field required; unknown keys skipped.
platform::json::ReadResult<ResourceGroup> read_resource_group(platform::json::Node node);

}  // namespace rerazuder::core
