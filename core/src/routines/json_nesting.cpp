#include "core/src/routines/json_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/serialization/column_def_form.h"
#include "platform/src/binary_codec.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {


// Levels of arrays and objects a compact JSON text opens.
std::size_t text_depth(std::string_view text) {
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

}  // namespace

bool JsonFootprint::open(std::size_t level) { return depth_.open(level); }

void JsonFootprint::literal(const Value& value, std::size_t level) {
    if (auto readable = value.check_persistable_in_json(); !readable) {
        if (!unreadable_) unreadable_ = readable.error().text();
        return;
    }
    std::string written;
    json::JsonWriter writer(written);
    value.write_json(writer);
    text(written, level);
}

void JsonFootprint::column(const ColumnDef& column, std::size_t level) {
    string(column.name);
    std::string written;
    json::JsonWriter writer(written);
    if (auto status = serialize_column_def(column, writer); !status) {
        if (!unreadable_) unreadable_ = status.error().text();
        return;
    }
    text(written, level);
}

void JsonFootprint::text(std::string_view compact_json, std::size_t level) {
    string(compact_json);
    depth_.reach(level + text_depth(compact_json));
}

void JsonFootprint::string(std::string_view value) {
    if (unreadable_) return;
    if (auto invalid = platform::describe_invalid_utf8(platform::as_byte_span(value))) {
        unreadable_ = fmt::format("text is not valid UTF-8 ({})", *invalid);
    }
}

Result<void> JsonFootprint::check(std::string_view what) {
    if (unreadable_) return fail(Error::invalid_argument(fmt::format("{}: {}", what, *unreadable_)));
    if (depth_.past_limit()) {
        return fail(Error::invalid_argument(fmt::format(
            "{} nests too deeply: its JSON would open more than {} levels of arrays and objects, "
            "which cannot be read back",
            what, depth_.limit())));
    }
    return {};
}

}  // namespace rerazuder::core
