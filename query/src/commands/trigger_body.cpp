#include "query/src/commands/trigger_body.h"

#include <limits>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/sql_values.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

using core::TriggerEvent;
using core::TriggerStep;
using core::TriggerValue;

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

// Event 15 and the query's checkpoint whenever `count` is a multiple of 256.
QueryResult<void> compile_interrupt(SqlSession& session, const RegisteredQuery& query, std::uint64_t count) {
    if ((count & 0xFF) != 0) return {};
    session.observer.notify(kEventTriggerCompile);
    return query.control->query_checkpoint();
}

const core::ColumnDef* find_schema_column(const core::Schema& schema, std::string_view name) {
    for (const core::ColumnDef& column : schema.columns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

// The one plain table a statement writes.
QueryResult<std::string> plain_table(const sql::TableWithJoins& table) {
    const auto* ref = table.relation.as<sql::TableRef>();
    if (ref == nullptr || ref->args) return fail(refusal("expected a table name"));
    return object_name_to_table_name(ref->name);
}

// A number or quoted text as a decimal of `type`'s scale, exactly: more
// fractional digits than the scale, or a value beyond 38 digits, is refused.
QueryResult<core::Value> decimal_literal(const sql::Literal& literal, const core::TypeId& type) {
    const std::string& text = literal.value;
    const auto refused = [&] {
        return fail(refusal(fmt::format("value {} cannot be stored in {}", text, type.debug())));
    };
    std::size_t at = 0;
    const bool negative = at < text.size() && (text[at] == '-' || text[at] == '+') && text[at++] == '-';
    core::Int128 scaled = 0;
    int fraction = -1;
    int digits = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        if (c < '0' || c > '9') return refused();
        if (fraction >= 0 && ++fraction > type.scale()) return refused();
        if (++digits > 38) return refused();
        scaled = scaled * 10 + (c - '0');
    }
    if (digits == 0) return refused();
    for (int i = fraction < 0 ? 0 : fraction; i < type.scale(); ++i) {
        if (++digits > 38) return refused();
        scaled *= 10;
    }
    return core::Value::decimal(negative ? -scaled : scaled);
}

// The literal read by INSERT's rules and fitted to the hint's type; a Uuid
// is read from its text and a decimal exactly at the column's scale, so the
// trigger compares and writes cells of the column's own kind.
QueryResult<core::Value> literal_value(const sql::Literal& literal, const std::optional<core::TypeId>& hint) {
    if (hint && hint->kind() == core::TypeKind::Decimal128 &&
        (literal.kind == sql::LiteralKind::Number || literal.kind == sql::LiteralKind::SingleQuoted)) {
        return decimal_literal(literal, *hint);
    }
    auto value = sql_literal_to_value(literal, hint.value_or(core::TypeId(core::TypeKind::Int64)));
    if (!value || !hint) return value;
    if (hint->kind() == core::TypeKind::Uuid && value->kind() == core::ValueKind::Bytes) {
        if (const auto uuid = core::uuid_from_text(std::span<const std::uint8_t>(value->as_bytes()))) {
            return core::Value::uuid(*uuid);
        }
    }
    return coerce_value_to_column(std::move(*value), *hint);
}

QueryResult<std::vector<TriggerStep>> compile_raise(const sql::Query& query, const TriggerTargetContext& target) {
    const auto* select = query.body->as<sql::Select>();
    if (select == nullptr) return fail(refusal("trigger SELECT body supports only simple SELECT"));
    constexpr std::string_view kOnlyRaise = "trigger SELECT body supports only SELECT RAISE(...)";
    if (select->projection.size() != 1 || !select->from.empty() || select->projection[0].alias) {
        return fail(refusal(std::string(kOnlyRaise)));
    }
    const auto* call = select->projection[0].expr.as<sql::Function>();
    if (call == nullptr) return fail(refusal(std::string(kOnlyRaise)));
    auto name = object_name_to_table_name(call->name);
    if (!name) return fail(std::move(name.error()));
    if (rewrite::ascii_lowercase(*name) != "raise") return fail(refusal(std::string(kOnlyRaise)));
    if (!call->has_parens) return fail(refusal("RAISE requires argument list"));
    if (call->args.empty()) return fail(refusal("RAISE requires an action"));
    auto action = parse_raise_action(call->args[0]);
    if (!action) return fail(std::move(action.error()));
    TriggerValue message = TriggerValue::literal_of(core::Value::null());
    if (*action != core::TriggerRaiseAction::Ignore) {
        if (call->args.size() < 2) return fail(refusal("RAISE action requires a message"));
        auto expression = positional_function_argument(call->args[1]);
        if (!expression) return fail(std::move(expression.error()));
        auto compiled = compile_trigger_value(**expression, target, core::TypeId(core::TypeKind::Bytes));
        if (!compiled) return fail(std::move(compiled.error()));
        message = std::move(*compiled);
    }
    TriggerStep step;
    step.kind = core::TriggerStepKind::Raise;
    step.action = *action;
    step.message = std::move(message);
    return std::vector<TriggerStep>{std::move(step)};
}

QueryResult<std::vector<TriggerStep>> compile_insert(SqlSession& session, const core::Database& database,
                                                     const sql::Insert& insert, const TriggerTargetContext& target,
                                                     const RegisteredQuery& query) {
    if (insert.returning || insert.on_conflict || insert.on_duplicate_key_update) {
        return fail(refusal("trigger INSERT does not support RETURNING or conflict actions"));
    }
    auto table = object_name_to_table_name(insert.table);
    if (!table) return fail(std::move(table.error()));
    auto schema = resolve_table_entry(database, *table);
    if (!schema) return fail(std::move(schema.error()));
    std::vector<const core::ColumnDef*> columns;
    if (insert.columns.empty()) {
        for (const core::ColumnDef& column : schema->columns) columns.push_back(&column);
    } else {
        for (const sql::Ident& written : insert.columns) {
            const core::ColumnDef* column = find_schema_column(*schema, written.value);
            if (column == nullptr) return fail(refusal("unknown column " + written.value));
            columns.push_back(column);
        }
    }
    static const std::vector<std::vector<sql::Expr>> kNoValues{{}};
    const std::vector<std::vector<sql::Expr>>* rows = &kNoValues;
    if (insert.source) {
        const auto* values = (*insert.source)->body->as<sql::Values>();
        if (values == nullptr) return fail(refusal("INSERT currently supports VALUES rows, not INSERT ... SELECT"));
        rows = &values->rows;
    }
    std::vector<TriggerStep> steps;
    steps.reserve(rows->size());
    std::uint64_t compiled = 0;
    for (const std::vector<sql::Expr>& row : *rows) {
        if (auto checked = compile_interrupt(session, query, compiled); !checked) return fail(std::move(checked.error()));
        if (row.size() != columns.size()) {
            return fail(refusal(fmt::format("trigger INSERT has {} values for {} columns", row.size(), columns.size())));
        }
        std::vector<core::TriggerCell> cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The row's start already checked this count.
            if (i != 0) {
                if (auto checked = compile_interrupt(session, query, compiled); !checked) {
                    return fail(std::move(checked.error()));
                }
            }
            auto value = compile_trigger_value(row[i], target, columns[i]->ty);
            if (!value) return fail(std::move(value.error()));
            cells.push_back(core::TriggerCell{.column_id = columns[i]->id, .value = std::move(*value)});
            if (compiled != std::numeric_limits<std::uint64_t>::max()) ++compiled;
        }
        steps.push_back(TriggerStep::insert(*table, std::move(cells)));
    }
    return steps;
}

