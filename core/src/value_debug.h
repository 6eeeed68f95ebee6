#pragma once

// The diagnostic rendering of a cell value inside error messages:
// "Int64(7)", "Bytes([1, 2])", "Null".

#include <string>

#include "core/src/value.h"

namespace rerazuder::core {

std::string value_debug(const Value& value);

}  // namespace rerazuder::core
