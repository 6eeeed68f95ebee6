#include "kit-python/src/kit_claim.h"

namespace rerazuder::kitpy {

tl::expected<KitClaim, PyErr> KitClaim::take(SharedKitDatabase& handle) {
    if (!handle) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "database already closed"));
    }
    // Holders only grow by copying a held reference; with the handle's the
    // only one, and taken out below, none can appear while the claim lasts.
    if (handle.use_count() != 1) {
        return tl::unexpected(
            deferred_exception(PyExc_RuntimeError, "cannot mutate the database while a transaction is open"));
    }
    SharedKitDatabase held = std::move(handle);
    return KitClaim(handle, std::move(held));
}

}  // namespace rerazuder::kitpy
