#pragma once

// Finding catalog routines and views by exact name (byte for byte): the
// first entry in list order. The routine forms give the entry's position, so
// a catalog change can replace or remove it in place.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/src/catalog/catalog.h"

namespace rerazuder::core {

std::optional<std::size_t> trigger_position(const Catalog& catalog, std::string_view name);
std::optional<std::size_t> procedure_position(const Catalog& catalog, std::string_view name);
const MaterializedViewEntry* find_materialized_view(const Catalog& catalog, std::string_view name);

}  // namespace rerazuder::core
