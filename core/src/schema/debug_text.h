#pragma once

// Pieces of the debug rendering that schema records share: records print as
// "Name { field: value, ... }", options as None or Some(...), lists in
// square brackets, texts quoted and escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/unicode_escape.h"

namespace rerazuder::core::debug_text {

// "Name { a: 1, b: 2 }"; a record without fields prints as "Name".
std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields);

inline std::string quoted(std::string_view text) { return quote_text(text); }

template <class T, class F>
std::string optional(const std::optional<T>& value, F render) {
    if (!value) return "None";
    return fmt::format("Some({})", render(*value));
}

template <class T, class F>
std::string list(const std::vector<T>& items, F render) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(items[i]);
    }
    out += "]";
    return out;
}

std::string id_list(const std::vector<uint16_t>& ids);

}  // namespace rerazuder::core::debug_text
