#pragma once

// The row-level security part of the catalog: the tables under row-level
// security, the row policies and the column masks of all tables.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/security/column_mask.h"
#include "core/src/security/row_policy.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct SecurityCatalog {
    std::vector<std::string> rls_tables{};
    std::vector<RowPolicy> policies{};
    // Applied in this order.
    std::vector<ColumnMask> masks{};

    friend bool operator==(const SecurityCatalog&, const SecurityCatalog&) = default;

    // Fails where a policy has no tree form.
    Result<platform::json::JsonValue> to_json_value() const;
};

// Written {"rls_tables":[..],"policies":[..],"masks":[..]}, all three always.
const RecordForms<SecurityCatalog>& record_forms(const SecurityCatalog*);

// Every field defaults to an empty list; {} is the empty catalog.
platform::json::ReadResult<SecurityCatalog> read_security_catalog(platform::json::Node node);

// The same from JSON text (the security text of a log record): the reader's
// nesting limit, repeated keys refused, messages ending " at line L column C".
platform::json::ReadResult<SecurityCatalog> read_security_catalog_text(std::string_view text);

}  // namespace rerazuder::core
