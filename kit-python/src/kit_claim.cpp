#include "kit-python/src/kit_claim.h"

#include "kit-python/src/sql_query_handle.h"

namespace rerazuder::kitpy {

tl::expected<KitClaim, PyErr> KitClaim::take(DatabasePayload& database) {
    SharedKitDatabase& handle = database.kit;
    if (!handle) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "database already closed"));
    }
    // A handle whose statement ended holds nothing, asked about or not.
    if (handle.use_count() != 1) release_ended_query_handles(database);
    // Holders only grow by copying a held reference; with the handle's the
    // only one, and taken out below, none can appear while the claim lasts.
    const long others = handle.use_count() - 1;
    if (others != 0) {
        const bool handles_only = database.query_handles.use_count() - 1 == others;
        return tl::unexpected(deferred_exception(
            PyExc_RuntimeError, handles_only ? "cannot mutate the database while a SQL query handle is still running"
                                             : "cannot mutate the database while a transaction is open"));
    }
    SharedKitDatabase held = std::move(handle);
    return KitClaim(handle, std::move(held));
}

}  // namespace rerazuder::kitpy
