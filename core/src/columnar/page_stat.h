#pragma once

// The statistics and placement of one column page as the run's column
// directory records them. The run writer fills min/max/null_count from the
// page's values and the assembler fills the placement fields.

#include <cstdint>
#include <optional>
#include <vector>

namespace rerazuder::core {

struct PageStat {
    uint64_t first_row_id = 0;
    uint64_t last_row_id = 0;
    uint64_t null_count = 0;
    uint32_t row_count = 0;
    std::optional<std::vector<uint8_t>> min;
    std::optional<std::vector<uint8_t>> max;
    uint64_t offset = 0;
    uint32_t compressed_len = 0;
    uint32_t uncompressed_len = 0;

    bool operator==(const PageStat&) const = default;
};

}  // namespace rerazuder::core
