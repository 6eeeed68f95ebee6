#include "core/src/catalog/kept_record.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

json::ReadStatus check_record_shape(const json::Node& node, std::string_view expected) {
    if (!node.is_object() && !node.is_array()) return json::invalid_type(node, expected);
    return {};
}

}  // namespace

json::ReadResult<ExternalTableEntry> read_external_table_entry(json::Node node) {
    if (auto shape = check_record_shape(node, "struct ExternalTableEntry"); !shape) {
        return json::Failure(std::move(shape.error()));
    }
    ExternalTableEntry out;
    out.value = node.value();
    return out;
}

}  // namespace rerazuder::core
