#include "query/src/change_rows/row_from_json.h"

#include <utility>

#include "platform/include/json.h"

namespace rerazuder::query {

namespace json = platform::json;

namespace {

json::ReadResult<core::RowId> read_row_id(json::Node node) {
    auto id = json::read_u64(node);
    if (!id) return json::Failure(std::move(id.error()));
    return core::RowId{*id};
}

// A column id is a decimal u16 inside the key's string: one JSON number and
// nothing else around it.
json::ReadResult<uint16_t> read_column_key(const std::string& key) {
    const auto refused = [] {
        return json::Failure(json::ReadError{"invalid value: expected key to be a number in quotes"});
    };
    const bool number_start = !key.empty() && ((key[0] >= '0' && key[0] <= '9') || key[0] == '-');
    if (!number_start) return refused();
    auto parsed = json::parse_json(key);
    // Whitespace after the number is not part of a number key.
    if (!parsed || parsed->as_number() == nullptr || key.back() < '0' || key.back() > '9') return refused();
    return json::read_u16(json::Node(*parsed));
}

json::ReadResult<core::ColumnMap> read_columns(json::Node node) {
    if (!node.is_object()) return json::invalid_type(node, "a map");
    core::ColumnMap out;
    for (const json::JsonMember& entry : node.entries()) {
        auto id = read_column_key(entry.key);
        if (!id) return json::Failure(std::move(id.error()));
        auto cell = core::Value::deserialize(node.child(entry.value));
        if (!cell) return json::Failure(std::move(cell.error()));
        out.insert_or_assign(*id, std::move(*cell));
    }
    return out;
}

constexpr auto kRowForm = json::record_form<core::Row>(
    {"struct Row"}, &json::read_record, json::field("row_id", &core::Row::row_id, &read_row_id),
    json::field("committed_epoch", &core::Row::committed_epoch), json::field("columns", &core::Row::columns, &read_columns),
    json::field("deleted", &core::Row::deleted));

}  // namespace

json::ReadResult<std::vector<core::Row>> row_list_from_value(json::JsonValue value) {
    const json::JsonArray* rows = value.as_array();
    if (rows == nullptr) return json::invalid_type(json::Node(value), "a sequence");
    std::vector<core::Row> out;
    out.reserve(rows->size());
    for (const json::JsonValue& row : *rows) {
        auto read = kRowForm.read(json::Node(row));
        if (!read) return json::Failure(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

json::ReadResult<core::Row> row_from_value(json::JsonValue value) { return kRowForm.read(json::Node(value)); }

json::ReadResult<core::Value> cell_value_from_value(json::JsonValue value) {
    return core::Value::deserialize(json::Node(value));
}

}  // namespace rerazuder::query
