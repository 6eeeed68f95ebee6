#pragma once

// The table-level access check a database keeps: reads of the handle's
// authentication state (owning process, whether authentication is required,
// the authenticated principal) decide whether an access to a table is
// allowed.

#include <cstdint>
#include <memory>
#include <string>

#include "core/src/error.h"
#include "core/src/security/auth_state.h"
#include "core/src/permission.h"

namespace rerazuder::core {

enum class TableAccessKind : std::uint8_t { Select = 0, Insert = 1, Update = 2, Delete = 3 };

class DefaultTableAuthChecker {
public:
    // `state` must not be null.
    explicit DefaultTableAuthChecker(std::shared_ptr<AuthStateInner> state);

    // In order: ForkedProcess in a process other than the owner (before any
    // lock is taken); allowed when authentication is not required;
    // AuthRequired without a principal; allowed for an administrator;
    // allowed when a granted permission covers the access, else
    // PermissionDenied.
    Result<void> check(const std::string& table, TableAccessKind kind) const;

    // "DefaultTableAuthChecker { state: AuthStateInner { .. } }".
    std::string debug() const;

    std::shared_ptr<AuthStateInner> state;
};

}  // namespace rerazuder::core
