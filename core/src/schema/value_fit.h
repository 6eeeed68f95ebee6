#pragma once

// Which value kinds a column type holds. The fit is by kind alone: widths,
// precision and Enum membership are checked elsewhere or not at all.

#include <cstdint>

#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

bool value_fits_type(const Value& value, const TypeId& type);
// The same judged by the value's kind alone, which is all the fit looks at.
bool kind_fits_type(ValueKind kind, const TypeId& type);
// Every kind that fits, bit k set for ValueKind k (Null included).
std::uint32_t kinds_fitting_type(const TypeId& type);

}  // namespace rerazuder::core
