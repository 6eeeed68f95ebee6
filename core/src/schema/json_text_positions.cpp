#include "core/src/schema/json_text_positions.h"

#include <unordered_set>

#include <fmt/format.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::core::schema_json {

namespace {

using platform::json::JsonValue;

// Walks a text already known to be valid JSON beside its tree. Values whose
// tree node does not correspond (an earlier occurrence of a repeated key)
// are walked with no node and recorded nowhere.
class Locator {
public:
    Locator(std::string_view text, TextPositions& out) : text_(text), out_(out) {}

    std::size_t value(std::size_t at, const JsonValue* node) {
        at = skip_space(at);
        const std::size_t begin = at;
        switch (text_[at]) {
            case '{': at = object(at, node); break;
            case '[': at = array(at, node); break;
            case '"': at = string_end(at); break;
            default: at = scalar_end(at); break;
        }
        if (node != nullptr) out_.spans[node] = TextSpan{begin, at};
        return at;
    }

private:
    std::size_t skip_space(std::size_t at) const {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' ||
                                     text_[at] == '\r')) {
            ++at;
        }
        return at;
    }

    std::size_t string_end(std::size_t at) const {
        ++at;
        while (text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
        return at + 1;
    }

    std::size_t scalar_end(std::size_t at) const {
        while (at < text_.size() && text_[at] != ',' && text_[at] != ']' && text_[at] != '}' &&
               text_[at] != ' ' && text_[at] != '\t' && text_[at] != '\n' && text_[at] != '\r') {
            ++at;
        }
        return at;
    }

    std::size_t object(std::size_t at, const JsonValue* node) {
        const auto* members = node != nullptr ? node->as_object() : nullptr;
        // A hashed set keeps objects with very many keys linear to walk.
        std::unordered_set<std::string> seen;
        at = skip_space(at + 1);
        if (text_[at] == '}') return at + 1;
        while (true) {
            at = skip_space(at);
            const std::size_t key_end = string_end(at);
            auto key = platform::json::parse_json(text_.substr(at, key_end - at));
            std::string name = key && key->as_string() ? *key->as_string() : std::string();
            const bool repeated = !seen.insert(name).second;
            if (repeated && node != nullptr) out_.repeated[node].push_back({name, key_end - 1});
            at = skip_space(key_end) + 1;  // the colon
            const JsonValue* child = members != nullptr ? members->find(name) : nullptr;
            at = skip_space(value(at, child));
            if (text_[at] == '}') return at + 1;
            ++at;  // the comma
        }
    }

    std::size_t array(std::size_t at, const JsonValue* node) {
        const auto* items = node != nullptr ? node->as_array() : nullptr;
        at = skip_space(at + 1);
        if (text_[at] == ']') return at + 1;
        for (std::size_t i = 0;; ++i) {
            const JsonValue* child = items != nullptr && i < items->size() ? &(*items)[i] : nullptr;
            at = skip_space(value(at, child));
            if (text_[at] == ']') return at + 1;
            ++at;
        }
    }

    std::string_view text_;
    TextPositions& out_;
};

}  // namespace

TextPositions locate_values(std::string_view text, const JsonValue& root) {
    TextPositions out;
    Locator(text, out).value(0, &root);
    return out;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, offset - line_start + 1);
}

}  // namespace rerazuder::core::schema_json
