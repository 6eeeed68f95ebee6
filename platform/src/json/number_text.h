#pragma once

#include <cstddef>
#include <span>

namespace rerazuder::platform::json {

// Bytes enough for any double or float in the writer's number layout: at
// most 24 (a sign, "0.", four zeros and seventeen digits, or a sign, "d.",
// sixteen digits and "e-324").
inline constexpr std::size_t json_number_room = 32;

// The text write_json_number gives `value`, written at `out`, which has
// json_number_room bytes; the end of what was written. For writers that
// keep their own write position.
char* write_json_number_at(char* out, double value);

// Bytes enough for write_json_float_list_at's text of `count` floats.
inline constexpr std::size_t json_float_list_room(std::size_t count) { return count * (json_number_room + 1); }

// The floats, each as write_json_number_at writes it widened to double,
// with a comma between each two, written at `out`, which has
// json_float_list_room(values.size()) bytes; the end of what was written.
// For an embedding's hundreds of numbers: each one's digits found without
// a branch on its digits, eight at a time where the processor has AVX-512.
char* write_json_float_list_at(char* out, std::span<const float> values);

}  // namespace rerazuder::platform::json
