#include "core/src/catalog/routine_lookup.h"

namespace rerazuder::core {

std::optional<std::size_t> trigger_position(const Catalog& catalog, std::string_view name) {
    for (std::size_t i = 0; i < catalog.triggers.size(); ++i) {
        if (catalog.triggers[i].trigger.name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> procedure_position(const Catalog& catalog, std::string_view name) {
    for (std::size_t i = 0; i < catalog.procedures.size(); ++i) {
        if (catalog.procedures[i].procedure.name == name) return i;
    }
    return std::nullopt;
}

const MaterializedViewEntry* find_materialized_view(const Catalog& catalog, std::string_view name) {
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.name == name) return &view;
    }
    return nullptr;
}

}  // namespace rerazuder::core
