#pragma once

// Catalog parts carried as JSON text inside the log's DDL records: a table
// schema, a column definition, a table's TTL policy, a materialized view and
// the security catalog. Writers give compact text with keys in field order
// (deterministic, so schemas are compared by their texts); readers accept
// one value and trailing whitespace and fail with Other under a prefix
// naming the kind: "schema json: ", "column json: ", "TTL json: ",
// "materialized view json: ", "security catalog json: ".

#include <optional>
#include <string>
#include <string_view>

#include "core/src/catalog/materialized_view.h"
#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/schema/column_def.h"
#include "core/src/schema/schema.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core {

std::string schema_to_json_text(const Schema& schema);
Result<Schema> schema_from_json_text(std::string_view text);

std::string column_to_json_text(const ColumnDef& column);
Result<ColumnDef> column_from_json_text(std::string_view text);

std::string ttl_policy_to_json_text(const std::optional<TtlPolicy>& policy);
Result<std::optional<TtlPolicy>> ttl_policy_from_json_text(std::string_view text);

std::string encode_materialized_view(const MaterializedViewEntry& view);
Result<MaterializedViewEntry> materialized_view_from_json_text(std::string_view text);

std::string security_catalog_to_json_text(const SecurityCatalog& security);
Result<SecurityCatalog> security_catalog_from_json_text(std::string_view text);

}  // namespace rerazuder::core
