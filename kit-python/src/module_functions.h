#pragma once

// The module functions: migrate, and the three key encoders that give the
// exact key texts the kit stores.

#include <vector>

#include "kit-core/include/schema/key_encoding.h"
#include "kit-python/src/arguments.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* module_migrate[] = {"db", "migrations_json"};
inline constexpr const char* encode_pk[] = {"components_json"};
inline constexpr const char* encode_unique_key[] = {"version", "constraint", "components_json"};
inline constexpr const char* encode_row_guard_key[] = {"table", "components_json"};
}  // namespace parameters

inline constexpr FunctionDescription kModuleMigrate{nullptr, "migrate", parameters::module_migrate, 2};
inline constexpr FunctionDescription kEncodePk{nullptr, "encode_pk", parameters::encode_pk, 1};
inline constexpr FunctionDescription kEncodeUniqueKey{nullptr, "encode_unique_key", parameters::encode_unique_key, 3};
inline constexpr FunctionDescription kEncodeRowGuardKey{nullptr, "encode_row_guard_key",
                                                        parameters::encode_row_guard_key, 2};

Outcome module_migrate(const Arguments& args);
Outcome module_encode_pk(const Arguments& args);
Outcome module_encode_unique_key(const Arguments& args);
Outcome module_encode_row_guard_key(const Arguments& args);

// A JSON array of {"int": n}, {"text": s} or {"null": _} objects.
tl::expected<std::vector<kit::KeyComponent>, PyErr> parse_key_components(std::string_view components_json);

}  // namespace rerazuder::kitpy
