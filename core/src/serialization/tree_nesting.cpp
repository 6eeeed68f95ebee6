#include "core/src/serialization/tree_nesting.h"

#include <utility>
#include <vector>

#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadStatus check_tree_nesting(const json::JsonValue& value) {
    std::vector<std::pair<const json::JsonValue*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, above] = pending.back();
        pending.pop_back();
        const json::JsonArray* array = node->as_array();
        const json::JsonObject* object = node->as_object();
        if (array == nullptr && object == nullptr) continue;
        if (above == json::max_json_nesting) {
            return json::Failure(json::ReadError{"recursion limit exceeded"});
        }
        if (array != nullptr) {
            for (const json::JsonValue& item : *array) pending.emplace_back(&item, above + 1);
        } else {
            for (const json::JsonMember& member : *object) pending.emplace_back(&member.value, above + 1);
        }
    }
    return {};
}

}  // namespace rerazuder::core
