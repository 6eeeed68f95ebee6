/*
 * Renders a Query or a single Expr as text. The entry points make a Printer, have it learn the
 * relation refs of the query and its nested blocks, and then let it recurse: query, body, select
 * and from append indented lines to one string, while expr picks a node overload and returns a
 * fragment for such a line. The two sides meet at a Subquery, where a nested Printer produces
 * lines that are folded back into a fragment. Learning has to come first, because columns are
 * printed before the relation that owns them is reached. The Printer keeps pointers into the
 * query, which must stay alive and unmoved meanwhile.
 */
#include "query/src/plan/printer.h"

#include <fmt/format.h>

#include <map>

#include "query/src/plan/walk.h"

namespace rerazuder::query::plan {

namespace {

// Dispatches on the alternative held by the value, without its SQL type, so a boolean or any other
// type stored as an integer comes out as a bare number here; the Literal overload of node() adds
// what the type calls for.
std::string value_text(const Value& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "NULL";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return fmt::format("{}", x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                std::string out = "'";
                for (char c : x) {
                    out += c;
                    // A quote is doubled so the text stays one SQL string: it's becomes 'it''s'.
                    if (c == '\'') out += '\'';
                }
                return out + "'";
            } else {
                std::string out = "x'";
                // Two digits per byte, zero-padded, keep byte boundaries readable: bytes 10 and
                // 255 give x'0aff'.
                for (unsigned char c : x.bytes) out += fmt::format("{:02x}", c);
                return out + "'";
            }
        },
        v.v);
}

const char* binary_text(BinaryOp op) {
    switch (op) {
        case BinaryOp::Add: return "+";
        case BinaryOp::Subtract: return "-";
        case BinaryOp::Multiply: return "*";
        case BinaryOp::Divide: return "/";
        case BinaryOp::Modulo: return "%";
        case BinaryOp::Concat: return "||";
        case BinaryOp::Eq: return "=";
        case BinaryOp::NotEq: return "<>";
        case BinaryOp::Lt: return "<";
        case BinaryOp::LtEq: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::GtEq: return ">=";
        case BinaryOp::IsDistinctFrom: return "IS DISTINCT FROM";
        case BinaryOp::IsNotDistinctFrom: return "IS NOT DISTINCT FROM";
        case BinaryOp::And: return "AND";
        case BinaryOp::Or: return "OR";
    }
    // Reached only by a value that is none of the cases above; the switch has no default, so
    // compilers that check enum coverage can point out a new operator.
    return "?";
}

// Holds the name table for one printing run. Nested subqueries get a Printer of their own, seeded
// from this one.
class Printer {
public:
    // With names, column references print as label.column; without, by id.
    explicit Printer(bool names) : names_(names) {}

    // visit_selects also reaches blocks inside CTEs, derived tables and subqueries, so one call
    // covers the whole tree. Should an id occur twice, the block visited later wins.
    void learn(const Query& q) {
        visit_selects(q, [&](const Select& s) {
            for (const auto& r : s.refs) refs_[r.id] = &r;
        });
    }

    // The node is passed together with its Expr because some overloads (Literal, Cast) need the
    // type kept on the Expr. A new alternative needs a node() overload, or this visit does not
    // compile.
    std::string expr(const Expr& e) {
        return std::visit([&](const auto& n) { return node(n, e); }, e.node);
    }

    std::string keys(const std::vector<SortKey>& ks) {
        std::string out;
        for (const auto& k : ks) {
            if (!out.empty()) out += ", ";
            out += fmt::format("{} {} NULLS {}", expr(k.expr), k.descending ? "DESC" : "ASC",
                               k.nulls_first ? "FIRST" : "LAST");
        }
        return out;
    }

