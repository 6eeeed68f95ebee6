#pragma once

#include <string_view>

namespace rerazuder::core {

// Whether `text` holds nothing but Unicode white space (what trimming would
// remove): the ASCII set, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Materialized-view queries must hold more.
bool only_white_space(std::string_view text);

}  // namespace rerazuder::core
