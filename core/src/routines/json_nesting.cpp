#include "core/src/routines/json_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/serialization/column_def_form.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

void measure_literal(json::WrittenDepth& depth, const Value& value, std::size_t level) {
    if (auto readable = value.check_persistable_in_json(); !readable) {
        depth.refuse(readable.error().text());
        return;
    }
    std::string written;
    json::JsonWriter writer(written);
    value.write_json(writer);
    measure_written(depth, written, level);
}

void measure_column(json::WrittenDepth& depth, const ColumnDef& column, std::size_t level) {
    depth.text(column.name);
    std::string written;
    json::JsonWriter writer(written);
    if (auto status = serialize_column_def(column, writer); !status) {
        depth.refuse(status.error().text());
        return;
    }
    measure_written(depth, written, level);
}

void measure_written(json::WrittenDepth& depth, std::string_view compact_json, std::size_t level) {
    depth.text(compact_json);
    depth.reach(level + json::text_depth(compact_json));
}

Result<void> check_readable(json::WrittenDepth& depth, std::string_view what) {
    if (const auto& unreadable = depth.unreadable()) {
        return fail(Error::invalid_argument(fmt::format("{}: {}", what, *unreadable)));
    }
    if (depth.past_limit()) {
        return fail(Error::invalid_argument(fmt::format(
            "{} nests too deeply: its JSON would open more than {} levels of arrays and objects, "
            "which cannot be read back",
            what, depth.limit())));
    }
    return {};
}

}  // namespace rerazuder::core
