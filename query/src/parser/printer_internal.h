#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/parser/ast.h"

// Shared by the printer's source files only.
namespace rerazuder::query::sql::detail {

using platform::Overloaded;

class Printer {
public:
    explicit Printer(std::string& out) : out_(out) {}

    void text(std::string_view s) { out_ += s; }

    template <class T, class F>
    void list(const std::vector<T>& items, F&& each, std::string_view separator = ", ") {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) {
                out_ += separator;
            }
            each(items[i]);
        }
    }

    // printer_expr.cpp
    void ident(const Ident& id);
    void object_name(const ObjectName& name);
    void idents(const std::vector<Ident>& ids) {
        list(ids, [&](const Ident& id) { ident(id); });
    }
    // "(a, b)"
    void parenthesized_idents(const std::vector<Ident>& ids) {
        out_ += "(";
        idents(ids);
        out_ += ")";
    }
    void object_names(const std::vector<ObjectName>& names) {
        list(names, [&](const ObjectName& n) { object_name(n); });
    }
    void literal(const Literal& lit);
    void data_type(const DataType& type);
    void expr(const Expr& e);
    void exprs(const std::vector<Expr>& es) {
        list(es, [&](const Expr& e) { expr(e); });
    }
    void function(const Function& f);
    void function_arg(const FunctionArg& arg);
    void function_args(const std::vector<FunctionArg>& args) {
        list(args, [&](const FunctionArg& a) { function_arg(a); });
    }
    // " ASC" / " DESC" and " NULLS FIRST" / " NULLS LAST" where given.
    void sort_order(const std::optional<bool>& asc, const std::optional<bool>& nulls_first);
    void order_by_expr(const OrderByExpr& o);
    void order_by_list(const std::vector<OrderByExpr>& os) {
        list(os, [&](const OrderByExpr& o) { order_by_expr(o); });
    }
    void window_spec(const WindowSpec& spec);
    void frame_bound(const FrameBound& bound);

    // printer_query.cpp
    void query(const Query& q);
    void set_expr(const SetExpr& s);
    void select(const Select& s);
    void select_item(const SelectItem& item);
    void select_items(const std::vector<SelectItem>& items) {
        list(items, [&](const SelectItem& item) { select_item(item); });
    }
    void table_with_joins(const TableWithJoins& t);
    void tables_with_joins(const std::vector<TableWithJoins>& ts) {
        list(ts, [&](const TableWithJoins& t) { table_with_joins(t); });
    }
    void table_factor(const TableFactor& t);
    void table_alias(const std::optional<TableAlias>& alias);
    void join(const Join& j);

    // printer_statement.cpp, printer_ddl.cpp
    void statement(const Statement& s);
    void assignment(const Assignment& a);
    void assignments(const std::vector<Assignment>& as) {
        list(as, [&](const Assignment& a) { assignment(a); });
    }
    // WHERE, ORDER BY, LIMIT and RETURNING, shared by UPDATE and DELETE.
    void dml_tail(const std::optional<Expr>& selection, const std::vector<OrderByExpr>& order_by,
                  const std::optional<Expr>& limit, const std::optional<std::vector<SelectItem>>& items);
    void returning(const std::optional<std::vector<SelectItem>>& items);
    void column_def(const ColumnDef& c);
    void column_option(const ColumnOption& o);
    void references(const References& r);
    void index_columns(const std::vector<IndexColumn>& columns);
    void table_constraint(const TableConstraint& c);
    void alter_table_operation(const AlterTableOperation& op);
    void alter_column_operation(const AlterColumnOperation& op);
    void transaction_modes(const std::vector<TransactionMode>& modes);
    void index_method(const Ident& method);
    // "CHECK (expr)" and its ENFORCED or NOT ENFORCED.
    void check(const Expr& e, const std::optional<bool>& enforced);
    void if_not_exists(bool on) {
        if (on) out_ += "IF NOT EXISTS ";
    }
    void if_exists(bool on) {
        if (on) out_ += "IF EXISTS ";
    }
    // " CASCADE", " RESTRICT" or nothing.
    void cascade(CascadeOption option);

private:
    std::string& out_;
};

// Prints one node with the given Printer method into a new string.
template <class T>
std::string print(void (Printer::*method)(const T&), const T& node) {
    std::string out;
    (Printer(out).*method)(node);
    return out;
}

}  // namespace rerazuder::query::sql::detail
