#pragma once

// The in-memory size of one cell value as memtable accounting charges it.

#include <cstdint>

#include "core/src/value.h"

namespace rerazuder::core {

uint64_t estimate_value_bytes(const Value& value);

}  // namespace rerazuder::core
