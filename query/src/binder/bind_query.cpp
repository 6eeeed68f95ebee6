// Query binding: WITH, set operations, VALUES, SELECT blocks and their FROM
// trees, GROUP BY, HAVING, ORDER BY and LIMIT.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "query/src/binder/literal_inspection.h"
#include "query/src/binder/binder.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/binder/type_rules.h"
#include "query/src/parser/printer.h"
#include "query/src/plan/walk.h"

namespace rerazuder::query::binder {

using plan::DataType;
using plan::Expr;
using plan::TypeCode;

namespace {

// An exact match with the stored spelling wins for quoted and unquoted identifiers alike; only an
// unquoted one may also match by its ASCII lower-case fold. With a stored name id, unquoted ID
// matches and quoted "ID" does not. A stored Id is reached only by writing Id exactly, since the
// fold id differs from it.
bool name_matches(const std::string& stored, const sql::Ident& id) {
    if (stored == id.value) return true;
    return id.quote == 0 && stored == ascii_lower(id.value);
}

// Derives a body's column names and types without keeping a schema beside the body. A set
// operation answers with its left side, so the left names win, and its types speak for both sides
// only once Binder::body has coerced them to agree. A VALUES body must have at least one row here,
// which Binder::body checks before it hands one out.
std::vector<plan::Field> body_fields(const plan::QueryBody& body) {
    return std::visit(
        [](const auto& n) -> std::vector<plan::Field> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, plan::Select>) {
                std::vector<plan::Field> out;
                for (const auto& c : n.columns) out.push_back(plan::Field{c.name, c.expr.type, true});
                return out;
            } else if constexpr (std::is_same_v<T, plan::SetOperation>) {
                return body_fields(*n.left);
            } else if constexpr (std::is_same_v<T, plan::ValuesBody>) {
                std::vector<plan::Field> out;
                // Columns of VALUES have no names of their own, so they are numbered from 1: a
                // two-column list yields column1 and column2. The first row's types stand for the
                // whole column because Binder::body runs unify_all over each column first.
                for (std::size_t i = 0; i < n.rows[0].size(); ++i) {
                    out.push_back(plan::Field{fmt::format("column{}", i + 1), n.rows[0][i].type, true});
                }
                return out;
            } else {
                return n->output.fields();
            }
        },
        body.node);
}

// Casts one output column to the given type in every place that produces it. A set operation
// recurses into both sides, VALUES visits each row, and a nested query goes through coerce_output
// so that its schema changes too. The work is done in place and stops at the first error, possibly
// after some branches have changed, so a caller must drop the body on failure.
QueryResult<void> coerce_body(plan::QueryBody& body, std::size_t index, const DataType& type) {
    return std::visit(
        [&](auto& n) -> QueryResult<void> {
            using T = std::decay_t<decltype(n)>;
            auto one = [&](Expr& e) -> QueryResult<void> {
                // An expression that already has the type is left as it is, so repeated coercion
                // adds no further layers.
                if (e.type == type) return {};
                auto c = coerce(std::move(e), type);
                if (!c) return tl::unexpected(c.error());
                e = std::move(*c);
                return {};
            };
            if constexpr (std::is_same_v<T, plan::Select>) {
                return one(n.columns[index].expr);
            } else if constexpr (std::is_same_v<T, plan::SetOperation>) {
                auto l = coerce_body(*n.left, index, type);
                if (!l) return l;
                return coerce_body(*n.right, index, type);
            } else if constexpr (std::is_same_v<T, plan::ValuesBody>) {
                for (auto& row : n.rows) {
                    auto r = one(row[index]);
                    if (!r) return r;
                }
                return {};
            } else {
                return coerce_output(*n, index, type);
            }
        },
        body.node);
}

// Recognises a number, or a single minus applied directly to one, and returns nullopt for anything
// else: 3 gives 3, -3 gives -3, and 1 + 2 gives nothing. Callers rely on nullopt to mean "not a
// position or count", so ORDER BY and GROUP BY then go on to treat the term as a name or
// expression.
std::optional<std::int64_t> integer_literal(const sql::Expr& e) {
    bool negative = false;
    const sql::Expr* inner = &e;
    if (const auto* u = e.as<sql::UnaryOp>(); u && u->op == sql::UnaryOperator::Minus) {
        negative = true;
        inner = &*u->expr;
    }
    const auto* lit = inner->as<sql::Literal>();
    if (!lit || lit->kind != sql::LiteralKind::Number) return std::nullopt;
    // Noted before the conversion, so a number that turns out not to be an int64 is recorded as
    // well: its value has already influenced how the query is bound.
    note_literal_inspected(lit->origin);
    // The sign goes into the conversion rather than being applied afterwards. The magnitude
    // 9223372036854775808 alone is beyond int64, while its negative is the smallest int64.
    auto n = number_literal(lit->value, negative);
    const auto* v = std::get_if<std::int64_t>(&n.as<plan::Literal>()->value.v);
    if (!v) return std::nullopt;
    return *v;
}

// Shared check for LIMIT, OFFSET and FETCH, with the clause name used only in the message. Zero is
// accepted, -1 is refused, and an expression such as 1 + 1 is refused because nothing is evaluated
// here.
QueryResult<std::int64_t> count_value(const sql::Expr& e, std::string_view what) {
    auto v = integer_literal(e);
    if (!v) return engine_error(fmt::format("{} must be an integer literal", what));
    if (*v < 0) return engine_error(fmt::format("{} must not be negative", what));
    return *v;
}

