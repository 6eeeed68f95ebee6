#pragma once

// Compiling the BEGIN ... END body of CREATE TRIGGER into the engine's
// trigger steps, and the operands of those steps and of the WHEN clause
// into trigger values (literals, NEW.column, OLD.column). Four statement
// shapes compile: SELECT RAISE(...), INSERT ... VALUES, and UPDATE and
// DELETE keyed by WHERE <primary key> = <value>. Every refusal is a Schema
// error that prints the offending SQL through the parser's printer.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/include/database.h"
#include "core/include/routines.h"
#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// The columns NEW.col and OLD.col resolve against (the trigger's table, or
// its view's declared columns) and the trigger's event.
struct TriggerTargetContext {
    std::vector<core::ColumnDef> columns;
    core::TriggerEvent event = core::TriggerEvent::Insert;
    // View columns whose CREATE VIEW list declared no type: a literal
    // compared with one keeps the kind INSERT reads it as.
    std::vector<std::uint16_t> untyped = {};
};

// Observer event sent before every 256th compiled body statement or value.
inline constexpr std::uint8_t kEventTriggerCompile = 15;

// The target column of that exact name, or null.
const core::ColumnDef* find_target_column(const TriggerTargetContext& target, std::string_view name);

// A literal (converted to `hint` when given), NEW.col, OLD.col, a unary
// minus over a numeric literal, in any parentheses.
QueryResult<core::TriggerValue> compile_trigger_value(const sql::Expr& expression,
                                                      const TriggerTargetContext& target,
                                                      const std::optional<core::TypeId>& hint);

// The value the WHERE's top-level `pk = value` (either way round) gives the
// key of `schema`.
QueryResult<core::TriggerValue> compile_pk_where(const std::optional<sql::Expr>& selection,
                                                 const core::Schema& schema, const TriggerTargetContext& target);

QueryResult<core::TriggerRaiseAction> parse_raise_action(const sql::FunctionArg& argument);

// "trigger function arguments must be positional expressions" for a named
// argument.
QueryResult<const sql::Expr*> positional_function_argument(const sql::FunctionArg& argument);

// One body statement's steps.
QueryResult<std::vector<core::TriggerStep>> compile_trigger_body(SqlSession& session, const core::Database& database,
                                                                 const sql::Statement& statement,
                                                                 const TriggerTargetContext& target,
                                                                 const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
