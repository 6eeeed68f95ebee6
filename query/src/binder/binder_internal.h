#pragma once

// The binder's state while it walks one statement: scopes of names, the
// statement's CTEs, reference ids, limits. Internal to binder/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/binder/function_lookup.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/parser/ast.h"
#include "query/src/plan/ir.h"
#include "query/src/functions/table_functions.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::binder {

inline constexpr std::size_t kMaxColumns = 2000;
inline constexpr std::size_t kMaxCallArguments = 126;
inline constexpr std::size_t kMaxCompoundTerms = 500;
inline constexpr std::size_t kMaxFromRelations = 64;
inline constexpr std::size_t kMaxExpressionDepth = 900;

inline tl::unexpected<QueryError> engine_error(std::string text) {
    return fail(QueryError::query_engine(std::move(text)));
}
tl::unexpected<QueryError> not_supported(std::string_view what);
tl::unexpected<QueryError> limit_exceeded(std::string_view what, std::size_t limit);

// One FROM reference as names see it.
struct ScopeRef {
    std::uint32_t id = 0;
    std::string label;
    std::vector<plan::Field> columns;
    std::vector<bool> hidden;  // USING's right-hand columns: not in *
    // A FULL join's USING column names the value of either side: the other
    // side's (ref id, column) for the visible one.
    std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> merged;
};


struct Scope {
    std::vector<ScopeRef> refs;
    Scope* parent = nullptr;
    bool correlated = false;  // a name resolved in an enclosing scope
    // Named windows of the block.
    const std::vector<sql::NamedWindow>* windows = nullptr;
};

// The value an unqualified USING column names: the column itself, or for a
// FULL join the first non-NULL of both sides.
QueryResult<plan::Expr> using_column_value(const ScopeRef& ref, std::size_t column, const Scope& scope);

// Where an expression stands, for what it may hold.
struct Place {
    bool aggregates = false;
    bool windows = false;
    const char* clause = "expression";
};

class Binder {
public:
    explicit Binder(const SessionCatalog& catalog, std::vector<plan::DataType>* parameters = nullptr)
        : catalog_(catalog), parameters_(parameters) {}

    QueryResult<plan::Query> statement(const sql::Query& query);
    plan::Volatility volatility() const { return volatility_; }

    // Queries
    QueryResult<plan::Query> query(const sql::Query& query, Scope* outer);
    // UNION [ALL] BY NAME as the positional UNION of both sides projected
    // onto one list of names.
    QueryResult<plan::QueryBody> union_by_name(const sql::SetOperation& operation, Scope* outer);
    QueryResult<plan::QueryBody> body(const sql::SetExpr& body, Scope* outer, const sql::Query* order_owner,
                                      std::vector<plan::SortKey>* order_out);
    QueryResult<plan::Select> select(const sql::Select& select, Scope* outer, const sql::Query* order_owner,
                                     std::vector<plan::SortKey>* order_out);

    // Expressions
    QueryResult<plan::Expr> expr(const sql::Expr& e, Scope& scope, const Place& place);
    QueryResult<plan::Expr> condition(const sql::Expr& e, Scope& scope, const Place& place);

private:
    friend struct ExprBinder;

