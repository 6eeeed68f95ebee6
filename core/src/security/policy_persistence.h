#pragma once

// Whether a row policy, once saved, can be read back: its conditions must
// not nest deeper than the JSON readers accept at the deepest place a policy
// is stored, and the values it compares with must survive the JSON form.

#include <cstddef>

#include "core/src/error.h"
#include "core/src/security/row_policy.h"

namespace rerazuder::core {

// Levels of arrays and objects open above a policy condition at the deepest
// place one is written: a catalog-snapshot body's envelope, the catalog,
// "command_log", a command record, the command, its payload, the security
// catalog, "policies" and the policy object.
inline constexpr std::size_t kPolicyConditionJsonBase = 9;

// Levels of arrays and objects a condition's JSON form opens.
std::size_t security_expr_json_depth(const SecurityExpr& expr);

// InvalidArgument naming the policy when a compared value cannot be kept in
// JSON (a non-finite float, a decimal the reader refuses) or when a condition
// would nest deeper than platform::json::max_json_nesting allows there.
Result<void> check_policy_persistable(const RowPolicy& policy);

}  // namespace rerazuder::core
