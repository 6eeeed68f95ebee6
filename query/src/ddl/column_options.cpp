/*
 * Folds a parsed column's options, in the order written, into a few local values and builds the
 * engine column from them only at the end. A DEFAULT option goes through column_default_from_expr,
 * which yields a generated default for a few known calls and a constant for other expressions.
 * Each refusal returns at once, so a caller gets either a complete column or an error.
 */
#include "query/src/ddl/column_options.h"

#include <optional>
#include <string>

#include "query/src/ddl/column_types.h"
#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/sql_values.h"

namespace rerazuder::query::ddl {

namespace {

using Option = sql::ColumnOptionKind;

// The tokens are joined with single spaces, lowered and searched for a substring, so letter case
// and other words around AUTO_INCREMENT or AUTOINCREMENT do not matter.
bool names_auto_increment(const sql::ColumnOption& option) {
    std::string joined;
    for (const std::string& token : option.tokens) {
        if (!joined.empty()) joined += ' ';
        joined += token;
    }
    const std::string lowered = rewrite::ascii_lowercase(joined);
    return lowered.find("auto_increment") != std::string::npos || lowered.find("autoincrement") != std::string::npos;
}

}  // namespace

QueryResult<core::DefaultExpr> column_default_from_expr(const sql::Expr& expression) {
    if (const auto* call = expression.as<sql::Function>()) {
        const std::string name = rewrite::ascii_lowercase(sql::to_sql(call->name));
        if (name == "now" || name == "current_timestamp") return core::DefaultExpr::now();
        if (name == "uuid") return core::DefaultExpr::uuid();
        return fail(QueryError::schema("unsupported DEFAULT function: " + name));
    }
    auto value = sql_constant_to_value(expression);
    if (!value) return fail(std::move(value.error()));
    return core::DefaultExpr::static_value(std::move(*value));
}

QueryResult<core::ColumnDef> parse_column_constraints(std::uint16_t column_id, const sql::ColumnDef& column,
                                                      bool table_primary_key) {
    // A column is nullable until an option says otherwise. NULL and NOT NULL overwrite each other,
    // so the last one written wins, and a second DEFAULT likewise replaces the first.
    bool nullable = true;
    bool primary_key = table_primary_key;
    bool auto_increment = false;
    std::optional<core::DefaultExpr> default_value;
    for (const sql::ColumnOption& option : column.options) {
        switch (option.kind) {
            case Option::Null: nullable = true; break;
            case Option::NotNull: nullable = false; break;
            case Option::Default: {
                auto parsed = column_default_from_expr(*option.expr);
                if (!parsed) return fail(std::move(parsed.error()));
                default_value = std::move(*parsed);
                break;
            }
            case Option::PrimaryKey:
                primary_key = true;
                nullable = false;
                break;
            case Option::Unique:
            case Option::References:
                return fail(QueryError::schema(
                    "column UNIQUE and REFERENCES constraints are provided by RerazudER Kit, not core SQL DDL"));
            case Option::DialectSpecific:
                if (names_auto_increment(option)) {
                    auto_increment = true;
                    nullable = false;
                }
                break;
            default: break;
        }
    }
    // A column written without a type has the empty base name.
    if (!column.data_type) return fail(QueryError::schema("unsupported column type: "));
    auto type = sql_type_to_type_id(*column.data_type);
    if (!type) return fail(std::move(type.error()));

    core::ColumnDef out;
    out.id = column_id;
    out.name = column.name.value;
    out.ty = std::move(*type);
    // The key is tested first, so a key column never carries kNullable: with only a table-level
    // PRIMARY KEY, `nullable` is still true here, yet the flags become kPrimaryKey alone.
    if (primary_key) {
        out.flags.bits = core::ColumnFlags::kPrimaryKey;
    } else if (nullable) {
        out.flags.bits = core::ColumnFlags::kNullable;
    }
    // This has to follow the plain assignments above, which would overwrite the bit. `id INT
    // PRIMARY KEY AUTO_INCREMENT` ends as kPrimaryKey | kAutoIncrement.
    if (auto_increment) out.flags.bits |= core::ColumnFlags::kAutoIncrement;
    out.default_value = std::move(default_value);
    return out;
}

}  // namespace rerazuder::query::ddl
