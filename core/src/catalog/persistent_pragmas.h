#pragma once

// The SQL pragmas kept in the catalog itself, so that they survive a reopen:
// "user_version" and "application_id", matched byte for byte.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/src/catalog/catalog.h"

namespace rerazuder::core {

// The catalog field that keeps the pragma `name`, or nullptr for any other
// name (a different letter case or a trailing blank included).
std::optional<std::int64_t>* persistent_pragma_field(Catalog& catalog, std::string_view name);
const std::optional<std::int64_t>* persistent_pragma_field(const Catalog& catalog, std::string_view name);

}  // namespace rerazuder::core
