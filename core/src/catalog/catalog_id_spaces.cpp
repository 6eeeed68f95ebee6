#include "core/src/catalog/catalog_id_spaces.h"

#include <limits>

namespace rerazuder::core {

namespace {
constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
}

Result<void> check_table_id_available(uint64_t table_id) {
    if (table_id == kLargest) return fail(Error::invalid_argument("table id space exhausted"));
    return {};
}

Error table_id_namespace_exhausted() { return Error::full("table id namespace exhausted"); }

Result<void> check_user_id_available(uint64_t user_id) {
    if (user_id == kLargest) return fail(Error::full("user-id namespace exhausted"));
    return {};
}

Result<void> raise_security_version(Catalog& catalog) {
    if (catalog.security_version == kLargest) {
        return fail(Error::conflict("security catalog version space is exhausted"));
    }
    ++catalog.security_version;
    return {};
}

Result<uint64_t> next_catalog_version(const Catalog& catalog) {
    if (catalog.catalog_version >= kLargest - 1) return fail(Error::full("catalog version space exhausted"));
    return catalog.catalog_version + 1;
}

}  // namespace rerazuder::core