// Tells whether an expression makes its own block an aggregate one. The callback returns false to
// keep the walk from descending and true to go on into the children.
bool has_aggregate(const Expr& e) {
    bool found = false;
    plan::visit_expr(e, [&](const Expr& x) {
        if (found) return false;
        // Aggregates inside a subquery belong to that subquery's block, so the walk does not enter
        // it.
        if (x.is<plan::Subquery>()) return false;
        // An aggregate with an OVER clause is a window computation and does not count, but its
        // arguments are still walked: sum(x) OVER () is not an aggregate here, while sum(sum(x))
        // OVER () is one because of the inner call.
        if (const auto* c = x.as<plan::Call>(); c && c->kind == plan::FunctionKind::Aggregate && !c->over) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace

// Changes the type of one result column in both the body and the schema, which must keep agreeing.
// The body goes first: if a cast there fails, the schema has not been touched. Together with
// coerce_body this recurses through queries nested at any depth.
QueryResult<void> coerce_output(plan::Query& query, std::size_t index, const DataType& type) {
    if (query.output.fields()[index].type == type) return {};
    auto ok = coerce_body(query.body, index, type);
    if (!ok) return ok;
    auto fields = query.output.fields();
    fields[index].type = type;
    query.output = plan::Schema(std::move(fields));
    return {};
}

// Brings an operand and the first column of a query to comparable types. It reads column 0 without
// a check, so the query must have at least one column. Success does not mean the types are equal:
// two different integer types are left as they are.
QueryResult<void> unify_with_output(Expr& operand, plan::Query& query, std::string_view what) {
    DataType column = query.output.fields()[0].type;
    if (operand.type == column) return {};
    note_literal_inspected(operand);
    // A literal is tried against the column's type first, since that changes only the literal and
    // leaves the query without casts. When the value does not convert, the general rule for two
    // types below decides.
    if (const auto* lit = operand.as<plan::Literal>()) {
        if (auto v = convert_literal(lit->value, operand.type, column)) {
            operand = retyped_literal(operand, std::move(*v), column);
            return {};
        }
    }
    auto common = common_type(operand.type, column);
    if (!common) {
        return engine_error(
            fmt::format("cannot apply {} to {} and {}", what, operand.type.to_string(), column.to_string()));
    }
    // Integers of different widths get no cast on either side, but common_type must still have
    // found a type for them. For every other pair both the operand and the query column are moved
    // to the common type.
    bool integers = operand.type.is_integer() && column.is_integer();
    if (!integers) {
        if (!(operand.type == *common)) {
            auto c = coerce(std::move(operand), *common);
            if (!c) return tl::unexpected(c.error());
            operand = std::move(*c);
        }
        return coerce_output(query, 0, *common);
    }
    return {};
}

// Binds a whole statement and runs the passes that need the finished plan. It moves ctes_ out of
// the binder, so a Binder serves one statement only. The CTE definitions are attached before the
// passes run, because those receive nothing but the query. With parameters present the passes are
// left to bind_arguments.
QueryResult<plan::Query> Binder::statement(const sql::Query& q) {
    auto out = query(q, nullptr);
    if (!out) return out;
    out->ctes = std::move(ctes_);
    if (parameters_) return out;  // placed once EXECUTE gives the values
    place_conjuncts(*out);
    auto projected = compute_projections(*out);
    if (!projected) return tl::unexpected(projected.error());
    return out;
}

// Binds one query level: its WITH list, its body, then ORDER BY and the row limits. The
// definitions of CTEs collect in ctes_ for the whole statement, while cte_scope_ holds just the
// names visible at this point.
QueryResult<plan::Query> Binder::query(const sql::Query& q, Scope* outer) {
    std::size_t cte_mark = cte_scope_.size();
    if (q.with) {
        if (q.with->recursive) return not_supported("WITH RECURSIVE");
        for (const auto& cte : q.with->ctes) {
            // A CTE is bound with no outer scope, so it cannot refer to columns of an enclosing
            // block. Its name is added to cte_scope_ only after this call, which lets it see the
            // CTEs before it in the list but not itself.
            auto bound = query(*cte.query, nullptr);
            if (!bound) return bound;
            if (!cte.alias.columns.empty()) {
                // Fewer names than columns is allowed: t(a) over a two-column query renames the
                // first column and leaves the second with its own name. More names than columns is
                // an error.
                if (cte.alias.columns.size() > bound->output.size()) {
                    return engine_error(fmt::format("CTE {} has {} columns but {} names", cte.alias.name.value,
                                                    bound->output.size(), cte.alias.columns.size()));
                }
                auto fields = bound->output.fields();
                for (std::size_t i = 0; i < cte.alias.columns.size(); ++i) fields[i].name = cte.alias.columns[i].value;
                bound->output = plan::Schema(std::move(fields));
            }
            ctes_.push_back(plan::CteDef{cte.alias.name.value, std::move(*bound)});
            // The index is taken after the push and need not match the position in this WITH list,
            // because binding a CTE that has its own WITH appends the inner definitions first.
            cte_scope_.emplace_back(cte.alias.name.value, static_cast<std::uint32_t>(ctes_.size() - 1));
        }
    }
    if (!q.locks.empty()) return not_supported("FOR UPDATE");

    plan::Query out;
    bool order_bound = false;
    std::vector<plan::SortKey> keys;
    // The query itself is passed down so that a plain SELECT body can bind ORDER BY, which may
    // need columns that are not in the result. Other kinds of body ignore these two arguments, and
    // their ORDER BY is handled below.
    auto b = body(*q.body, outer, &q, &keys);
    if (!b) return tl::unexpected(b.error());
    if (q.body->as<sql::Select>()) order_bound = true;
    out.body = std::move(*b);
    out.output = plan::Schema(body_fields(out.body));
    // A SELECT has checked this limit for itself; here it also covers VALUES and set operations.
    if (out.output.size() > kMaxColumns) return limit_exceeded("the number of result columns", kMaxColumns);

    if (order_bound) {
        out.order_by = std::move(keys);
    } else {
        // Over a set operation, VALUES or a nested query, only result columns can be sorted on, so
        // each key becomes a reference to an output position.
        const auto& fields = out.output.fields();
        auto output_ref = [&](std::size_t i, bool desc, std::optional<bool> nulls_first) {
            // Without NULLS FIRST or LAST, the direction decides: nulls come last when ascending
            // and first when descending.
            return plan::SortKey{Expr{plan::OutputRef{static_cast<std::uint32_t>(i)}, fields[i].type}, desc,
                                 nulls_first.value_or(desc)};
        };
        if (q.order_by_all) {
            for (std::size_t i = 0; i < fields.size(); ++i) out.order_by.push_back(output_ref(i, false, std::nullopt));
        }
        for (const auto& k : q.order_by) {
            bool desc = k.asc.has_value() && !*k.asc;
            std::optional<std::size_t> hit;
            if (auto pos = integer_literal(k.expr)) {
                // Positions count from 1, so ORDER BY 2 sorts on index 1. The lower bound is
                // tested before the cast to size_t, where a negative value would become huge.
                if (*pos < 1 || static_cast<std::size_t>(*pos) > fields.size()) {
                    return engine_error(fmt::format("ORDER BY position {} is not in select list", *pos));
                }
                hit = static_cast<std::size_t>(*pos - 1);
            } else if (const auto* id = k.expr.as<sql::Identifier>()) {
                // The first column with a matching name is taken, so duplicate result names are
                // not reported as ambiguous.
                for (std::size_t i = 0; i < fields.size() && !hit; ++i) {
                    if (name_matches(fields[i].name, *id)) hit = i;
                }
                if (!hit) return engine_error(fmt::format("column {} not found", id->value));
            }
            if (!hit) return not_supported("ORDER BY an expression over a set operation");
            out.order_by.push_back(output_ref(*hit, desc, k.nulls_first));
        }
    }

    if (q.limit) {
        auto v = count_value(*q.limit, "LIMIT");
        if (!v) return tl::unexpected(v.error());
        out.limit = *v;
    }
    if (q.offset) {
        auto v = count_value(q.offset->value, "OFFSET");
        if (!v) return tl::unexpected(v.error());
        out.offset = *v;
    }
    if (q.fetch) {
        if (q.fetch->percent) return not_supported("FETCH PERCENT");
        if (q.fetch->with_ties) return not_supported("FETCH WITH TIES");
        if (q.limit) return engine_error("LIMIT and FETCH cannot both be given");
        // FETCH without a quantity means one row. It fills the same field as LIMIT, which is why
        // giving both is refused above.
        std::int64_t n = 1;
        if (q.fetch->quantity) {
            auto v = count_value(*q.fetch->quantity, "FETCH");
            if (!v) return tl::unexpected(v.error());
            n = *v;
        }
        out.limit = n;
    }
    // The CTE names of this level go out of view for whatever is bound next. The definitions stay
    // in ctes_, because bound relations refer to them by index and removing any would shift those
    // numbers.
    cte_scope_.resize(cte_mark);
    return out;
}

// Rewrites the operation as an ordinary positional one and binds that. For left columns a, b and
// right columns b, c the result is a, b, c: the left side becomes a, b, NULL and the right side
// NULL, b, c. Both sides are therefore bound again at the end, from the rewritten syntax tree.
QueryResult<plan::QueryBody> Binder::union_by_name(const sql::SetOperation& operation, Scope* outer) {
    // The sides are bound once to learn their names; that binding is only
    // looked at, so it counts no compound term.
    std::vector<std::vector<std::string>> names(2);
    const sql::SetExpr* sides[2] = {&operation.left.get(), &operation.right.get()};
    const std::size_t terms = compound_terms_;
    for (std::size_t i = 0; i < 2; ++i) {
        auto bound = body(*sides[i], outer, nullptr, nullptr);
        if (!bound) return bound;
        for (const plan::Field& field : body_fields(*bound)) {
            for (const std::string& seen : names[i]) {
                // Names on one side must differ even after folding, so a side with both A and a is
                // refused. This leaves the lower-case lookup below at most one candidate.
                if (ascii_lower(seen) == ascii_lower(field.name)) {
                    return engine_error(fmt::format("UNION BY NAME needs distinct column names, {} repeats", field.name));
                }
            }
            names[i].push_back(field.name);
        }
    }
    compound_terms_ = terms;
    // The left side's names in order, then the right side's new ones; a name
    // matches as written, else by its ASCII lower-case fold.
    const auto find = [](const std::vector<std::string>& list, const std::string& name) -> std::optional<std::string> {
        for (const std::string& candidate : list) {
            if (candidate == name) return candidate;
        }
        for (const std::string& candidate : list) {
            if (ascii_lower(candidate) == ascii_lower(name)) return candidate;
        }
        return std::nullopt;
    };
    std::vector<std::string> result = names[0];
    for (const std::string& name : names[1]) {
        // A name found on both sides keeps the left spelling: with Id on the left and id on the
        // right, the single result column is called Id.
        if (!find(names[0], name)) result.push_back(name);
    }
    // Each side becomes SELECT <its column or NULL, per name> FROM (side).
    const auto projected = [&](std::size_t i) {
        sql::Select select;
        for (const std::string& name : result) {
            const std::optional<std::string> own = find(names[i], name);
            // The identifier carries the side's own spelling and a quote mark, so name_matches has
            // to find exactly that column and cannot fall back to folding.
            sql::Expr value = own ? sql::Expr{sql::Identifier{*own, '"'}} : sql::Expr{sql::Literal{}};
            select.projection.push_back(sql::SelectItem{std::move(value), sql::Ident{name, '"'}});
        }
        // Wrapping the side in a derived table lets it be any kind of body, such as VALUES or a
        // further set operation, and still be selected from by column name.
        sql::Query inner{std::nullopt, sql::Box<sql::SetExpr>(*sides[i]), false, {}, std::nullopt, false,
                         std::nullopt, std::nullopt, {}};
        sql::TableAlias alias{sql::Ident{"by_name", '"'}, {}};
        select.from.push_back(sql::TableWithJoins{
            sql::TableFactor{sql::DerivedTable{false, sql::Box<sql::Query>(std::move(inner)), std::move(alias)}}, {}});
        return sql::SetExpr{std::move(select)};
    };
    // With by_name now false, the call below takes the positional branch of body, which also
    // settles the column types. Leaving it true would send the call straight back here.
    sql::SetOperation positional{operation.op, operation.quantifier, sql::Box<sql::SetExpr>(projected(0)),
                                 sql::Box<sql::SetExpr>(projected(1)), false};
    return body(sql::SetExpr{std::move(positional)}, outer, nullptr, nullptr);
}

// Dispatches on the kind of body. The ORDER BY arguments reach a SELECT only; the sides of a set
// operation get null for both, since the ordering applies to the combined rows.
QueryResult<plan::QueryBody> Binder::body(const sql::SetExpr& b, Scope* outer, const sql::Query* order_owner,
                                          std::vector<plan::SortKey>* order_out) {
    return std::visit(
        [&](const auto& n) -> QueryResult<plan::QueryBody> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, sql::Select>) {
                auto s = select(n, outer, order_owner, order_out);
                if (!s) return tl::unexpected(s.error());
                return plan::QueryBody{std::move(*s)};
            } else if constexpr (std::is_same_v<T, sql::SetOperation>) {
                if (n.by_name) return union_by_name(n, outer);
                // One operation joins two terms, so the number of terms is the number of
                // operations plus one: in A UNION B UNION C the second operation gives 2 + 1 = 3.
                // The counter is a member of the binder and so adds up over the whole statement,
                // and it is raised before the recursion into the sides.
                if (++compound_terms_ + 1 > kMaxCompoundTerms) {
                    return limit_exceeded("the number of compound terms", kMaxCompoundTerms);
                }
                auto left = body(*n.left, outer, nullptr, nullptr);
                if (!left) return left;
                auto right = body(*n.right, outer, nullptr, nullptr);
                if (!right) return right;
                // These are copies of the fields before any coercion. Coercing column i does not
                // disturb the entries for later columns, so they need not be fetched again.
                auto lf = body_fields(*left);
                auto rf = body_fields(*right);
                const char* op = n.op == sql::SetOperator::Union       ? "UNION"
                                 : n.op == sql::SetOperator::Intersect ? "INTERSECT"
                                                                       : "EXCEPT";
                if (lf.size() != rf.size()) {
                    return engine_error(
                        fmt::format("each side of {} must have the same number of columns ({} and {})", op,
                                    lf.size(), rf.size()));
                }
                for (std::size_t i = 0; i < lf.size(); ++i) {
                    if (lf[i].type == rf[i].type) continue;
                    auto common = common_type(lf[i].type, rf[i].type);
                    if (!common) {
                        return engine_error(fmt::format("cannot apply {} to {} and {}", op, lf[i].type.to_string(),
                                                        rf[i].type.to_string()));
                    }
                    // Both sides are cast all the way down to their leaves. In (A UNION B) UNION
                    // C, A and B are made to agree first; if C then calls for another type, the
                    // recursion changes both A and B again.
                    auto l = coerce_body(*left, i, *common);
                    if (!l) return tl::unexpected(l.error());
                    auto r = coerce_body(*right, i, *common);
                    if (!r) return tl::unexpected(r.error());
                }
                plan::SetOp set_op = n.op == sql::SetOperator::Union       ? plan::SetOp::Union
                                     : n.op == sql::SetOperator::Intersect ? plan::SetOp::Intersect
                                                                           : plan::SetOp::Except;
                plan::SetOperation set{set_op, n.quantifier == sql::SetQuantifier::All, std::move(*left),
                                       std::move(*right)};
                return plan::QueryBody{std::move(set)};
            } else if constexpr (std::is_same_v<T, sql::Values>) {
                // VALUES has no relations of its own, so its scope is empty and a column name can
                // resolve only through the enclosing block.
                Scope scope;
                scope.parent = outer;
                plan::ValuesBody values;
                for (const auto& row : n.rows) {
                    std::vector<Expr> bound;
                    for (const auto& e : row) {
                        auto x = expr(e, scope, {false, false, "VALUES"});
                        if (!x) return tl::unexpected(x.error());
                        bound.push_back(std::move(*x));
                    }
                    if (!values.rows.empty() && bound.size() != values.rows[0].size()) {
                        return engine_error("VALUES rows must all have the same number of columns");
                    }
                    values.rows.push_back(std::move(bound));
                }
                // This check must come before any read of rows[0], both in the loop below and
                // later in body_fields.
                if (values.rows.empty() || values.rows[0].empty()) return engine_error("VALUES needs a column");
                for (std::size_t i = 0; i < values.rows[0].size(); ++i) {
                    std::vector<Expr*> column;
                    // The pointers lead into the stored rows, so unify_all works on the real
                    // expressions. No row may be added or resized while they are in use.
                    for (auto& row : values.rows) column.push_back(&row[i]);
                    auto t = unify_all(column, "VALUES");
                    if (!t) return tl::unexpected(t.error());
                }
                return plan::QueryBody{std::move(values)};
            } else {
                auto nested = query(*n, outer);
                if (!nested) return tl::unexpected(nested.error());
                // Parentheses around a query without ordering or limits add nothing, so just the
                // body is kept. Otherwise the query stays whole: in (SELECT a FROM t LIMIT 5)
                // UNION SELECT b FROM u the limit must apply to the left side alone.
                if (nested->order_by.empty() && !nested->limit && !nested->offset) return std::move(nested->body);
                return plan::QueryBody{plan::Box<plan::Query>(std::move(*nested))};
            }
        },
        b.node);
}

// The common last step for a relation in FROM: gives it an id, applies the alias and registers it
// in both the scope, where names are looked up, and the plan. The two lists grow together and in
// the same order.
QueryResult<void> Binder::add_ref(plan::RelationRef ref, const std::optional<sql::TableAlias>& alias,
                                  plan::Select& out, Scope& scope) {
    // Ids run on across all blocks of the statement, so a column reference to an outer block
    // cannot be confused with a local one. An id is therefore not an index into refs.
    ref.id = next_ref_++;
    if (alias) {
        ref.label = alias->name.value;
        if (alias->columns.size() > ref.columns.size()) {
            return engine_error(fmt::format("table {} has {} columns available but {} columns specified", ref.label,
                                            ref.columns.size(), alias->columns.size()));
        }
        // As with CTE names, a shorter column list renames the leading columns and leaves the
        // rest.
        for (std::size_t i = 0; i < alias->columns.size(); ++i) ref.columns[i].name = alias->columns[i].value;
    }
    // This copies the label and columns, so it has to come before the move on the next line. All
    // columns start out visible; USING and NATURAL joins may hide some later.
    scope.refs.push_back(ScopeRef{ref.id, ref.label, ref.columns, std::vector<bool>(ref.columns.size(), false), {}});
    out.refs.push_back(std::move(ref));
    if (out.refs.size() > kMaxFromRelations) {
        return limit_exceeded("the number of relations in one FROM", kMaxFromRelations);
    }
    return {};
}

// Binds one item of a FROM tree and returns its node. A table, function, CTE or derived table adds
// one relation and returns a leaf, while a parenthesised join returns a subtree.
QueryResult<plan::FromItem> Binder::factor(const sql::TableFactor& f, plan::Select& out, Scope& scope,
                                           Scope* outer) {
    // The leaf holds the position in out.refs, not the relation's id. It is right only when called
    // directly after the relation was appended, as every use below does.
    auto leaf = [&]() { return plan::FromItem{static_cast<std::uint32_t>(out.refs.size() - 1)}; };
    if (const auto* t = f.as<sql::TableRef>()) {
        std::string shown = sql::to_sql(t->name);
        if (t->args) {
            // A name followed by arguments is looked up among the scored functions first, then
            // among the table functions. A name with more than one part is never found in either.
            if (const functions::FunctionRow* row =
                    t->name.parts.size() == 1 ? functions::find_function(t->name.parts[0].value) : nullptr;
                row != nullptr && row->kind == functions::FunctionKind::Scored) {
                auto bound = scored_function(*t, *row, out, scope);
                if (!bound) return tl::unexpected(bound.error());
                return leaf();
            }
            const std::optional<functions::TableFunction> function =
                t->name.parts.size() == 1 ? functions::table_function_named(t->name.parts[0].value) : std::nullopt;
            if (!function) return not_supported(fmt::format("table function {}", shown));
            auto bound = table_function(*t, *function, out, scope);
            if (!bound) return tl::unexpected(bound.error());
            return leaf();
        }
        std::string name;
        bool quoted = false;
        if (t->name.parts.size() == 1) {
            name = t->name.parts[0].value;
            // The sole two-part name accepted is information_schema.tables, in any letter case. It
            // is turned into one fixed lower-case name and treated as quoted.
            quoted = t->name.parts[0].quote != 0;
        } else if (t->name.parts.size() == 2 && ascii_lower(t->name.parts[0].value) == "information_schema" &&
                   ascii_lower(t->name.parts[1].value) == "tables") {
            name = "information_schema.tables";
            quoted = true;
        } else {
            return engine_error(fmt::format("only unqualified object names are supported: {}", shown));
        }
        plan::RelationRef ref;
        ref.label = name;
        // A CTE shadows a table within its statement.
        if (t->name.parts.size() == 1) {
            // Searched from the newest entry back, so a CTE of an inner WITH hides one of the same
            // name from an outer WITH.
            for (auto it = cte_scope_.rbegin(); it != cte_scope_.rend(); ++it) {
                if (name_matches(it->first, t->name.parts[0])) {
                    ref.label = it->first;
                    ref.source = plan::RefSource::Cte;
                    ref.cte = it->second;
                    ref.columns = ctes_[it->second].query->output.fields();
                    auto ok = add_ref(std::move(ref), t->alias, out, scope);
                    if (!ok) return tl::unexpected(ok.error());
                    return leaf();
                }
            }
        }
        const CatalogEntry* entry = catalog_.resolve(name, quoted);
        if (!entry) return engine_error(fmt::format("table {} not found", name));
        // Qualifiers name the relation as stored, by the same rule.
        ref.label = entry->relation->name();
        ref.source = plan::RefSource::Catalog;
        ref.relation = entry->relation;
        ref.serial = entry->serial;
        ref.columns = entry->relation->schema().fields();
        if (ref.columns.size() > kMaxColumns) {
            return limit_exceeded(fmt::format("the number of columns of table {}", name), kMaxColumns);
        }
        auto ok = add_ref(std::move(ref), t->alias, out, scope);
        if (!ok) return tl::unexpected(ok.error());
        return leaf();
    }
    if (const auto* d = f.as<sql::DerivedTable>()) {
        if (d->lateral) return not_supported("LATERAL");
        // The subquery gets the enclosing block's scope, not the one being built, so it cannot see
        // its neighbours in the same FROM. That would need LATERAL, which is refused above.
        auto bound = query(*d->subquery, outer);
        if (!bound) return tl::unexpected(bound.error());
        plan::RelationRef ref;
        ref.source = plan::RefSource::Derived;
        // Copied before the query is moved into ref.derived on the next line.
        ref.columns = bound->output.fields();
        ref.derived = std::move(*bound);
        auto ok = add_ref(std::move(ref), d->alias, out, scope);
        if (!ok) return tl::unexpected(ok.error());
        return leaf();
    }
    if (f.as<sql::FunctionRelation>()) return not_supported("LATERAL");
    if (f.as<sql::TableFunction>()) return not_supported("TABLE()");
    const auto& nested = std::get<sql::NestedJoin>(f.node);
    if (nested.alias) return not_supported("an alias on a parenthesised join");
    // The inner join registers its relations in the same plan and scope, so their names remain
    // visible outside the parentheses.
    return from_item(*nested.inner, out, scope, outer);
}

// Builds a left-deep tree: each join takes the tree so far as its left child. In scope.refs the
// left relations are left_start up to right_start and the right ones follow to the end, so in a
// JOIN b JOIN c the second join has a and b on its left.
QueryResult<plan::FromItem> Binder::from_item(const sql::TableWithJoins& item, plan::Select& out, Scope& scope,
                                              Scope* outer) {
    // Not zero when earlier comma-separated items came first; USING and NATURAL must look only at
    // the relations of this item.
    std::size_t left_start = scope.refs.size();
    auto left = factor(item.relation, out, scope, outer);
    if (!left) return left;
    plan::FromItem tree = std::move(*left);
    for (const auto& join : item.joins) {
        std::size_t right_start = scope.refs.size();
        auto right = factor(join.relation, out, scope, outer);
        if (!right) return right;
        using K = sql::JoinKind;
        plan::JoinKind kind = plan::JoinKind::Inner;
        switch (join.kind) {
            case K::Left:
            case K::LeftOuter: kind = plan::JoinKind::Left; break;
            case K::Right:
            case K::RightOuter: kind = plan::JoinKind::Right; break;
            case K::Full:
            case K::FullOuter: kind = plan::JoinKind::Full; break;
            case K::Cross: kind = plan::JoinKind::Cross; break;
            default: break;
        }
        std::optional<Expr> on_expr;
        // A copy, since NATURAL adds the shared column names to it and then follows the same path
        // as USING.
        std::vector<sql::Ident> using_columns = join.using_columns;
        if (join.constraint == sql::JoinConstraintKind::Natural) {
            std::set<std::string> left_names;
            for (std::size_t r = left_start; r < right_start; ++r) {
                for (const auto& c : scope.refs[r].columns) left_names.insert(c.name);
            }
            for (std::size_t r = right_start; r < scope.refs.size(); ++r) {
                for (const auto& c : scope.refs[r].columns) {
                    // Shared names are compared as stored, without folding, and are passed on as
                    // quoted to keep that spelling. If none are shared, the list stays empty and
                    // the join gets no condition.
                    if (left_names.count(c.name)) using_columns.push_back(sql::Ident{c.name, '"'});
                }
            }
        }
        if (join.constraint == sql::JoinConstraintKind::On && join.on) {
            // Bound after the right side has been added to the scope, so the condition can refer
            // to both sides.
            auto on = condition(*join.on, scope, {false, false, "ON"});
            if (!on) return tl::unexpected(on.error());
            on_expr = std::move(*on);
        } else if (!using_columns.empty()) {
            std::optional<Expr> conj;
            for (const auto& name : using_columns) {
                // Finds the one visible column with this name in a range of relations. Hidden
                // columns are skipped, which makes chains work: in a JOIN b USING (id) JOIN c
                // USING (id), the first join hides b.id, so the second finds only a.id on its
                // left.
                auto find = [&](std::size_t from, std::size_t to) -> QueryResult<std::pair<std::size_t, std::size_t>> {
                    std::vector<std::pair<std::size_t, std::size_t>> hits;
                    for (std::size_t r = from; r < to; ++r) {
                        for (std::size_t c = 0; c < scope.refs[r].columns.size(); ++c) {
                            if (!scope.refs[r].hidden[c] && name_matches(scope.refs[r].columns[c].name, name)) {
                                hits.emplace_back(r, c);
                            }
                        }
                    }
                    if (hits.empty()) return engine_error(fmt::format("column {} not found", name.value));
                    if (hits.size() > 1) {
                        return engine_error(fmt::format("column reference {} is ambiguous", name.value));
                    }
                    return hits[0];
                };
                auto lh = find(left_start, right_start);
                if (!lh) return tl::unexpected(lh.error());
                auto rh = find(right_start, scope.refs.size());
                if (!rh) return tl::unexpected(rh.error());
                auto& lref = scope.refs[lh->first];
                auto& rref = scope.refs[rh->first];
                auto l = QueryResult<Expr>(Expr{plan::ColumnRef{lref.id, static_cast<std::uint32_t>(lh->second)},
                                                lref.columns[lh->second].type});
                auto r = QueryResult<Expr>(Expr{plan::ColumnRef{rref.id, static_cast<std::uint32_t>(rh->second)},
                                                rref.columns[rh->second].type});
                // The preserved side's column names the value; a FULL join
                // takes whichever side has one.
                if (kind == plan::JoinKind::Right) {
                    lref.hidden[lh->second] = true;
                } else {
                    rref.hidden[rh->second] = true;
                }
                if (kind == plan::JoinKind::Full) {
                    // The list is empty until a FULL join needs it and is then sized to one slot
                    // per column. The slot names the partner by relation id and column number,
                    // because either side may be null in a FULL join.
                    lref.merged.resize(lref.columns.size());
                    lref.merged[lh->second] = std::make_pair(rref.id, static_cast<std::uint32_t>(rh->second));
                }
                // Any casts apply to the copies in l and r that are compared. The relations' own
                // columns keep their types.
                auto ok = unify(*l, *r, "USING");
                if (!ok) return tl::unexpected(ok.error());
                Expr eq{plan::Binary{plan::BinaryOp::Eq, std::move(*l), std::move(*r)}, DataType::boolean()};
                // Several USING columns are chained with AND from the left: (x AND y) AND z.
                if (conj) {
                    conj = Expr{plan::Binary{plan::BinaryOp::And, std::move(*conj), std::move(eq)}, DataType::boolean()};
                } else {
                    conj = std::move(eq);
                }
            }
            on_expr = std::move(conj);
        }
        // A cross join has no place for a condition, so one that has acquired a condition becomes
        // an inner join.
        if (kind == plan::JoinKind::Cross && on_expr) kind = plan::JoinKind::Inner;
        plan::JoinNode node{kind, std::move(tree), std::move(*right), std::move(on_expr)};
        tree = plan::FromItem{std::move(node)};
    }
    return tree;
}

// Binds one SELECT block. The projection comes before GROUP BY and ORDER BY because both can refer
// to result columns by position or name. The aggregate check follows once every clause is bound,
// and DISTINCT ON comes last because it wraps the finished block in a new one.
QueryResult<plan::Select> Binder::select(const sql::Select& sel, Scope* outer, const sql::Query* order_owner,
                                         std::vector<plan::SortKey>* order_out) {
    plan::Select out;
    Scope scope;
    scope.parent = outer;
    scope.windows = &sel.windows;

    for (const auto& item : sel.from) {
        auto tree = from_item(item, out, scope, outer);
        if (!tree) return tl::unexpected(tree.error());
        if (out.from) {
            // Comma-separated items are joined from the left as cross joins: FROM a, b, c becomes
            // (a x b) x c.
            plan::JoinNode cross{plan::JoinKind::Cross, std::move(*out.from), std::move(*tree), std::nullopt};
            out.from = plan::FromItem{std::move(cross)};
        } else {
            out.from = std::move(*tree);
        }
    }
    if (sel.selection) {
        auto where = condition(*sel.selection, scope, {false, false, "WHERE"});
        if (!where) return tl::unexpected(where.error());
        out.where = std::move(*where);
    }

    for (const auto& item : sel.projection) {
        if (item.expr.is<sql::Wildcard>() || item.expr.is<sql::QualifiedWildcard>()) {
            const auto* q = item.expr.as<sql::QualifiedWildcard>();
            bool any = false;
            for (const auto& ref : scope.refs) {
                if (q) {
                    // A qualifier has to be a single name and match the relation's label, which is
                    // the alias if one was given.
                    if (q->qualifier.parts.size() != 1 || !name_matches(ref.label, q->qualifier.parts[0])) continue;
                }
                any = true;
                for (std::size_t c = 0; c < ref.columns.size(); ++c) {
                    // Plain * shows a column shared through USING once, so the hidden copy is left
                    // out. The qualified form t.* lists every column of t, hidden ones included.
                    if (!q && ref.hidden[c]) continue;
                    Expr value{plan::ColumnRef{ref.id, static_cast<std::uint32_t>(c)}, ref.columns[c].type};
                    if (!q) {
                        // For plain * the value may have to come from both sides of a FULL join,
                        // so it is not always the bare column reference built above.
                        auto merged = using_column_value(ref, c, scope);
                        if (!merged) return tl::unexpected(merged.error());
                        value = std::move(*merged);
                    }
                    out.columns.push_back(plan::OutputColumn{std::move(value), ref.columns[c].name});
                }
            }
            if (q && !any) return engine_error(fmt::format("table {} not found", sql::to_sql(q->qualifier)));
            if (!q && !any) return engine_error("SELECT * needs a FROM clause");
            continue;
        }
        auto e = expr(item.expr, scope, {true, true, "SELECT"});
        if (!e) return tl::unexpected(e.error());
        std::string name;
        if (item.alias) {
            name = item.alias->value;
        } else if (const auto* col = e->as<plan::ColumnRef>();
                   col && (item.expr.is<sql::Identifier>() || item.expr.is<sql::CompoundIdentifier>())) {
            // A bare column is named by its stored spelling rather than as typed in the query. The
            // search goes outward through the scopes, since the column may belong to an enclosing
            // block.
            for (Scope* s = &scope; s && name.empty(); s = s->parent) {
                for (const auto& ref : s->refs) {
                    if (ref.id == col->ref) name = ref.columns[col->column].name;
                }
            }
        } else {
            name = expression_name(item.expr);
        }
        out.columns.push_back(plan::OutputColumn{std::move(*e), std::move(name)});
        // Stops early on a very long list. The test after the loop reports the error and also
        // catches columns added by a wildcard, whose branch skips this line.
        if (out.columns.size() > kMaxColumns) break;
    }
    if (out.columns.size() > kMaxColumns) return limit_exceeded("the number of result columns", kMaxColumns);

    if (sel.group_by_all) {
        for (const auto& c : out.columns) {
            // GROUP BY ALL groups by the result columns free of aggregates: SELECT a, count(*)
            // groups by a. If every column has an aggregate, the list stays empty and the block is
            // one single group.
            if (!has_aggregate(c.expr)) out.group_by.push_back(c.expr);
        }
    }
    for (const auto& g : sel.group_by) {
        if (auto pos = integer_literal(g)) {
            if (*pos < 1 || static_cast<std::size_t>(*pos) > out.columns.size()) {
                return engine_error(fmt::format("GROUP BY position {} is not in select list", *pos));
            }
            // The expression itself is copied, so GROUP BY 1 behaves as if the first result column
            // had been written out.
            out.group_by.push_back(out.columns[static_cast<std::size_t>(*pos - 1)].expr);
            continue;
        }
        auto e = expr(g, scope, {false, false, "GROUP BY"});
        // Input columns take precedence here and an alias is the fallback, the reverse of ORDER BY
        // below, which tries result names first. If no alias matches either, the error from the
        // first attempt is the one returned.
        if (!e) {
            // An output alias when no input column has the name.
            const auto* id = g.as<sql::Identifier>();
            bool found = false;
            if (id) {
                for (const auto& c : out.columns) {
                    if (!found && name_matches(c.name, *id)) {
                        out.group_by.push_back(c.expr);
                        found = true;
                    }
                }
            }
            if (!found) return tl::unexpected(e.error());
            continue;
        }
        out.group_by.push_back(std::move(*e));
    }
    if (sel.having) {
        auto h = condition(*sel.having, scope, {true, false, "HAVING"});
        if (!h) return tl::unexpected(h.error());
        out.having = std::move(*h);
    }

    std::vector<plan::SortKey> keys;
    // Null for the sides of a set operation, whose ordering belongs to the query around them; the
    // block then has no keys.
    if (order_owner) {
        auto output_ref = [&](std::size_t i, bool desc, std::optional<bool> nulls_first) {
            return plan::SortKey{Expr{plan::OutputRef{static_cast<std::uint32_t>(i)}, out.columns[i].expr.type},
                                 desc, nulls_first.value_or(desc)};
        };
        if (order_owner->order_by_all) {
            for (std::size_t i = 0; i < out.columns.size(); ++i) keys.push_back(output_ref(i, false, std::nullopt));
        }
        for (const auto& k : order_owner->order_by) {
            bool desc = k.asc.has_value() && !*k.asc;
            if (auto pos = integer_literal(k.expr)) {
                if (*pos < 1 || static_cast<std::size_t>(*pos) > out.columns.size()) {
                    return engine_error(fmt::format("ORDER BY position {} is not in select list", *pos));
                }
                keys.push_back(output_ref(static_cast<std::size_t>(*pos - 1), desc, k.nulls_first));
                continue;
            }
            if (const auto* id = k.expr.as<sql::Identifier>()) {
                std::optional<std::size_t> hit;
                for (std::size_t i = 0; i < out.columns.size() && !hit; ++i) {
                    if (name_matches(out.columns[i].name, *id)) hit = i;
                }
                // A name that matches a result column ends the search here. Others, and terms that
                // are not plain names, are bound below as expressions over the input columns.
                if (hit) {
                    keys.push_back(output_ref(*hit, desc, k.nulls_first));
                    continue;
                }
            }
            auto e = expr(k.expr, scope, {true, true, "ORDER BY"});
            if (!e) return tl::unexpected(e.error());
            keys.push_back(plan::SortKey{std::move(*e), desc, k.nulls_first.value_or(desc)});
        }
    }

    // A block aggregates if it has GROUP BY, HAVING, or an aggregate in its columns or sort keys.
    // HAVING alone is enough, even without an aggregate in it.
    out.aggregate = !out.group_by.empty();
    for (const auto& c : out.columns) out.aggregate = out.aggregate || has_aggregate(c.expr);
    if (out.having) out.aggregate = true;
    for (const auto& k : keys) out.aggregate = out.aggregate || has_aggregate(k.expr);
    if (out.aggregate) {
        std::set<std::uint32_t> own;
        // Only columns of this block's own relations need grouping. A column from an enclosing
        // block has one fixed value for each run of this block.
        for (const auto& r : out.refs) own.insert(r.id);
        std::optional<std::string> bare;
        auto check = [&](const Expr& root) {
            plan::visit_expr(root, [&](const Expr& x) {
                if (bare) return false;
                for (const auto& g : out.group_by) {
                    // Tested first and on every subexpression, so a grouped expression is accepted
                    // as a whole. With GROUP BY a + 1, the column a + 1 passes without its a being
                    // looked at, while a by itself is reported.
                    if (same_expr(x, g)) return false;
                }
                if (const auto* c = x.as<plan::Call>(); c && c->kind == plan::FunctionKind::Aggregate && !c->over) {
                    // Columns inside an aggregate are free, so the walk stops here. A call with
                    // OVER is entered instead, because its arguments are computed from the grouped
                    // rows.
                    return false;
                }
                if (const auto* col = x.as<plan::ColumnRef>(); col && own.count(col->ref)) {
                    for (const auto& r : out.refs) {
                        if (r.id == col->ref) bare = r.columns[col->column].name;
                    }
                    return false;
                }
                return true;
            });
        };
        for (const auto& c : out.columns) check(c.expr);
        if (out.having) check(*out.having);
        // Keys that refer to a result position contain no column of their own; the result column
        // behind them was checked above.
        for (const auto& k : keys) check(k.expr);
        if (bare) return engine_error(fmt::format("column {} must appear in GROUP BY or in an aggregate", *bare));
    }

    out.distinct = sel.distinct == sql::DistinctKind::Distinct;
    out.correlated = scope.correlated;
    if (out.refs.size() > 1 || out.correlated) {
        // A joined derived table or CTE may be read once per outer row as
        // well: its relations are materialised too.
        auto hoist_all = [](plan::Select& s) {
            for (auto& r : s.refs) {
                if (r.source == plan::RefSource::Catalog) r.hoisted = true;
            }
        };
        // A single relation in an uncorrelated block never gets this far. For several, the block's
        // catalog relations are marked if it is correlated or if joins_in_place does not hold.
        if (out.correlated || !joins_in_place(out)) hoist_all(out);
        for (auto& r : out.refs) {
            if (r.derived) plan::visit_selects(**r.derived, hoist_all);
            // This marks the shared definition in ctes_, so it affects every other reference to
            // the same CTE as well.
            if (r.source == plan::RefSource::Cte) plan::visit_selects(*ctes_[r.cte].query, hoist_all);
        }
    }
    if (sel.distinct == sql::DistinctKind::DistinctOn) {
        // Needs the finished block, including its aggregate flag, and may rewrite the sort keys.
        // It therefore has to run before the keys are handed to the caller.
        auto rewritten = distinct_on(sel, std::move(out), keys, scope);
        if (!rewritten) return rewritten;
        out = std::move(*rewritten);
    }
    if (order_out) *order_out = std::move(keys);
    return out;
}

// DISTINCT ON (e, ...): the block numbers its rows within each group of e
// in ORDER BY's order, and an outer block keeps the first of each. ORDER BY
// terms that are not result columns ride along as extra inner columns.
QueryResult<plan::Select> Binder::distinct_on(const sql::Select& sel, plan::Select inner,
                                              std::vector<plan::SortKey>& keys, Scope& scope) {
    plan::Window window;
    for (const auto& e : sel.distinct_on) {
        // The terms are bound in the scope of the original block, so they can use input columns
        // that are not selected. Aggregates are admitted only if that block already aggregates.
        auto bound = expr(e, scope, {inner.aggregate, false, "DISTINCT ON"});
        if (!bound) return tl::unexpected(bound.error());
        window.partition_by.push_back(std::move(*bound));
    }
    // Columns from here on are helpers. Take SELECT DISTINCT ON (a) a, b ... ORDER BY a, c:
    // visible is 2, c becomes column 2 and the row number column 3, and the outer block returns
    // columns 0 and 1 only.
    std::size_t visible = inner.columns.size();
    for (const auto& k : keys) {
        plan::SortKey wk = k;
        // The window is computed inside the block, where a reference to a result position has no
        // meaning yet, so the expression behind that position is used.
        if (const auto* o = k.expr.as<plan::OutputRef>()) wk.expr = inner.columns[o->index].expr;
        window.order_by.push_back(std::move(wk));
    }
    // Extra inner columns for ORDER BY terms over the block's own columns.
    std::vector<std::optional<std::size_t>> extra(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // This key is already among the visible columns. In the example above only c gets an extra
        // column, named rz$k1 after its place in ORDER BY.
        if (keys[i].expr.is<plan::OutputRef>()) continue;
        extra[i] = inner.columns.size();
        inner.columns.push_back(plan::OutputColumn{keys[i].expr, fmt::format("rz$k{}", i)});
    }
    plan::Call number;
    number.name = "row_number";
    number.internal = "row_number";
    number.kind = plan::FunctionKind::Window;
    number.typed_constant = false;
    number.over = std::move(window);
    // Taken after the extra columns have been added, as their number decides where the row number
    // ends up.
    std::size_t number_column = inner.columns.size();
    inner.columns.push_back(plan::OutputColumn{Expr{std::move(number), DataType::int64()}, "rz$n"});

    plan::Select outer;
    plan::RelationRef ref;
    ref.id = next_ref_++;
    ref.source = plan::RefSource::Derived;
    ref.label = "distinct on";
    std::vector<plan::Field> fields;
    for (const auto& c : inner.columns) fields.push_back(plan::Field{c.name, c.expr.type, true});
    // A copy, because the same list is moved into the inner query's schema just below.
    ref.columns = fields;
    plan::Query inner_query{{}, plan::QueryBody{std::move(inner)}, {}, std::nullopt, std::nullopt,
                            plan::Schema(std::move(fields))};
    ref.derived = std::move(inner_query);
    std::uint32_t id = ref.id;
    outer.refs.push_back(std::move(ref));
    // The leaf is position 0 in the outer block's refs, whereas the column references below use
    // the relation's id.
    outer.from = plan::FromItem{std::uint32_t{0}};
    const auto& columns = outer.refs[0].columns;
    for (std::size_t i = 0; i < visible; ++i) {
        outer.columns.push_back(plan::OutputColumn{
            Expr{plan::ColumnRef{id, static_cast<std::uint32_t>(i)}, columns[i].type}, columns[i].name});
    }
    Expr n{plan::ColumnRef{id, static_cast<std::uint32_t>(number_column)}, DataType::int64()};
    Expr one = literal_expr(plan::Value{std::int64_t{1}}, DataType::int64());
    // Row number 1 is the first row of its group in ORDER BY's order, so this filter keeps one row
    // for each group.
    outer.where = Expr{plan::Binary{plan::BinaryOp::Eq, std::move(n), std::move(one)}, DataType::boolean()};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Keys given by result position need no change, since the outer block returns the visible
        // columns at the same positions. The others now read their extra column from the derived
        // table.
        if (!extra[i]) continue;
        keys[i].expr = Expr{plan::ColumnRef{id, static_cast<std::uint32_t>(*extra[i])}, keys[i].expr.type};
    }
    outer.correlated = false;
    return outer;
}

