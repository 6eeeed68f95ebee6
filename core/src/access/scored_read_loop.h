#pragma once

// The optimistic loop every scored read runs in: the security rules are
// copied with their version under the catalog read lock (and the principal
// resolved from the same catalog), the attempt reads on that copy with no
// catalog lock held, and the version is read again afterwards. A changed
// version throws the attempt's result away and starts over; the third
// changed attempt fails with Conflict "security policy changed during
// scored read". Any other error of an attempt ends the read at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core {

inline constexpr std::uint64_t kMaxScoredReadAttempts = 3;

// One attempt's copy of the rules.
struct SecurityRules {
    SecurityCatalog security;
    std::uint64_t version = 0;
    std::optional<Principal> principal;
    std::uint64_t attempt = 0;  // from 0

    bool row_security_on(std::string_view table) const;
    bool masked(std::string_view table) const;
};

// Runs `attempt` until it ran on rules whose version held to its end. The
// principal is resolved as resolve_read_principal does (explicit, else the
// handle's session principal; `refresh` rebuilds it from its user). The
// attempt number goes to the trace frame's `security_attempt` first.
Result<void> run_scored_read_attempts(const Database& database, const std::optional<Principal>& explicit_principal,
                                      bool refresh, const std::function<Result<void>(const SecurityRules&)>& attempt);

}  // namespace rerazuder::core
