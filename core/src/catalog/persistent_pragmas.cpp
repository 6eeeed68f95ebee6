#include "core/src/catalog/persistent_pragmas.h"

#include <utility>

namespace rerazuder::core {

const std::optional<std::int64_t>* persistent_pragma_field(const Catalog& catalog, std::string_view name) {
    if (name == "user_version") return &catalog.user_version;
    if (name == "application_id") return &catalog.application_id;
    return nullptr;
}

std::optional<std::int64_t>* persistent_pragma_field(Catalog& catalog, std::string_view name) {
    // The field of a catalog the caller may change.
    return const_cast<std::optional<std::int64_t>*>(persistent_pragma_field(std::as_const(catalog), name));
}

}  // namespace rerazuder::core
