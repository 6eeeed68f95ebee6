/*
 * Provides two families of recursive templates over the IR. visit_query, visit_body,
 * visit_select_exprs and visit_expr hand expressions to a callback that can prune the walk, while
 * visit_selects and the detail helpers hand out Select blocks. Both take CTEs first, then the
 * body, then the query's ORDER BY, and both enter a nested query from the expression or ref that
 * holds it. The callback is passed down as an lvalue, so a single callable sees the whole walk and
 * may gather state. On a mutable query it may edit what it is given, and the walk continues into
 * the edited node.
 */
#pragma once

// Walkers over the IR: every expression of a query, pre-order, nested
// queries (subqueries, derived tables, CTEs) included; and every block.

#include "query/src/plan/ir.h"

namespace rerazuder::query::plan {

// Declared ahead because the walk is mutually recursive: an expression can hold a query, which
// again holds expressions.
template <class Q, class F>
void visit_query(Q& query, F&& f);

// Calls f(expr) for `expr` and every expression below it. f returns false to
// skip the children of the expression it was given. E is Expr or const Expr.
template <class E, class F>
void visit_expr(E& expr, F&& f) {
    // f runs before the node is inspected, so if it replaces the node, the children walked are
    // those of the replacement. Returning false prunes this subtree only; siblings and the rest of
    // the query are still visited.
    if (!f(expr)) return;
    auto sub = [&](auto& e) { visit_expr(e, f); };
    auto keys = [&](auto& ks) {
        for (auto& k : ks) sub(k.expr);
    };
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            // Alternatives not named in this chain are treated as leaves. There is no final else,
            // so a new node type with children compiles without a branch but its children are
            // skipped; it needs one here and in the mutable selects_of_expr.
            if constexpr (std::is_same_v<T, Unary>) {
                sub(*n.operand);
            } else if constexpr (std::is_same_v<T, Binary>) {
                sub(*n.left);
                sub(*n.right);
            } else if constexpr (std::is_same_v<T, IsNull> || std::is_same_v<T, IsBool> || std::is_same_v<T, Cast>) {
                sub(*n.operand);
            } else if constexpr (std::is_same_v<T, InList>) {
                sub(*n.operand);
                for (auto& e : n.list) sub(e);
            } else if constexpr (std::is_same_v<T, Between>) {
                sub(*n.operand);
                sub(*n.low);
                sub(*n.high);
            } else if constexpr (std::is_same_v<T, Like>) {
                sub(*n.operand);
                sub(*n.pattern);
                if (n.escape) sub(**n.escape);
            } else if constexpr (std::is_same_v<T, Case>) {
                if (n.operand) sub(**n.operand);
                for (auto& w : n.whens) {
                    sub(w.condition);
                    sub(w.result);
                }
                if (n.otherwise) sub(**n.otherwise);
            } else if constexpr (std::is_same_v<T, Call>) {
                // Arguments come first, then filter, ORDER BY and window, which a callback that
                // relies on visiting order will notice.
                for (auto& a : n.args) sub(a);
                if (n.filter) sub(**n.filter);
                keys(n.order_by);
                if (n.over) {
                    for (auto& p : (*n.over)->partition_by) sub(p);
                    keys((*n.over)->order_by);
                }
            } else if constexpr (std::is_same_v<T, Subquery>) {
                if (n.operand) sub(**n.operand);
                // Expressions of the inner query reach the same f. A callback meant for one block
                // only has to return false at the Subquery, which also skips its operand.
                visit_query(*n.query, f);
            }
        },
        expr.node);
}

// Calls g(select) for every block of the query, nested ones included.
template <class G>
void visit_selects(const Query& query, G&& g);
// The mutable overload gives g a Select it may change; the const one above gives it a const
// Select.
template <class G>
void visit_selects(Query& query, G&& g);

namespace detail {

template <class Q, class G>
void selects_of_body(Q& body, G&& g);

// Reuses visit_expr to find subqueries and switches to the block walk at each one.
template <class G>
void selects_of_expr(const Expr& expr, G&& g) {
    visit_expr(expr, [&](const Expr& e) {
        if (const auto* s = e.as<Subquery>()) {
            if (s->operand) selects_of_expr(**s->operand, g);
            visit_selects(*s->query, g);
            // visit_expr must not descend here: the operand and query were just walked, and going
            // in again would report blocks nested deeper a second time.
            return false;
        }
        return true;
    });
}

// Spells out the descent that the const overload gets from visit_expr. The two must reach the same
// children, or g would see different blocks depending on whether the query is const.
template <class G>
void selects_of_expr(Expr& expr, G&& g) {
    // Subqueries are the only place a block hides in an expression.
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Subquery>) {
                if (n.operand) selects_of_expr(**n.operand, g);
                visit_selects(*n.query, g);
            } else if constexpr (std::is_same_v<T, Unary>) {
                selects_of_expr(*n.operand, g);
            } else if constexpr (std::is_same_v<T, Binary>) {
                selects_of_expr(*n.left, g);
                selects_of_expr(*n.right, g);
            } else if constexpr (std::is_same_v<T, IsNull> || std::is_same_v<T, IsBool> || std::is_same_v<T, Cast>) {
                selects_of_expr(*n.operand, g);
            } else if constexpr (std::is_same_v<T, InList>) {
                selects_of_expr(*n.operand, g);
                for (auto& e : n.list) selects_of_expr(e, g);
            } else if constexpr (std::is_same_v<T, Between>) {
                selects_of_expr(*n.operand, g);
                selects_of_expr(*n.low, g);
                selects_of_expr(*n.high, g);
            } else if constexpr (std::is_same_v<T, Like>) {
                selects_of_expr(*n.operand, g);
                selects_of_expr(*n.pattern, g);
                if (n.escape) selects_of_expr(**n.escape, g);
            } else if constexpr (std::is_same_v<T, Case>) {
                if (n.operand) selects_of_expr(**n.operand, g);
                for (auto& w : n.whens) {
                    selects_of_expr(w.condition, g);
                    selects_of_expr(w.result, g);
                }
                if (n.otherwise) selects_of_expr(**n.otherwise, g);
            } else if constexpr (std::is_same_v<T, Call>) {
                for (auto& a : n.args) selects_of_expr(a, g);
                if (n.filter) selects_of_expr(**n.filter, g);
                for (auto& k : n.order_by) selects_of_expr(k.expr, g);
                if (n.over) {
                    for (auto& p : (*n.over)->partition_by) selects_of_expr(p, g);
                    for (auto& k : (*n.over)->order_by) selects_of_expr(k.expr, g);
                }
            }
        },
        expr.node);
}

