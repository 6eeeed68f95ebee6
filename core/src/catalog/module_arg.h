#pragma once

// One argument a virtual-table module was given in an external table's
// definition, with its lexical kind: an identifier, a string literal or a
// number, whose digits are kept as text. Its JSON form is adjacently tagged:
// {"kind":"number","value":"42"} (keys in either order, other keys skipped,
// the tag also as {"number":null}) or ["number","42"].

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/src/json/json_value.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

enum class ModuleArgKind : uint8_t { Ident, String, Number };

inline constexpr std::array<std::string_view, 3> kModuleArgKindNames = {"ident", "string", "number"};

struct ModuleArg {
    ModuleArgKind kind = ModuleArgKind::Ident;
    std::string text;

    friend bool operator==(const ModuleArg&, const ModuleArg&) = default;
};

// Anything but an object or an array is an invalid type expecting
// "adjacently tagged enum ModuleArg"; the content must be a string.
platform::json::ReadResult<ModuleArg> read_module_arg(platform::json::JsonValue value);

}  // namespace rerazuder::core