// Binds a query without parameters. The volatility is read after binding, when the binder has seen
// the whole statement.
QueryResult<plan::BoundQuery> bind_query(const sql::Query& query, const SessionCatalog& catalog) {
    Binder binder(catalog);
    auto q = binder.statement(query);
    if (!q) return tl::unexpected(q.error());
    return plan::BoundQuery{std::move(*q), binder.volatility()};
}

// Binds a query with parameters and settles the type of each one. The binder gets a pointer to the
// type list, whose size is read again after binding; entries past the declared ones belong to
// parameters it met on its own.
QueryResult<PreparedQuery> bind_prepared(const sql::Query& query, const SessionCatalog& catalog,
                                         const std::vector<sql::DataType>& declared) {
    std::vector<DataType> types;
    for (const auto& d : declared) {
        auto t = cast_target(d);
        if (!t) return tl::unexpected(t.error());
        types.push_back(*t);
    }
    std::size_t declared_count = types.size();
    Binder binder(catalog, &types);
    auto q = binder.statement(query);
    if (!q) return tl::unexpected(q.error());
    // An undeclared parameter takes the type of its first typed use.
    std::vector<std::optional<DataType>> inferred(types.size());
    plan::visit_query(*q, [&](const Expr& e) {
        if (const auto* lit = e.as<plan::Literal>(); lit && lit->parameter) {
            auto& slot = inferred[*lit->parameter];
            // The first use with a type other than Null decides, in the order of the walk; later
            // uses do not change it.
            if (!slot && e.type.code() != TypeCode::Null) slot = e.type;
        }
        return true;
    });
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i < declared_count) continue;
        // Only undeclared parameters can fail here. With one declared type and no typed use of the
        // second parameter, i is 1 and the message names $2.
        if (!inferred[i]) return engine_error(fmt::format("could not determine the type of parameter ${}", i + 1));
        types[i] = *inferred[i];
    }
    return PreparedQuery{plan::BoundQuery{std::move(*q), binder.volatility()}, std::move(types)};
}

