#pragma once

// A row policy: which rows of one table a set of subjects may see (`using`)
// and which row versions they may write (`with_check`, else `using`), for one
// statement kind or all of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/security/security_expr.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class PolicyCommand : uint8_t { All, Select, Insert, Update, Delete };

struct RowPolicy {
    std::string name{};
    std::string table{};
    PolicyCommand command = PolicyCommand::All;
    // User and role names; empty, or "public" in any letter case, means everyone.
    std::vector<std::string> subjects{};
    // False: restrictive.
    bool permissive = true;
    // JSON key "using". A policy without it admits no read.
    std::optional<SecurityExpr> using_{};
    std::optional<SecurityExpr> with_check{};

    friend bool operator==(const RowPolicy&, const RowPolicy&) = default;

    // Fails where a condition has no tree form (a decimal beyond 64 bits).
    Result<platform::json::JsonValue> to_json_value() const;
    Result<void> tree_form_fits() const;
};

// name, table and command required; subjects empty, permissive true and the
// conditions absent by default. The array form needs all seven elements.
// Written with all seven keys; an absent condition is null.
const RecordForms<RowPolicy>& record_forms(const RowPolicy*);

platform::json::ReadResult<RowPolicy> read_row_policy(platform::json::Node node);

}  // namespace rerazuder::core
