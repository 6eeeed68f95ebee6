#pragma once

// The column type inside catalog records: {"kind":"decimal128","precision":38,
// "scale":10}. The engine keeps one form of TypeId; these are the names the
// record readers and writers call it by.

#include "core/src/type_id.h"
#include "platform/include/json.h"

namespace rerazuder::core {

inline platform::json::ReadResult<TypeId> deserialize_type_id(platform::json::Node node) {
    return TypeId::deserialize(node);
}

inline void serialize_type_id(const TypeId& type, platform::json::JsonWriter& out) {
    type.write_json(out);
}

}  // namespace rerazuder::core