// Puts the values of an EXECUTE into a copy of the prepared plan, then runs the two passes that
// Binder::statement left out because of the parameters.
QueryResult<plan::BoundQuery> bind_arguments(const PreparedQuery& prepared, const std::vector<sql::Expr>& arguments) {
    const auto& types = prepared.parameter_types;
    if (arguments.size() != types.size()) {
        return engine_error(
            fmt::format("prepared statement expects {} arguments, got {}", types.size(), arguments.size()));
    }
    // An empty catalog and an empty scope: an argument has no relation or column to refer to.
    SessionCatalog none;
    Binder constants(none);
    Scope scope;
    std::vector<Expr> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto e = constants.expr(arguments[i], scope, {false, false, "EXECUTE"});
        if (!e) return tl::unexpected(e.error());
        if (!e->is<plan::Literal>()) return engine_error("EXECUTE arguments must be literals");
        auto c = coerce(std::move(*e), types[i]);
        if (!c) return tl::unexpected(c.error());
        values.push_back(std::move(*c));
    }
    // A copy, so the prepared plan keeps its parameters and can be executed again with other
    // values.
    plan::BoundQuery out = prepared.bound;
    std::optional<QueryError> failure;
    plan::visit_query(out.query, [&](Expr& e) {
        auto* lit = e.as<plan::Literal>();
        // Nodes that are not parameters let the walk go on. Once a conversion has failed nothing
        // more is changed and the walk stops descending.
        if (failure || !lit || !lit->parameter) return !failure;
        const Expr& value = values[*lit->parameter];
        // Converted again to the type at this place in the plan, which may differ from the
        // parameter's own type, for example where the same parameter is used in two comparisons of
        // different types.
        auto v = convert_literal(value.as<plan::Literal>()->value, value.type, e.type);
        if (!v) {
            failure = QueryError::query_engine(
                fmt::format("cannot convert argument ${} to {}", *lit->parameter + 1, e.type.to_string()));
            return false;
        }
        lit->value = std::move(*v);
        // From here on the node is an ordinary literal, and the passes below see no trace of the
        // parameter.
        lit->parameter.reset();
        return true;
    });
    if (failure) return fail(std::move(*failure));
    // Placement waits for the values: a classifier sees real literals.
    place_conjuncts(out.query);
    auto projected = compute_projections(out.query);
    if (!projected) return tl::unexpected(projected.error());
    return out;
}

// Only queries are bound. Any other statement is refused with the first word of its printed text,
// so a DROP TABLE statement is reported as DROP.
QueryResult<plan::BoundQuery> bind_statement(const sql::Statement& statement, const SessionCatalog& catalog) {
    if (const auto* q = statement.query()) return bind_query(*q, catalog);
    std::string text = sql::to_sql(statement);
    std::string kind;
    for (char c : text) {
        if (c == ' ' || c == '(' || c == ';') break;
        // Upper-cases ASCII letters by hand, so the message does not depend on the locale.
        kind.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return engine_error(fmt::format("statement not supported: {}", kind));
}

}  // namespace rerazuder::query::binder
