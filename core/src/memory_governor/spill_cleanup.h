#pragma once

// The spill area "temp/spill" under a database root holds temporary spill
// files of one process. Whatever an earlier process left there is removed
// once, when the database opens.

#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

inline constexpr std::string_view kSpillAreaPath = "temp/spill";

// Empties "temp/spill" if it exists, keeping the directory: files are
// removed, sub-directories emptied and removed, and links removed as links
// (their targets are never touched, and they do not fail the open). The
// first failure is returned.
DurableResult<void> clean_spill_area(const DurableDir& root);

}  // namespace rerazuder::core
