#pragma once

// The authentication state a database handle shares with its operations: the
// owning process, a copy of the catalog's require_auth flag and the
// authenticated principal, each field behind its own lock so that readers of
// one never wait for a writer of the other.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/src/security/principal.h"

namespace rerazuder::core {

class AuthStateInner {
public:
    AuthStateInner(uint32_t owner_pid, bool require_auth, std::optional<Principal> principal)
        : owner_pid_(owner_pid), require_auth_(require_auth), principal_(std::move(principal)) {}

    uint32_t owner_pid() const { return owner_pid_; }

    bool require_auth() const;
    void set_require_auth(bool require_auth);

    // A copy: the caller never holds the lock.
    std::optional<Principal> principal() const;
    void set_principal(std::optional<Principal> principal);

    // "AuthStateInner { owner_pid: 7, require_auth: true, principal: Some(Principal { .. }) }".
    std::string debug() const;

private:
    const uint32_t owner_pid_;
    mutable std::shared_mutex require_auth_lock_;
    bool require_auth_;
    mutable std::shared_mutex principal_lock_;
    std::optional<Principal> principal_;
};

struct AuthState {
    std::shared_ptr<AuthStateInner> inner;

    // "AuthState { inner: AuthStateInner { .. } }".
    std::string debug() const;
};

}  // namespace rerazuder::core
