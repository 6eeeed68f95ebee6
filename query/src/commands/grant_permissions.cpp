#include "query/src/commands/grant_permissions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "query/src/commands/text_pieces.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::commands {

namespace {

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

}  // namespace

QueryResult<core::Permission> parse_grant_permissions(const core::Database& database, std::string_view text,
                                                      std::string_view table) {
    const std::string lowered = rewrite::ascii_lowercase(text);
    const std::string table_name(table);
    const std::size_t open = lowered.find('(');
    if (open == std::string::npos) {
        const std::string kind(rewrite::trim(lowered));
        if (kind == "all") return core::Permission::all();
        if (kind == "ddl") return core::Permission::ddl();
        if (kind == "admin") return core::Permission::admin();
        if (kind == "select") return core::Permission::select(table_name);
        if (kind == "insert") return core::Permission::insert(table_name);
        if (kind == "update") return core::Permission::update(table_name);
        if (kind == "delete") return core::Permission::delete_rows(table_name);
        return fail(refusal("unknown permission " + kind));
    }
    const std::size_t close = lowered.rfind(')');
    if (close == std::string::npos) return fail(refusal("column permission requires closing ')'"));
    if (close < open || !rewrite::trim(lowered.substr(close + 1)).empty()) {
        return fail(refusal("invalid column permission list"));
    }
    const std::string kind(rewrite::trim(std::string_view(lowered).substr(0, open)));
    auto schema = resolve_table_entry(database, table);
    if (!schema) return fail(std::move(schema.error()));
    std::vector<std::string> columns = split_quoted_list(text.substr(open + 1, close - open - 1));
    if (std::any_of(columns.begin(), columns.end(), [](const std::string& c) { return c.empty(); })) {
        return fail(refusal("column permission list cannot be empty"));
    }
    for (const std::string& column : columns) {
        const bool known = std::any_of(schema->columns.begin(), schema->columns.end(),
                                       [&](const core::ColumnDef& def) { return def.name == column; });
        if (!known) return fail(refusal("unknown grant column " + column + " on " + table_name));
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    if (kind == "select") return core::Permission::select_columns(table_name, std::move(columns));
    if (kind == "insert") return core::Permission::insert_columns(table_name, std::move(columns));
    if (kind == "update") return core::Permission::update_columns(table_name, std::move(columns));
    return fail(refusal("column grants are unsupported for " + kind));
}

}  // namespace rerazuder::query::commands
