#pragma once

// The family of an index name N on a table: the index named N and every
// index named N_... . CREATE INDEX makes families (a column list under one
// name) and DROP INDEX N removes the whole family, so a name created later
// that happens to start with "N_" would go with it.

#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"

namespace rerazuder::query::ddl {

// `name` is N_... for `family` N: longer, and "N_" is its beginning.
bool extends_index_family(std::string_view name, std::string_view family);

// The names of the family of `family` in the index list's order, exact name
// included; compared byte for byte.
std::vector<std::string> matching_index_names(const std::vector<core::IndexDef>& indexes, std::string_view family);

}  // namespace rerazuder::query::ddl