QueryResult<std::vector<TriggerStep>> compile_update(const core::Database& database, const sql::Update& update,
                                                     const TriggerTargetContext& target) {
    if (update.returning || !update.from.empty()) {
        return fail(refusal("trigger UPDATE does not support RETURNING/OUTPUT/FROM"));
    }
    if (!update.table.joins.empty()) return fail(refusal("trigger UPDATE with joins is not supported"));
    auto table = plain_table(update.table);
    if (!table) return fail(std::move(table.error()));
    auto schema = resolve_table_entry(database, *table);
    if (!schema) return fail(std::move(schema.error()));
    auto pk = compile_pk_where(update.selection, *schema, target);
    if (!pk) return fail(std::move(pk.error()));
    std::vector<core::TriggerCell> cells;
    cells.reserve(update.assignments.size());
    for (const sql::Assignment& assignment : update.assignments) {
        if (assignment.tuple || assignment.targets.size() != 1) {
            return fail(refusal("trigger UPDATE tuple assignments are not supported"));
        }
        auto name = object_name_to_table_name(assignment.targets[0]);
        if (!name) return fail(std::move(name.error()));
        const core::ColumnDef* column = find_schema_column(*schema, *name);
        if (column == nullptr) return fail(refusal("unknown column " + *name));
        auto value = compile_trigger_value(assignment.value, target, column->ty);
        if (!value) return fail(std::move(value.error()));
        cells.push_back(core::TriggerCell{.column_id = column->id, .value = std::move(*value)});
    }
    return std::vector<TriggerStep>{TriggerStep::update_by_pk(*table, std::move(*pk), std::move(cells))};
}

