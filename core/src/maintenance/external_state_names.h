#pragma once

// The names under which external tables keep their state in `_vtab`, as
// the catalog's carried external-table records give them.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/external_table_record.h"

namespace rerazuder::core {

// Whether a directory entry's name is valid UTF-8: entries whose names are
// not are never judged.
bool is_valid_utf8_name(std::string_view name);

// The names of every external table of `catalog`.
std::set<std::string, std::less<>> external_table_names(const Catalog& catalog);

}  // namespace rerazuder::core
