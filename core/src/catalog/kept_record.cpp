#include "core/src/catalog/kept_record.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

json::ReadStatus check_record_shape(const json::Node& node, std::string_view expected) {
    if (!node.is_object() && !node.is_array()) return json::invalid_type(node, expected);
    return {};
}

}  // namespace

std::optional<std::string> external_table_name(const ExternalTableEntry& entry) {
    const json::JsonObject* record = entry.value.as_object();
    if (!record) return std::nullopt;
    const json::JsonValue* name = record->find("name");
    if (!name || !name->as_string()) return std::nullopt;
    return *name->as_string();
}

json::ReadResult<ExternalTableEntry> read_external_table_entry(json::Node node) {
    if (auto shape = check_record_shape(node, "struct ExternalTableEntry"); !shape) {
        return json::Failure(std::move(shape.error()));
    }
    ExternalTableEntry out;
    out.value = node.value();
    return out;
}

}  // namespace rerazuder::core
