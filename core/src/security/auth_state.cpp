#include "core/src/security/auth_state.h"

#include <atomic>
#include <mutex>

#include "core/src/debug_text.h"

namespace rerazuder::core {

namespace dt = debug_text;

namespace {

// The flag is read on every staged row and set by a few commands: it is
// read and written atomically, the reader taking no lock, while a writer
// still takes the flag's lock against another writer.
std::atomic_ref<bool> flag(const bool& require_auth) { return std::atomic_ref<bool>(const_cast<bool&>(require_auth)); }

}  // namespace

bool AuthStateInner::require_auth() const { return flag(require_auth_).load(std::memory_order_acquire); }

void AuthStateInner::set_require_auth(bool require_auth) {
    std::unique_lock lock(require_auth_lock_);
    flag(require_auth_).store(require_auth, std::memory_order_release);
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
