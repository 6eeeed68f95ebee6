#pragma once

// The levels of arrays and objects a compact JSON text opens, counted over
// its brackets outside strings (a scan, no tree). For text a writer wrote:
// it is not checked for syntax.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace rerazuder::platform::json {

inline std::size_t text_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{': deepest = std::max(deepest, ++depth); break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return deepest;
}

}  // namespace rerazuder::platform::json
