#include "core/src/security/tagged_record_json.h"

#include "core/src/schema/json_read_context.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<json::InternalVariant> read_tagged_record(json::Node node, std::string_view expected,
                                                           json::NameList tags) {
    constexpr std::string_view kTagKey = "kind";
    // The tree keeps one value of a repeated key; only the text shows the repeat.
    if (schema_json::TextReading* text = schema_json::text_reading(); text != nullptr && node.is_object()) {
        const auto& repeated = text->positions().repeated;
        if (auto found = repeated.find(&node.value()); found != repeated.end()) {
            for (const json::RepeatedKey& key : found->second) {
                if (key.key == kTagKey) {
                    text->note(key.at);
                    return json::duplicate_field(kTagKey);
                }
            }
        }
    }
    auto variant = json::read_internal_variant(node, expected, tags, kTagKey);
    if (!variant) schema_json::note_end(node);
    return variant;
}

}  // namespace rerazuder::core
