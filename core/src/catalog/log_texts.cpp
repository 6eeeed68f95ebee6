#include "core/src/catalog/log_texts.h"

#include "core/src/catalog/ttl_policy.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

template <class T>
Result<T> prefixed(std::string_view prefix, json::ReadResult<T> read) {
    if (!read) return fail(Error::other(std::string(prefix) + read.error().message));
    return std::move(*read);
}

}  // namespace

std::string schema_to_json_text(const Schema& schema) { return to_compact_json(schema); }

Result<Schema> schema_from_json_text(std::string_view text) {
    return prefixed("schema json: ", read_schema_text(text));
}

std::string column_to_json_text(const ColumnDef& column) { return to_compact_json(column); }

Result<ColumnDef> column_from_json_text(std::string_view text) {
    return prefixed("column json: ", read_record_text(text, &read_column_def));
}

std::string ttl_policy_to_json_text(const std::optional<TtlPolicy>& policy) { return ttl_policy_json_text(policy); }

Result<std::optional<TtlPolicy>> ttl_policy_from_json_text(std::string_view text) {
    return prefixed("TTL json: ", read_ttl_policy_text(text));
}

std::string encode_materialized_view(const MaterializedViewEntry& view) { return to_json_text(view); }

Result<MaterializedViewEntry> materialized_view_from_json_text(std::string_view text) {
    return prefixed("materialized view json: ", read_materialized_view_entry_text(text));
}

std::string security_catalog_to_json_text(const SecurityCatalog& security) { return to_json_text(security); }

Result<SecurityCatalog> security_catalog_from_json_text(std::string_view text) {
    return prefixed("security catalog json: ", read_security_catalog_text(text));
}

}  // namespace rerazuder::core
