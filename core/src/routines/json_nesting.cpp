#include "core/src/routines/json_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/serialization/column_def_form.h"
#include "platform/src/binary_codec.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/text_depth.h"

namespace rerazuder::core {

namespace json = platform::json;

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
    depth_.reach(level + json::text_depth(compact_json));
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
