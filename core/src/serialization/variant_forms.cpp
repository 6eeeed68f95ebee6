#include "core/src/serialization/variant_forms.h"

#include "core/src/schema/json_read_context.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<json::ExternalVariant> read_external_variant_any(json::Node node,
                                                                  json::NameList names) {
    if (node.buffered() && node.value().is_number()) {
        auto index = json::read_variant_identifier(node, names);
        if (!index) {
            schema_json::note_end(node);
            return json::Failure(std::move(index.error()));
        }
        return json::ExternalVariant{*index, std::nullopt};
    }
    return schema_json::read_external(node, names);
}

json::ReadResult<std::size_t> read_unit_enum(json::Node node, json::NameList names) {
    auto variant = read_external_variant_any(node, names);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (auto unit = json::expect_unit_content(*variant); !unit) {
        schema_json::note_end(node);
        return json::Failure(std::move(unit.error()));
    }
    return variant->index;
}

}  // namespace rerazuder::core
