#include "query/src/router/update_assignments.h"

#include <limits>

#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/sql_values.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

const core::ColumnDef* column_named(const core::Schema& schema, std::string_view name) {
    for (const core::ColumnDef& column : schema.columns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

bool is_excluded(const std::string& word) {
    static constexpr std::string_view kWord = "excluded";
    return rewrite::ascii_lowercase(word) == kWord;
}

core::Value cell_of(const CellMap* row, std::uint16_t id) {
    if (row == nullptr) return core::Value::null();
    const auto found = row->find(id);
    return found == row->end() ? core::Value::null() : found->second;
}

}  // namespace

QueryResult<core::Value> evaluate_row_expression(const sql::Expr& expression, const core::Schema& schema,
                                                 const CellMap& row, const CellMap* excluded,
                                                 const RegisteredQuery& query) {
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    if (const auto* nested = expression.as<sql::Nested>()) {
        return evaluate_row_expression(*nested->expr, schema, row, excluded, query);
    }
    if (const auto* name = expression.as<sql::Identifier>()) {
        const core::ColumnDef* column = column_named(schema, name->value);
        if (column == nullptr) return fail(QueryError::schema("unknown column " + name->value));
        return cell_of(&row, column->id);
    }
    if (const auto* compound = expression.as<sql::CompoundIdentifier>();
        compound && compound->parts.size() == 2 && is_excluded(compound->parts[0].value)) {
        const core::ColumnDef* column = column_named(schema, compound->parts[1].value);
        if (column == nullptr) return fail(unknown_qualified_column_error(compound->parts));
        return cell_of(excluded, column->id);
    }
    if (const auto* literal = expression.as<sql::Literal>()) {
        // No column hint: only a Float64 hint changes how a number reads.
        return sql_literal_to_value(*literal, core::TypeId(core::TypeKind::Bytes));
    }
    if (const auto* unary = expression.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        auto inner = evaluate_row_expression(*unary->expr, schema, row, excluded, query);
        if (!inner) return inner;
        if (inner->kind() == core::ValueKind::Int64) {
            const std::int64_t v = inner->as_int64();
            return core::Value::int64(v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                                    : -v);
        }
        if (inner->kind() == core::ValueKind::Float64) return core::Value::float64(-inner->as_float64());
        return fail(QueryError::schema("unary minus requires a numeric expression"));
    }
    if (const auto* function = expression.as<sql::Function>()) return evaluate_value_function(*function);
    return fail(QueryError::schema("unsupported value expression: " + sql::to_sql(expression)));
}

QueryResult<void> evaluate_update_assignments(SqlSession& session, const core::Schema& schema, CellMap& row,
                                              const sql::Assignment& assignment, const CellMap* excluded,
                                              const RegisteredQuery& query) {
    session.observer.notify(kEventAssignment);
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    if (assignment.tuple) return fail(QueryError::schema("tuple assignments are not supported"));
    const sql::ObjectName& target = assignment.targets.front();
    auto name = object_name_to_table_name(target);
    if (!name) return fail(std::move(name.error()));
    const core::ColumnDef* column = column_named(schema, *name);
    if (column == nullptr) return fail(QueryError::schema("unknown column " + *name));
    auto value = evaluate_row_expression(assignment.value, schema, row, excluded, query);
    if (!value) return fail(std::move(value.error()));
    auto coerced = coerce_value_to_column(std::move(*value), column->ty);
    if (!coerced) return fail(std::move(coerced.error()));
    row[column->id] = std::move(*coerced);
    return {};
}

}  // namespace rerazuder::query
