#include "core/src/table/snapshot_stamp.h"

#include <fmt/format.h>

namespace rerazuder::core {

std::string unrecorded_commit_timestamp_text(uint64_t epoch) {
    return fmt::format("read point at epoch {} has no recorded commit timestamp", epoch);
}

}  // namespace rerazuder::core
