#include "core/src/catalog/module_arg.h"

#include <utility>

#include "platform/src/json/enum_readers.h"
#include "platform/src/json/field_readers.h"
#include "platform/src/json/read_node.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<ModuleArg> read_module_arg(json::JsonValue value) {
    const json::Node node(value);
    auto variant = json::read_adjacent_variant(node, {"adjacently tagged enum ModuleArg"}, kModuleArgKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    auto text = json::read_string(*variant->content);
    if (!text) return json::Failure(std::move(text.error()));
    return ModuleArg{static_cast<ModuleArgKind>(variant->index), std::move(*text)};
}

}  // namespace rerazuder::core
