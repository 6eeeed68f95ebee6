#pragma once

// The module functions: migrate, and the three key encoders that give the
// exact key texts the kit stores.

#include <vector>

#include "kit-core/include/schema/key_encoding.h"
#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(module, migrate, Static, ("db", "migrations_json"), "");
KITPY_METHOD(module, encode_pk, Static, ("components_json"), "");
KITPY_METHOD(module, encode_unique_key, Static, ("version", "constraint", "components_json"), "");
KITPY_METHOD(module, encode_row_guard_key, Static, ("table", "components_json"), "");

// A JSON array of {"int": n}, {"text": s} or {"null": _} objects.
tl::expected<std::vector<kit::KeyComponent>, PyErr> parse_key_components(std::string_view components_json);

}  // namespace rerazuder::kitpy
