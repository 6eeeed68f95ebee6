#include "core/src/debug_text.h"

namespace rerazuder::core::debug_text {

std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    return record(name, std::span(fields.begin(), fields.size()));
}

std::string record(std::string_view name, std::span<const std::pair<std::string_view, std::string>> fields) {
    std::string out(name);
    if (fields.size() == 0) return out;
    out += " { ";
    bool first = true;
    for (const auto& [field, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += field;
        out += ": ";
        out += value;
    }
    out += " }";
    return out;
}

}  // namespace rerazuder::core::debug_text
