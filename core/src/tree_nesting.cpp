#include "core/src/tree_nesting.h"

#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadStatus check_tree_nesting(const json::JsonValue& value) {
    if (json::nesting_depth(value, json::max_json_nesting) > json::max_json_nesting) {
        return json::Failure(json::ReadError{"recursion limit exceeded"});
    }
    return {};
}

}  // namespace rerazuder::core
