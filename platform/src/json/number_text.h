#pragma once

#include <cstddef>

namespace rerazuder::platform::json {

// Bytes enough for any double or float in the writer's number layout: at
// most 24 (a sign, "0.", four zeros and seventeen digits, or a sign, "d.",
// sixteen digits and "e-324").
inline constexpr std::size_t json_number_room = 32;

// The text write_json_number gives `value`, written at `out`, which has
// json_number_room bytes; the end of what was written. For writers that
// keep their own write position.
char* write_json_number_at(char* out, double value);

}  // namespace rerazuder::platform::json