// A leaf needs no work, being only an index into the block's refs; derived tables are reached
// through those refs in selects_in_select.
template <class FromT, class G>
void selects_of_from(FromT& item, G&& g) {
    if (auto* join = std::get_if<JoinNode>(&item.node)) {
        selects_of_from(*join->left, g);
        selects_of_from(*join->right, g);
        if (join->on) selects_of_expr(*join->on, g);
    }
}

template <class SelectT, class G>
void selects_in_select(SelectT& s, G&& g) {
    // Walking refs rather than the FROM tree reaches each derived table once, wherever it stands
    // in the joins. Of a ref, only its derived query is followed.
    for (auto& ref : s.refs) {
        if (ref.derived) visit_selects(**ref.derived, g);
    }
    if (s.from) selects_of_from(*s.from, g);
    for (auto& c : s.columns) selects_of_expr(c.expr, g);
    if (s.where) selects_of_expr(*s.where, g);
    for (auto& e : s.group_by) selects_of_expr(e, g);
    if (s.having) selects_of_expr(*s.having, g);
}

template <class Q, class G>
void selects_of_body(Q& body, G&& g) {
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Select>) {
                // The block itself comes before the blocks nested in it, so an outer Select is
                // seen before its derived tables and subqueries, and any change g makes is in
                // place when those are looked up.
                g(n);
                selects_in_select(n, g);
            } else if constexpr (std::is_same_v<T, SetOperation>) {
                selects_of_body(*n.left, g);
                selects_of_body(*n.right, g);
            } else if constexpr (std::is_same_v<T, ValuesBody>) {
                for (auto& row : n.rows)
                    for (auto& e : row) selects_of_expr(e, g);
            } else {
                // What remains is a boxed query, which may have CTEs and an ORDER BY of its own,
                // so it goes back through the full walk.
                visit_selects(*n, g);
            }
        },
        body.node);
}

}  // namespace detail

// Blocks of CTEs are reported before the body that may refer to them. ORDER BY comes last and
// matters only for subqueries inside its keys.
template <class G>
void visit_selects(const Query& query, G&& g) {
    for (const auto& cte : query.ctes) visit_selects(*cte.query, g);
    detail::selects_of_body(query.body, g);
    for (const auto& k : query.order_by) detail::selects_of_expr(k.expr, g);
}

template <class G>
void visit_selects(Query& query, G&& g) {
    for (auto& cte : query.ctes) visit_selects(*cte.query, g);
    detail::selects_of_body(query.body, g);
    for (auto& k : query.order_by) detail::selects_of_expr(k.expr, g);
}

// Every expression root of one block; subqueries' blocks are reached by
// visit_expr, derived tables' here.
template <class S, class F>
void visit_select_exprs(S& s, F&& f) {
    // A derived table is walked as a whole query before this block's own expressions, so f sees
    // its contents first.
    for (auto& ref : s.refs) {
        if (ref.derived) visit_query(**ref.derived, f);
    }
    // The lambda receives itself as an argument because it cannot name itself while its type is
    // being deduced. The written void return type is needed too, since the recursive calls come
    // before a return type could be deduced.
    auto from = [&](auto&& self, auto& item) -> void {
        if (auto* join = std::get_if<JoinNode>(&item.node)) {
            self(self, *join->left);
            self(self, *join->right);
            if (join->on) visit_expr(*join->on, f);
        }
    };
    if (s.from) from(from, *s.from);
    // f is called afresh for each root, so false from one column or condition does not stop the
    // next.
    for (auto& c : s.columns) visit_expr(c.expr, f);
    if (s.where) visit_expr(*s.where, f);
    for (auto& e : s.group_by) visit_expr(e, f);
    if (s.having) visit_expr(*s.having, f);
}

// Both sides of a set operation are walked left to right, so A UNION B gives all of A's
// expressions before B's.
template <class B, class F>
void visit_body(B& body, F&& f) {
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Select>) {
                visit_select_exprs(n, f);
            } else if constexpr (std::is_same_v<T, SetOperation>) {
                visit_body(*n.left, f);
                visit_body(*n.right, f);
            } else if constexpr (std::is_same_v<T, ValuesBody>) {
                for (auto& row : n.rows)
                    for (auto& e : row) visit_expr(e, f);
            } else {
                visit_query(*n, f);
            }
        },
        body.node);
}

// Every expression of the query, each once, nested queries included. Q is
// Query or const Query.
template <class Q, class F>
void visit_query(Q& query, F&& f) {
    // CTE queries are walked where they are defined, not where they are scanned, so a CTE scanned
    // twice still has its expressions visited once.
    for (auto& cte : query.ctes) visit_query(*cte.query, f);
    visit_body(query.body, f);
    for (auto& k : query.order_by) visit_expr(k.expr, f);
}

}  // namespace rerazuder::query::plan
