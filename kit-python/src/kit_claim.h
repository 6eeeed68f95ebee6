#pragma once

#include <utility>

#include "kit-python/src/payloads.h"
#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// Exclusive access to a handle's kit database, for the calls that replace
// its schema. The claim takes the handle's reference out of the handle and
// holds it as the only one: no transaction, query handle or statement shares
// the database, and nothing reachable from Python can make a new share (the
// handle is empty and exclusively borrowed) until the claim puts the
// reference back.
class KitClaim {
public:
    // RuntimeError "database already closed" for a closed handle, "cannot
    // mutate the database while a SQL query handle is still running" while
    // only running query handles share the kit database, "... while a
    // transaction is open" while anything else does.
    [[nodiscard]] static tl::expected<KitClaim, PyErr> take(DatabasePayload& database);

    KitClaim(KitClaim&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), held_(std::move(other.held_)) {}
    KitClaim& operator=(KitClaim&&) = delete;
    KitClaim(const KitClaim&) = delete;
    KitClaim& operator=(const KitClaim&) = delete;
    ~KitClaim() {
        if (handle_ != nullptr) {
            *handle_ = std::move(held_);
        }
    }

    kit::KitDatabase& db() const { return *held_; }

private:
    KitClaim(SharedKitDatabase& handle, SharedKitDatabase held) : handle_(&handle), held_(std::move(held)) {}

    SharedKitDatabase* handle_;
    SharedKitDatabase held_;
};

}  // namespace rerazuder::kitpy