QueryResult<std::vector<TriggerStep>> compile_delete(const core::Database& database, const sql::Delete& remove,
                                                     const TriggerTargetContext& target) {
    if (remove.from.size() != 1) return fail(refusal("DELETE supports exactly one table"));
    if (!remove.from[0].joins.empty()) return fail(refusal("joins are not supported in this statement"));
    auto table = plain_table(remove.from[0]);
    if (!table) return fail(std::move(table.error()));
    auto schema = resolve_table_entry(database, *table);
    if (!schema) return fail(std::move(schema.error()));
    auto pk = compile_pk_where(remove.selection, *schema, target);
    if (!pk) return fail(std::move(pk.error()));
    return std::vector<TriggerStep>{TriggerStep::delete_by_pk(*table, std::move(*pk))};
}

// Whether `side` names the key: `key` alone, or any qualifier and `key`.
bool names_key(const sql::Expr& side, const std::string& key) {
    if (const auto* identifier = side.as<sql::Identifier>()) return identifier->value == key;
    if (const auto* compound = side.as<sql::CompoundIdentifier>()) {
        return compound->parts.size() == 2 && compound->parts[1].value == key;
    }
    return false;
}

}  // namespace

const core::ColumnDef* find_target_column(const TriggerTargetContext& target, std::string_view name) {
    for (const core::ColumnDef& column : target.columns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

QueryResult<TriggerValue> compile_trigger_value(const sql::Expr& expression, const TriggerTargetContext& target,
                                                const std::optional<core::TypeId>& hint) {
    if (const auto* nested = expression.as<sql::Nested>()) return compile_trigger_value(*nested->expr, target, hint);
    if (const auto* compound = expression.as<sql::CompoundIdentifier>(); compound && compound->parts.size() == 2) {
        const std::string& name = compound->parts[1].value;
        const core::ColumnDef* column = find_target_column(target, name);
        if (column == nullptr) return fail(refusal("unknown trigger column " + name));
        const std::string qualifier = rewrite::ascii_lowercase(compound->parts[0].value);
        if (qualifier == "new") {
            if (target.event == TriggerEvent::Delete) return fail(refusal("DELETE triggers cannot reference NEW"));
            return TriggerValue::new_column(column->id);
        }
        if (qualifier == "old") {
            if (target.event == TriggerEvent::Insert) return fail(refusal("INSERT triggers cannot reference OLD"));
            return TriggerValue::old_column(column->id);
        }
        return fail(refusal("unsupported trigger row qualifier " + qualifier));
    }
    if (const auto* literal = expression.as<sql::Literal>()) {
        auto value = literal_value(*literal, hint);
        if (!value) return fail(std::move(value.error()));
        return TriggerValue::literal_of(std::move(*value));
    }
    if (const auto* unary = expression.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        auto operand = compile_trigger_value(*unary->expr, target, hint);
        if (!operand) return fail(std::move(operand.error()));
        if (operand->kind == core::TriggerValueKind::Literal) {
            const core::Value& value = operand->literal;
            if (value.kind() == core::ValueKind::Int64) {
                const std::int64_t n = value.as_int64();
                return TriggerValue::literal_of(core::Value::int64(
                    n == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -n));
            }
            if (value.kind() == core::ValueKind::Float64) {
                return TriggerValue::literal_of(core::Value::float64(-value.as_float64()));
            }
            if (value.kind() == core::ValueKind::Decimal) {
                return TriggerValue::literal_of(core::Value::decimal(-value.as_decimal()));
            }
        }
        return fail(refusal("trigger unary minus requires a numeric literal"));
    }
    return fail(refusal("unsupported trigger value expression " + sql::to_sql(expression)));
}

QueryResult<TriggerValue> compile_pk_where(const std::optional<sql::Expr>& selection, const core::Schema& schema,
                                           const TriggerTargetContext& target) {
    const core::ColumnDef* key = schema.primary_key_column();
    if (key == nullptr) return fail(refusal("trigger UPDATE/DELETE target needs a primary key"));
    const sql::BinaryOp* equality = selection ? selection->as<sql::BinaryOp>() : nullptr;
    if (equality == nullptr || equality->op != sql::BinaryOperator::Eq) {
        return fail(refusal("trigger UPDATE/DELETE requires WHERE pk = expr"));
    }
    const sql::Expr* value = nullptr;
    if (names_key(*equality->left, key->name)) {
        value = &*equality->right;
    } else if (names_key(*equality->right, key->name)) {
        value = &*equality->left;
    } else {
        return fail(refusal("trigger UPDATE/DELETE WHERE must compare primary key " + key->name));
    }
    return compile_trigger_value(*value, target, key->ty);
}

QueryResult<const sql::Expr*> positional_function_argument(const sql::FunctionArg& argument) {
    if (argument.name || argument.value->is<sql::Wildcard>() || argument.value->is<sql::QualifiedWildcard>()) {
        return fail(refusal("trigger function arguments must be positional expressions"));
    }
    return &*argument.value;
}

QueryResult<core::TriggerRaiseAction> parse_raise_action(const sql::FunctionArg& argument) {
    auto expression = positional_function_argument(argument);
    if (!expression) return fail(std::move(expression.error()));
    std::string text;
    if (const auto* identifier = (*expression)->as<sql::Identifier>()) {
        text = identifier->value;
    } else if (const auto* literal = (*expression)->as<sql::Literal>()) {
        auto value = literal_value(*literal, core::TypeId(core::TypeKind::Bytes));
        if (!value) return fail(std::move(value.error()));
        if (value->kind() != core::ValueKind::Bytes) return fail(refusal("RAISE action must be an identifier or string"));
        text.assign(value->as_bytes().begin(), value->as_bytes().end());
    } else {
        return fail(refusal("RAISE action must be an identifier or string"));
    }
    text = rewrite::ascii_lowercase(text);
    for (std::size_t i = 0; i < core::kTriggerRaiseActionNames.size(); ++i) {
        if (text == core::kTriggerRaiseActionNames[i]) return static_cast<core::TriggerRaiseAction>(i);
    }
    return fail(refusal("unsupported RAISE action " + text));
}

QueryResult<std::vector<TriggerStep>> compile_trigger_body(SqlSession& session, const core::Database& database,
                                                           const sql::Statement& statement,
                                                           const TriggerTargetContext& target,
                                                           const RegisteredQuery& query) {
    if (const sql::Query* select = statement.query()) return compile_raise(*select, target);
    if (const auto* insert = statement.as<sql::Insert>()) {
        return compile_insert(session, database, *insert, target, query);
    }
    if (const auto* update = statement.as<sql::Update>()) return compile_update(database, *update, target);
    if (const auto* remove = statement.as<sql::Delete>()) return compile_delete(database, *remove, target);
    return fail(refusal("unsupported trigger body statement: " + sql::to_sql(statement)));
}

}  // namespace rerazuder::query::commands