    // Each line that is printed pushes what it consumes one level deeper. With both a limit and a
    // sort at depth 0, Limit stands at 0, Sort at 1 and the body at 2; without them the body
    // starts at 0. CTEs come first and leave the depth of the main plan unchanged.
    void query(const Query& q, int depth, std::string& out) {
        for (std::size_t i = 0; i < q.ctes.size(); ++i) {
            line(out, depth, fmt::format("With: {}", q.ctes[i].name));
            query(*q.ctes[i].query, depth + 1, out);
        }
        // An offset alone is enough for a Limit line: offset 5 with no limit gives skip=5,
        // fetch=None, and limit 10 alone gives skip=0, fetch=10.
        if (q.limit || q.offset) {
            line(out, depth, fmt::format("Limit: skip={}, fetch={}", q.offset.value_or(0),
                                         q.limit ? std::to_string(*q.limit) : std::string("None")));
            ++depth;
        }
        if (!q.order_by.empty()) {
            line(out, depth, "Sort: " + keys(q.order_by));
            ++depth;
        }
        body(q.body, depth, out);
    }

private:
    // Two spaces per level. Every line ends in a newline, which print_plan and the Subquery
    // overload strip from the last one.
    static void line(std::string& out, int depth, const std::string& text) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += text;
        out += '\n';
    }

    void body(const QueryBody& b, int depth, std::string& out) {
        if (const auto* s = std::get_if<Select>(&b.node)) return select(*s, depth, out);
        if (const auto* set = std::get_if<SetOperation>(&b.node)) {
            const char* op = set->op == SetOp::Union ? "Union" : set->op == SetOp::Intersect ? "Intersect" : "Except";
            line(out, depth, fmt::format("{}{}", op, set->all ? " All" : ""));
            body(*set->left, depth + 1, out);
            body(*set->right, depth + 1, out);
            return;
        }
        if (const auto* v = std::get_if<ValuesBody>(&b.node)) {
            std::string rows;
            for (const auto& row : v->rows) {
                std::string r;
                // The empty check on the accumulator places separators before all but the first
                // item, so rows 1, 2 and 3, 4 give (1, 2), (3, 4).
                for (const auto& e : row) r += (r.empty() ? "" : ", ") + expr(e);
                rows += (rows.empty() ? "(" : ", (") + r + ")";
            }
            line(out, depth, "Values: " + rows);
            return;
        }
        // The remaining alternative is a nested query. It adds no line of its own, so it is
        // printed at the same depth; std::get would throw for an alternative not handled above.
        query(*std::get<Box<Query>>(b.node), depth, out);
    }

    // Prints the block from its output down to its input: projection, HAVING, aggregate, WHERE,
    // then FROM. The depth grows only for lines really printed, so a block with just a projection
    // and a table has the scan one level below the projection.
    void select(const Select& s, int depth, std::string& out) {
        std::string cols;
        for (const auto& c : s.columns) {
            cols += (cols.empty() ? "" : ", ") + fmt::format("{} AS {} ({})", expr(c.expr), c.name, c.expr.type.to_string());
        }
        line(out, depth++, std::string(s.distinct ? "Distinct " : "") + "Projection: " + cols);
        if (s.having) line(out, depth++, "Filter: " + expr(*s.having));
        // Tested by the flag and not by group_by, so an aggregate without grouping still prints,
        // as groupBy=[]. The aggregate calls themselves show up in the expressions that use them.
        if (s.aggregate) {
            std::string groups;
            for (const auto& g : s.group_by) groups += (groups.empty() ? "" : ", ") + expr(g);
            line(out, depth++, "Aggregate: groupBy=[" + groups + "]");
        }
        if (s.where) line(out, depth++, "Filter: " + expr(*s.where));
        if (s.from) from(*s.from, s, depth, out);
    }

    void from(const FromItem& item, const Select& s, int depth, std::string& out) {
        if (const auto* leaf = std::get_if<std::uint32_t>(&item.node)) {
            // A leaf holds a position in this block's refs, not a ref id; ids are what ColumnRef
            // carries and refs_ is keyed by.
            const RelationRef& r = s.refs[*leaf];
            if (r.source == RefSource::Derived) {
                line(out, depth, fmt::format("SubqueryAlias: {}", r.label));
                query(**r.derived, depth + 1, out);
                return;
            }
            std::string text = fmt::format("{}: {}", r.source == RefSource::Cte ? "CteScan" : "TableScan", r.label);
            // Only catalog tables show projection, filters and the materialized mark. A CTE scan
            // shows just its label, its plan being printed under With.
            if (r.source == RefSource::Catalog) {
                std::string proj;
                // The projection lists positions in r.columns: with columns a, b, c, the
                // projection 0, 2 prints as [a, c].
                for (auto c : r.projection) proj += (proj.empty() ? "" : ", ") + r.columns[c].name;
                text += " projection=[" + proj + "]";
                if (!r.pushed.empty()) {
                    std::string pushed;
                    for (const auto& p : r.pushed) pushed += (pushed.empty() ? "" : ", ") + expr(p);
                    text += " filters=[" + pushed + "]";
                }
                if (r.hoisted) text += " materialized";
            }
            line(out, depth, text);
            return;
        }
        const auto& j = std::get<JoinNode>(item.node);
        const char* kind = j.kind == JoinKind::Inner  ? "Inner"
                           : j.kind == JoinKind::Left ? "Left"
                           : j.kind == JoinKind::Right ? "Right"
                           : j.kind == JoinKind::Full  ? "Full"
                                                       : "Cross";
        // Without a condition, as in a cross join, the text after the colon is left empty.
        line(out, depth, fmt::format("{} Join: {}", kind, j.on ? expr(*j.on) : std::string()));
        from(*j.left, s, depth + 1, out);
        from(*j.right, s, depth + 1, out);
    }

    std::string node(const ColumnRef& c, const Expr&) {
        if (names_) {
            // A ref that was not learned, for example when the scope given to print_expr does not
            // contain it, falls through to the id form, such as r3.c0, rather than failing.
            auto it = refs_.find(c.ref);
            if (it != refs_.end()) return fmt::format("{}.{}", it->second->label, it->second->columns[c.column].name);
        }
        return fmt::format("r{}.c{}", c.ref, c.column);
    }
    // Positions are stored from 0 and shown from 1, so index 0 prints as #1; parameters below
    // follow the same rule and start at $1.
    std::string node(const OutputRef& o, const Expr&) { return fmt::format("#{}", o.index + 1); }
    std::string node(const Literal& l, const Expr& e) {
        // The order of these tests matters. A parameter shows its number even if a value is
        // attached, and NULL must be ruled out before the boolean case, where std::get on a null
        // value would throw.
        if (l.parameter) return fmt::format("${}", *l.parameter + 1);
        if (l.value.is_null()) return "NULL";
        if (e.type.code() == TypeCode::Boolean) return std::get<std::int64_t>(l.value.v) ? "true" : "false";
        std::string text = value_text(l.value);
        // These three types print bare; any other type is appended after ::, so that literals with
        // equal text but different types can be told apart.
        if (e.type.code() == TypeCode::Int64 || e.type.code() == TypeCode::Float64 || e.type.code() == TypeCode::Utf8) {
            return text;
        }
        return fmt::format("{}::{}", text, e.type.to_string());
    }
    std::string node(const Unary& u, const Expr&) {
        return u.op == UnaryOp::Not ? "NOT " + expr(*u.operand) : "(- " + expr(*u.operand) + ")";
    }
    // Always parenthesized, so the tree's grouping is visible without precedence rules: a + b * c
    // prints as (a + (b * c)).
    std::string node(const Binary& b, const Expr&) {
        return fmt::format("({} {} {})", expr(*b.left), binary_text(b.op), expr(*b.right));
    }
    std::string node(const IsNull& n, const Expr&) {
        return fmt::format("{} IS {}NULL", expr(*n.operand), n.negated ? "NOT " : "");
    }
    std::string node(const IsBool& n, const Expr&) {
        return fmt::format("{} IS {}{}", expr(*n.operand), n.negated ? "NOT " : "", n.value ? "TRUE" : "FALSE");
    }
    std::string node(const InList& n, const Expr&) {
        std::string items;
        for (const auto& e : n.list) items += (items.empty() ? "" : ", ") + expr(e);
        return fmt::format("{} {}IN ({})", expr(*n.operand), n.negated ? "NOT " : "", items);
    }
    std::string node(const Between& n, const Expr&) {
        return fmt::format("{} {}BETWEEN {} AND {}", expr(*n.operand), n.negated ? "NOT " : "", expr(*n.low),
                           expr(*n.high));
    }
    std::string node(const Like& n, const Expr&) {
        const char* kw = n.kind == LikeKind::Like    ? "LIKE"
                         : n.kind == LikeKind::ILike ? "ILIKE"
                         : n.kind == LikeKind::Glob  ? "GLOB"
                         : n.kind == LikeKind::Regexp ? "~"
                                                      : "~*";
        std::string text = fmt::format("{} {}{} {}", expr(*n.operand), n.negated ? "NOT " : "", kw, expr(*n.pattern));
        // The first star opens the optional, the second the box within it; the same pattern recurs
        // for the other optional operands.
        if (n.escape) text += " ESCAPE " + expr(**n.escape);
        return text;
    }
    std::string node(const Case& n, const Expr&) {
        std::string text = "CASE";
        if (n.operand) text += " " + expr(**n.operand);
        for (const auto& w : n.whens) text += fmt::format(" WHEN {} THEN {}", expr(w.condition), expr(w.result));
        if (n.otherwise) text += " ELSE " + expr(**n.otherwise);
        return text + " END";
    }
    // The target type is not in the Cast node but is the type of the whole expression.
    std::string node(const Cast& n, const Expr& e) {
        return fmt::format("{}({} AS {})", n.try_cast ? "TRY_CAST" : "CAST", expr(*n.operand), e.type.to_string());
    }
    // Builds the call in SQL order: DISTINCT, arguments and ORDER BY inside the parentheses, then
    // FILTER, then OVER. An empty window still prints as OVER (), which sets a window call apart
    // from a plain aggregate.
    std::string node(const Call& c, const Expr&) {
        std::string args = c.star ? "*" : "";
        for (const auto& a : c.args) args += (args.empty() ? "" : ", ") + expr(a);
        std::string text = fmt::format("{}({}{}", c.name, c.distinct ? "DISTINCT " : "", args);
        if (!c.order_by.empty()) text += " ORDER BY " + keys(c.order_by);
        text += ")";
        if (c.filter) text += " FILTER (WHERE " + expr(**c.filter) + ")";
        if (c.over) {
            std::string w;
            for (const auto& p : (*c.over)->partition_by) w += (w.empty() ? "PARTITION BY " : ", ") + expr(p);
            if (!(*c.over)->order_by.empty()) w += (w.empty() ? "" : " ") + std::string("ORDER BY ") + keys((*c.over)->order_by);
            text += " OVER (" + w + ")";
        }
        return text;
    }
    std::string node(const Subquery& s, const Expr&) {
        std::string inner;
        Printer nested(names_);
        // The copied table lets a correlated column resolve to the outer relation's label. learn()
        // then adds the inner refs to the copy only, leaving this Printer's table as it was.
        nested.refs_ = refs_;
        nested.learn(*s.query);
        nested.query(*s.query, 0, inner);
        if (!inner.empty() && inner.back() == '\n') inner.pop_back();
        std::string flat;
        // The inner plan has to fit on the line of its surrounding expression, so line breaks
        // become bars while indentation stays: a projection over a scan reads Projection: ... |
        // TableScan: ...
        for (char c : inner) flat += c == '\n' ? std::string(" | ") : std::string(1, c);
        switch (s.kind) {
            case SubqueryKind::Exists: return fmt::format("{}EXISTS ({})", s.negated ? "NOT " : "", flat);
            case SubqueryKind::In:
                return fmt::format("{} {}IN ({})", expr(**s.operand), s.negated ? "NOT " : "", flat);
            case SubqueryKind::Scalar: return "(" + flat + ")";
        }
        return flat;
    }

    bool names_;
    // Keyed by ref id. The pointers are borrowed from the learned query's refs vectors and dangle
    // if those are resized or destroyed.
    std::map<std::uint32_t, const RelationRef*> refs_;
};

}  // namespace

std::string print_plan(const Query& query) {
    Printer p(true);
    p.learn(query);
    std::string out;
    p.query(query, 0, out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// With a null scope nothing is learned and columns print by id, so no query is needed; with a
// scope they print by label and name.
std::string print_expr(const Expr& expr, const Query* scope) {
    Printer p(scope != nullptr);
    if (scope) p.learn(*scope);
    return p.expr(expr);
}

}  // namespace rerazuder::query::plan
