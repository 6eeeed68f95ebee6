#include "core/src/security/auth_state.h"

#include <mutex>

#include "core/src/debug_text.h"

namespace rerazuder::core {

namespace dt = debug_text;

bool AuthStateInner::require_auth() const {
    std::shared_lock lock(require_auth_lock_);
    return require_auth_;
}

void AuthStateInner::set_require_auth(bool require_auth) {
    std::unique_lock lock(require_auth_lock_);
    require_auth_ = require_auth;
}

std::optional<Principal> AuthStateInner::principal() const {
    std::shared_lock lock(principal_lock_);
    return principal_;
}

void AuthStateInner::set_principal(std::optional<Principal> principal) {
    std::unique_lock lock(principal_lock_);
    principal_ = std::move(principal);
}

std::string AuthStateInner::debug() const {
    // One field at a time: never two of the locks at once.
    const bool require = require_auth();
    const std::optional<Principal> current = principal();
    return dt::record("AuthStateInner",
                      {{"owner_pid", std::to_string(owner_pid_)},
                       {"require_auth", require ? "true" : "false"},
                       {"principal", dt::optional(current, [](const Principal& p) { return p.debug(); })}});
}

std::string AuthState::debug() const {
    return dt::record("AuthState", {{"inner", inner ? inner->debug() : "None"}});
}

}  // namespace rerazuder::core
