#pragma once

#include <cstdint>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/parser/ast.h"
#include "query/src/parser/dialect.h"
#include "query/src/parser/parse_error.h"
#include "query/src/parser/token.h"

// Shared by the parser's source files only.
namespace rerazuder::query::sql::detail {

template <class T>
using Result = tl::expected<T, SqlParseError>;
using Status = tl::expected<void, SqlParseError>;

#define SQL_CONCAT_INNER(a, b) a##b
#define SQL_CONCAT(a, b) SQL_CONCAT_INNER(a, b)
// Evaluates a Result; on error returns it from the enclosing function,
// otherwise moves the value into `lhs` (a declaration or an lvalue).
#define SQL_TRY(lhs, expr) SQL_TRY_IMPL(SQL_CONCAT(sql_try_, __COUNTER__), lhs, expr)
#define SQL_TRY_IMPL(tmp, lhs, expr)                      \
    auto tmp = (expr);                                    \
    if (!tmp) return tl::unexpected(std::move(tmp.error())); \
    lhs = std::move(*tmp)
#define SQL_CHECK(expr)                                                   \
    do {                                                                  \
        auto sql_check_ = (expr);                                         \
        if (!sql_check_) return tl::unexpected(std::move(sql_check_.error())); \
    } while (0)

std::string ascii_upper(std::string_view s);

class Parser {
public:
    Parser(std::vector<Token> tokens, Location end, Dialect dialect);

    // ---- token access (parser_core.cpp)
    const Token& peek(std::size_t ahead = 0) const;
    const Token& next();
    bool at_end() const { return peek().kind == TokenKind::EndOfInput; }
    std::size_t position() const { return index_; }
    void rewind(std::size_t position) { index_ = position; }
    bool peek_keyword(std::string_view keyword, std::size_t ahead = 0) const;
    bool peek_kind(TokenKind kind, std::size_t ahead = 0) const { return peek(ahead).kind == kind; }
    bool parse_keyword(std::string_view keyword);
    bool parse_keywords(std::initializer_list<std::string_view> keywords);
    Status expect_keyword(std::string_view keyword);
    Status expect_keywords(std::initializer_list<std::string_view> keywords);
    bool consume(TokenKind kind);
    Status expect(TokenKind kind, std::string_view what);
    SqlParseError error_expected(std::string_view what) const;
    SqlParseError error_at(std::string message, const Token& token) const;
    // Splits a ">>" token so that nested ARRAY<ARRAY<INT>> closes.
    Status expect_closing_angle();

    // One or more items written with commas between them; `parse_one`
    // returns a Result.
    template <class F>
    auto parse_comma_list(F&& parse_one) -> Result<std::vector<typename std::invoke_result_t<F&>::value_type>> {
        std::vector<typename std::invoke_result_t<F&>::value_type> out;
        do {
            auto item = parse_one();
            if (!item) {
                return tl::unexpected(std::move(item.error()));
            }
            out.push_back(std::move(*item));
        } while (consume(TokenKind::Comma));
        return out;
    }
    // Consumes the first keyword of `choices` that comes next and returns
    // its value; none when no keyword matches.
    template <class T>
    std::optional<T> parse_keyword_choice(std::initializer_list<std::pair<std::string_view, T>> choices) {
        for (const auto& [keyword, value] : choices) {
            if (parse_keyword(keyword)) {
                return value;
            }
        }
        return std::nullopt;
    }
    bool parse_if_exists() { return parse_keywords({"IF", "EXISTS"}); }
    bool parse_if_not_exists() { return parse_keywords({"IF", "NOT", "EXISTS"}); }

    // ---- names (parser_core.cpp)
    Result<Ident> parse_identifier();
    Result<ObjectName> parse_object_name();
    Result<std::vector<ObjectName>> parse_object_name_list();
    Result<std::vector<Ident>> parse_parenthesized_identifiers();
    Result<std::vector<Ident>> parse_identifier_list();
    bool is_reserved_for_alias(const Token& token) const;
    Result<std::optional<Ident>> parse_optional_alias();
    Result<std::optional<TableAlias>> parse_optional_table_alias();
    Result<Literal> parse_string_literal();

    // ---- nesting (parser_core.cpp)
    class DepthGuard {
    public:
        explicit DepthGuard(Parser& parser);
        ~DepthGuard();
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        bool exceeded() const { return exceeded_; }

    private:
        Parser& parser_;
        bool exceeded_;
    };
    // Restores the tree depth counted for an operator chain on scope exit.
    class ChainGuard {
    public:
        explicit ChainGuard(Parser& parser) : parser_(parser), saved_(parser.depth_) {}
        ~ChainGuard() { parser_.depth_ = saved_; }
        ChainGuard(const ChainGuard&) = delete;
        ChainGuard& operator=(const ChainGuard&) = delete;
        // Counts one more level of the chain; false when the tree is too deep.
        bool link();

    private:
        Parser& parser_;
        std::size_t saved_;
    };
    SqlParseError depth_error() const;

