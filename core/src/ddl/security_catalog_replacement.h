#pragma once

// Replacing the whole row-security catalog (the tables under row-level
// security, the row policies and the column masks) in one change: what the
// SQL layer's ALTER TABLE ... ROW LEVEL SECURITY, CREATE/DROP POLICY and
// CREATE/DROP MASK statements compute and hand over whole.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core {

// The security version a caller read its copy of the security catalog at,
// and the name of its change for the refusal.
struct ExpectedSecurityVersion {
    std::uint64_t version = 0;
    std::string change;
};

// Issues SetSecurityCatalog in the DDL frame with the `admin` permission,
// judged for `principal` when given, else for the handle's session. Before
// an epoch is reserved: the new security catalog validated against the
// current tables and columns (with `expected`, first Conflict "security
// policy changed during {change}" when another change moved the security
// version since the caller's copy, judged under the DDL frame's lock;
// NotFound "RLS table {} not found", "policy
// table {} not found", "mask column {} on {} not found"; InvalidArgument
// "duplicate policy {} on {}", "duplicate mask {} on {}", "mask {} requires a
// string/bytes column") and its log text checked to read back (Other
// "security catalog json: {}"). One equal to the current security catalog
// changes nothing: epoch 0, nothing written. Otherwise the command is
// recorded on a copy and published with the security catalog's text logged
// before the catalog snapshot. Returns the change's epoch.
Result<std::uint64_t> set_security_policy(const Database& database, SecurityCatalog security,
                                          const std::optional<Principal>& principal = std::nullopt,
                                          const DurableWriteHook& hook = {},
                                          const std::optional<ExpectedSecurityVersion>& expected = std::nullopt);

}  // namespace rerazuder::core