    QueryResult<plan::FromItem> from_item(const sql::TableWithJoins& item, plan::Select& out, Scope& scope,
                                          Scope* outer);
    QueryResult<plan::FromItem> factor(const sql::TableFactor& factor, plan::Select& out, Scope& scope,
                                       Scope* outer);
    // A table-function call in FROM: checked and evaluated now (its faults
    // are planning errors), read as a batch relation.
    // A table function's arguments, bound in the scope of the references
    // before it, each with its type and, for a literal, its value.
    QueryResult<std::vector<functions::TableArgument>> table_arguments(const sql::TableRef& call, Scope& scope);
    QueryResult<void> scored_function(const sql::TableRef& call, const functions::FunctionRow& row, plan::Select& out,
                                      Scope& scope);
    QueryResult<void> table_function(const sql::TableRef& call, functions::TableFunction function,
                                     plan::Select& out, Scope& scope);
    QueryResult<void> add_ref(plan::RelationRef ref, const std::optional<sql::TableAlias>& alias,
                              plan::Select& out, Scope& scope);
    QueryResult<plan::Select> distinct_on(const sql::Select& sel, plan::Select inner,
                                          std::vector<plan::SortKey>& keys, Scope& scope);
    QueryResult<plan::Expr> expr_node(const sql::Expr& e, Scope& scope, const Place& place);
    QueryResult<plan::Expr> binary_chain(const sql::BinaryOp& top, Scope& scope, const Place& place);
    QueryResult<plan::Expr> column(const std::vector<sql::Ident>& parts, Scope& scope);
    QueryResult<plan::Expr> call(const sql::Function& f, Scope& scope, const Place& place);
    QueryResult<plan::Expr> subquery(const sql::Query& q, plan::SubqueryKind kind, Scope& scope);
    QueryResult<plan::Window> window(const sql::WindowSpec& spec, Scope& scope, const Place& place);
    QueryResult<std::vector<plan::SortKey>> sort_keys(const std::vector<sql::OrderByExpr>& keys, Scope& scope,
                                                      const Place& place);

    const SessionCatalog& catalog_;
    // Declared types of a prepared statement's parameters (Null: inferred);
    // null when placeholders are refused.
    std::vector<plan::DataType>* parameters_ = nullptr;
    std::uint32_t next_ref_ = 0;
    plan::Volatility volatility_ = plan::Volatility::Immutable;
    std::vector<plan::CteDef> ctes_;
    // Visible CTE names, innermost last: (name, index into ctes_).
    std::vector<std::pair<std::string, std::uint32_t>> cte_scope_;
    std::size_t compound_terms_ = 0;
    // Levels of expression being bound, across nested subqueries.
    std::size_t expr_depth_ = 0;
};

// Type coercions shared by expression and query binding.
// `e` converted to `type`: literals at bind time (or the bind fails with
// "cannot convert {literal} to {type}"), anything else through a Cast.
QueryResult<plan::Expr> coerce(plan::Expr e, const plan::DataType& type);
// A literal converted to `type`, keeping its parameter number.
plan::Expr retyped_literal(const plan::Expr& literal, plan::Value value, const plan::DataType& type);
// Operands of a comparison brought to one type; `what` names the operator.
QueryResult<void> unify(plan::Expr& a, plan::Expr& b, std::string_view what);
// Several expressions brought to their common type.
QueryResult<plan::DataType> unify_all(std::vector<plan::Expr*> exprs, std::string_view what);

// A query's result column `index` converted to `type` (every branch of a
// set operation, every VALUES row).
QueryResult<void> coerce_output(plan::Query& query, std::size_t index, const plan::DataType& type);
// `operand` and the one column of `query` brought to one type (IN).
QueryResult<void> unify_with_output(plan::Expr& operand, plan::Query& query, std::string_view what);

// Result-name text of an expression as the user wrote it: our printer with
// function names in lower case.
std::string expression_name(const sql::Expr& e);

// Structural equality (GROUP BY matching).
bool same_expr(const plan::Expr& a, const plan::Expr& b);

// Conjunct placement and classification over one bound block (and the
// blocks nested in it); projection of every catalog reference.
void place_conjuncts(plan::Query& query);
// Fails when a statement reads an engine column whose type has no SQLite form.
QueryResult<void> compute_projections(plan::Query& query);
// Whether an uncorrelated block of several references reads its own catalog
// relations in place (SQLite joins the vtabs, looking the inner sides up by
// the join's equalities, each relation read once per execution through the
// scan memo) rather than copied into MATERIALIZED blocks: when every join is
// inner, no relation is read twice, and every relation is one the memo
// replays.
bool joins_in_place(const plan::Select& s);

}  // namespace rerazuder::query::binder