    // ---- expressions (parser_expr.cpp)
    Result<Expr> parse_expr();
    Result<Expr> parse_subexpr(int precedence);
    Result<Expr> parse_prefix();
    Result<Expr> parse_infix(Expr left, int precedence);
    int next_precedence() const;
    Result<std::vector<Expr>> parse_expr_list();
    // "(expr)"
    Result<Expr> parse_parenthesized_expr();
    // The expression after `keyword` when the keyword comes next, else none.
    Result<std::optional<Expr>> parse_optional_expr_after(std::string_view keyword);
    Result<std::vector<OrderByExpr>> parse_order_by_list();
    Result<OrderByExpr> parse_order_by_expr();
    Result<Expr> parse_function_call(ObjectName name);
    Result<std::vector<FunctionArg>> parse_function_args_until_close(std::vector<OrderByExpr>* order_by,
                                                                    bool* distinct);
    Result<WindowSpec> parse_window_spec_body();
    Result<FrameBound> parse_frame_bound();
    Result<Expr> parse_case();
    Result<Expr> parse_cast(CastKind kind);
    Result<Expr> parse_special_function(const Token& word);
    Result<Expr> parse_parenthesized_prefix();
    Result<Expr> parse_compound_identifier_or_call();
    bool starts_query(std::size_t ahead = 0) const;

    // ---- data types (parser_types.cpp)
    Result<DataType> parse_data_type();

    // ---- queries (parser_query.cpp)
    Result<Query> parse_query();
    Result<SetExpr> parse_set_expr(int precedence);
    Result<SetExpr> parse_set_primary();
    Result<Select> parse_select();
    Result<Values> parse_values();
    Result<SelectItem> parse_select_item();
    Result<std::vector<SelectItem>> parse_select_items();
    Result<TableWithJoins> parse_table_with_joins();
    Result<std::vector<TableWithJoins>> parse_from_list();
    Result<TableFactor> parse_table_factor();
    Result<WindowSpec> parse_window_spec();

    // ---- statements (parser_statement.cpp, parser_dml.cpp, parser_ddl.cpp, parser_admin.cpp)
    Result<std::vector<Statement>> parse_statements();
    Result<Statement> parse_statement();
    Result<Statement> parse_insert();
    Result<Statement> parse_update();
    Result<Statement> parse_delete();
    Result<Statement> parse_truncate();
    Result<std::vector<Assignment>> parse_assignments();
    Result<std::optional<std::vector<SelectItem>>> parse_optional_returning();
    Result<Statement> parse_create();
    Result<Statement> parse_create_table(bool or_replace, bool temporary);
    Result<ColumnDef> parse_column_def();
    Result<std::optional<ColumnOption>> parse_optional_column_option();
    Result<std::optional<TableConstraint>> parse_optional_table_constraint();
    Result<References> parse_references();
    Result<std::vector<IndexColumn>> parse_index_columns();
    Result<Statement> parse_create_view(bool or_replace, bool materialized, bool temporary);
    Result<Statement> parse_create_virtual_table();
    Result<Statement> parse_create_index(bool unique);
    Result<Statement> parse_create_policy();
    Result<Statement> parse_create_trigger(bool or_replace, bool or_alter, bool temporary, bool constraint);
    Result<Statement> parse_create_user();
    Result<Statement> parse_create_role();
    Result<Statement> parse_create_procedure(bool or_replace);
    Result<Statement> parse_alter();
    Result<AlterTableOperation> parse_alter_table_operation();
    Result<Statement> parse_drop();
    Result<Statement> parse_grant(bool revoke);
    Result<Statement> parse_begin();
    Result<Statement> parse_start_transaction();
    Result<std::vector<TransactionMode>> parse_transaction_modes();
    Result<Statement> parse_commit(bool end);
    Result<Statement> parse_rollback();
    Result<Statement> parse_savepoint();
    Result<Statement> parse_release();
    Result<Statement> parse_explain();
    Result<Statement> parse_prepare();
    Result<Statement> parse_execute();
    Result<Statement> parse_deallocate();
    Result<Statement> parse_set();
    Result<Statement> parse_show();
    Result<Statement> parse_call();
    Result<Statement> parse_attach();
    Result<Statement> parse_detach();
    Result<Statement> parse_pragma();
    Result<Statement> parse_vacuum();
    Result<Statement> parse_analyze();
    Result<Statement> parse_reindex();
    Result<Statement> parse_refresh();
    Result<Statement> parse_create_schema();
    CascadeOption parse_cascade_option();
    TransactionKeyword parse_transaction_keyword();

private:
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    Token end_;
    Dialect dialect_;
    std::size_t nesting_ = 0;
    std::size_t depth_ = 0;
    // The stack address where the outermost recursion began, and whether the
    // recursion has run past kMaxParseStackBytes below it.
    std::uintptr_t stack_base_ = 0;
    // The lowest address it may reach on this thread (0: not known).
    std::uintptr_t stack_floor_ = 0;
    bool stack_exceeded_ = false;
    // The nesting at which the stack budget ran out.
    std::size_t stack_exceeded_at_ = 0;
};

#define SQL_ENTER()                          \
    Parser::DepthGuard sql_depth_guard_(*this); \
    if (sql_depth_guard_.exceeded()) return tl::unexpected(depth_error())

}  // namespace rerazuder::query::sql::detail
