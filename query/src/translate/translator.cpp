// IR to SQLite text. Every reference is `r<id>`, every column `c<i>`;
// catalog relations are `temp."rz$t<serial>"`, hoisted copies
// `"rz$m<k>"`, CTEs `"rz$w<k>"`; every literal is a numbered parameter.
// Expressions are fully parenthesised so SQLite's precedence never matters.

#include "query/src/translate/translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "query/src/binder/binder.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/binder/function_lookup.h"
#include "query/src/binder/type_rules.h"
#include "query/src/functions/function_table.h"
#include "query/src/parser/parser.h"
#include "query/src/plan/printer.h"
#include "query/src/plan/walk.h"
#include "query/src/translate/function_spelling.h"

namespace rerazuder::query::translate {

using plan::integer_bits;
using plan::is_float;
using plan::is_integer;
using plan::is_numeric;
using plan::is_signed_integer;
using plan::is_unsigned_integer;

using plan::DataType;
using plan::Expr;
using plan::TypeCode;

namespace {

class Translator {
public:
    explicit Translator(const plan::BoundQuery& bound) : bound_(bound) {}

    QueryResult<Translation> run() {
        const plan::Query& q = bound_.query;
        // User CTEs first get their names, so references print before bodies do.
        for (std::size_t i = 0; i < q.ctes.size(); ++i) {
            out_.demangling.emplace_back(fmt::format("rz$w{}", i), q.ctes[i].name);
        }
        std::vector<std::string> user_ctes;
        for (std::size_t i = 0; i < q.ctes.size(); ++i) {
            auto body = query(*q.ctes[i].query);
            if (!body) return tl::unexpected(body.error());
            user_ctes.push_back(fmt::format("\"rz$w{}\" AS ({})", i, *body));
        }
        auto main = query(q);
        if (!main) return tl::unexpected(main.error());
        std::string text;
        std::vector<std::string> all = hoisted_;
        all.insert(all.end(), user_ctes.begin(), user_ctes.end());
        if (!all.empty()) {
            text = "WITH ";
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (i) text += ", ";
                text += all[i];
            }
            text += " ";
        }
        text += *main;
        out_.sql = std::move(text);
        out_.output = q.output;
        out_.volatility = bound_.volatility;
        std::sort(out_.demangling.begin(), out_.demangling.end());
        out_.demangling.erase(std::unique(out_.demangling.begin(), out_.demangling.end()), out_.demangling.end());
        std::sort(out_.serials.begin(), out_.serials.end());
        out_.serials.erase(std::unique(out_.serials.begin(), out_.serials.end()), out_.serials.end());
        return std::move(out_);
    }

private:
    std::string param(plan::Value value, DataType type) {
        out_.bindings.push_back(Binding{Binding::Kind::Value, std::move(value), type, 0});
        return fmt::format("?{}", out_.bindings.size());
    }

    std::string scan_param(std::uint32_t scan) {
        out_.bindings.push_back(Binding{Binding::Kind::ScanRef, {}, DataType::int64(), scan});
        return fmt::format("?{}", out_.bindings.size());
    }

    // The leading constant of one of our calls: argument type codes.
    std::string type_constant(const std::vector<const Expr*>& args) {
        return param(plan::Value{plan::Blob{encode_argument_types(args)}}, DataType::binary());
    }

    std::string internal_call(std::string_view name, const std::vector<const Expr*>& args,
                              std::vector<std::string> printed) {
        if (const auto* row = functions::find_internal(name)) {
            out_.demangling.emplace_back(std::string(name), std::string(row->name));
        }
        std::string text = fmt::format("{}({}", name, type_constant(args));
        for (const auto& p : printed) text += ", " + p;
        return text + ")";
    }

    QueryResult<std::string> query(const plan::Query& q) {
        auto body = this->body(q.body, true);
        if (!body) return body;
        std::string text = *body;
        if (!q.order_by.empty()) {
            auto keys = sort_keys(q.order_by);
            if (!keys) return keys;
            text += " ORDER BY " + *keys;
        }
        if (q.limit || q.offset) {
            text += " LIMIT " + param(plan::Value{q.limit.value_or(-1)}, DataType::int64());
            if (q.offset) text += " OFFSET " + param(plan::Value{*q.offset}, DataType::int64());
        }
        return text;
    }

    // A body as a compound member (`simple`: a SELECT or VALUES SQLite
    // accepts inside a compound) or wrapped as a derived table.
    QueryResult<std::string> member(const plan::QueryBody& b, bool left) {
        bool simple = std::holds_alternative<plan::Select>(b.node) || std::holds_alternative<plan::ValuesBody>(b.node);
        if (left) {
            if (const auto* set = std::get_if<plan::SetOperation>(&b.node); set && !needs_emulation(*set)) {
                simple = true;
            }
        }
        auto text = body(b, false);
        if (!text) return text;
        if (simple) return text;
        return fmt::format("SELECT * FROM ({})", *text);
    }

    static bool needs_emulation(const plan::SetOperation& s) { return s.all && s.op != plan::SetOp::Union; }

    std::string columns_list(std::size_t n, const char* prefix = "") {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            out += fmt::format("{}c{}", prefix, i);
        }
        return out;
    }

    std::size_t width(const plan::QueryBody& b) {
        if (const auto* s = std::get_if<plan::Select>(&b.node)) return s->columns.size();
        if (const auto* s = std::get_if<plan::SetOperation>(&b.node)) return width(*s->left);
        if (const auto* v = std::get_if<plan::ValuesBody>(&b.node)) return v->rows[0].size();
        return std::get<plan::Box<plan::Query>>(b.node)->output.size();
    }

    QueryResult<std::string> body(const plan::QueryBody& b, bool top) {
        (void)top;
        if (const auto* s = std::get_if<plan::Select>(&b.node)) return select(*s);
        if (const auto* v = std::get_if<plan::ValuesBody>(&b.node)) {
            std::string rows;
            for (const auto& row : v->rows) {
                if (!rows.empty()) rows += ", ";
                std::string r;
                for (const auto& e : row) {
                    auto x = expr(e);
                    if (!x) return x;
                    if (!r.empty()) r += ", ";
                    r += *x;
                }
                rows += "(" + r + ")";
            }
            std::string cols;
            for (std::size_t i = 0; i < v->rows[0].size(); ++i) {
                if (i) cols += ", ";
                cols += fmt::format("column{} AS c{}", i + 1, i);
            }
            return fmt::format("SELECT {} FROM (VALUES {})", cols, rows);
        }
        if (const auto* nested = std::get_if<plan::Box<plan::Query>>(&b.node)) {
            auto q = query(**nested);
            if (!q) return q;
            return fmt::format("SELECT * FROM ({})", *q);
        }
        const auto& set = std::get<plan::SetOperation>(b.node);
        const char* op = set.op == plan::SetOp::Union ? "UNION" : set.op == plan::SetOp::Intersect ? "INTERSECT" : "EXCEPT";
        if (needs_emulation(set)) {
            // Each side numbered within its groups of equal rows; the distinct
            // operation over (row, number) keeps multiplicities.
            std::size_t n = width(*set.left);
            std::string cols = columns_list(n);
            auto left = body(*set.left, false);
            if (!left) return left;
            auto right = body(*set.right, false);
            if (!right) return right;
            auto numbered = [&](const std::string& side) {
                return fmt::format("SELECT {0}, row_number() OVER (PARTITION BY {0}) AS \"rz$n\" FROM ({1})", cols,
                                   side);
            };
            return fmt::format("SELECT {} FROM ({} {} {})", cols, numbered(*left), op, numbered(*right));
        }
        auto left = member(*set.left, true);
        if (!left) return left;
        auto right = member(*set.right, false);
        if (!right) return right;
        return fmt::format("{} {}{} {}", *left, op, set.all ? " ALL" : "", *right);
    }

    QueryResult<std::string> ref_source(const plan::RelationRef& ref, std::vector<std::string>& scan_conditions) {
        out_.demangling.emplace_back(fmt::format("r{}", ref.id), ref.label);
        for (std::size_t c = 0; c < ref.columns.size(); ++c) {
            out_.demangling.emplace_back(fmt::format("r{}.c{}", ref.id, c),
                                         fmt::format("{}.{}", ref.label, ref.columns[c].name));
        }
        switch (ref.source) {
            case plan::RefSource::Cte:
                return fmt::format("\"rz$w{}\" AS r{}", ref.cte, ref.id);
            case plan::RefSource::Derived: {
                auto q = query(**ref.derived);
                if (!q) return q;
                return fmt::format("({}) AS r{}", *q, ref.id);
            }
            case plan::RefSource::Catalog:
                break;
        }
        auto scan = static_cast<std::uint32_t>(out_.scans.size());
        out_.scans.push_back(ScanSpec{ref.relation, ref.serial, ref.id, ref.projection, ref.pushed});
        std::string table;
        if (const std::string_view module = ref.relation->eponymous_module(); !module.empty()) {
            // A table function: its module's own table, nothing of the database read.
            out_.demangling.emplace_back(std::string(module), ref.relation->name());
            table = fmt::format("\"{}\"", module);
        } else {
            out_.serials.push_back(ref.serial);
            out_.demangling.emplace_back(fmt::format("rz$t{}", ref.serial), ref.relation->name());
            bool listed = false;
            for (const auto& r : out_.read_set) listed = listed || r.serial == ref.serial;
            if (!listed) out_.read_set.push_back(ReadEntry{ref.relation->name(), ref.serial, ref.relation->kind()});
            table = fmt::format("temp.\"rz$t{}\"", ref.serial);
        }
        if (!ref.hoisted) {
            scan_conditions.push_back(fmt::format("r{}.rz$ref = {}", ref.id, scan_param(scan)));
            return fmt::format("{} AS r{}", table, ref.id);
        }
        std::string cols;
        for (auto c : ref.projection) {
            if (!cols.empty()) cols += ", ";
            cols += fmt::format("c{}", c);
        }
        if (cols.empty()) cols = "rz$ref";
        std::size_t k = hoisted_.size();
        hoisted_.push_back(fmt::format("\"rz$m{}\" AS MATERIALIZED (SELECT {} FROM {} WHERE rz$ref = {})", k, cols,
                                       table, scan_param(scan)));
        out_.demangling.emplace_back(fmt::format("rz$m{}", k), ref.label);
        return fmt::format("\"rz$m{}\" AS r{}", k, ref.id);
    }

    QueryResult<std::string> from(const plan::FromItem& item, const plan::Select& s,
                                  std::vector<std::string>& scan_conditions) {
        if (const auto* leaf = std::get_if<std::uint32_t>(&item.node)) {
            return ref_source(s.refs[*leaf], scan_conditions);
        }
        const auto& join = std::get<plan::JoinNode>(item.node);
        auto left = from(*join.left, s, scan_conditions);
        if (!left) return left;
        auto right = from(*join.right, s, scan_conditions);
        if (!right) return right;
        bool nested_right = std::holds_alternative<plan::JoinNode>(join.right->node);
        std::string r = nested_right ? "(" + *right + ")" : *right;
        const char* kw = "JOIN";
        switch (join.kind) {
            case plan::JoinKind::Inner: kw = "JOIN"; break;
            case plan::JoinKind::Left: kw = "LEFT JOIN"; break;
            case plan::JoinKind::Right: kw = "RIGHT JOIN"; break;
            case plan::JoinKind::Full: kw = "FULL JOIN"; break;
            case plan::JoinKind::Cross: kw = "CROSS JOIN"; break;
        }
        std::string text = fmt::format("{} {} {}", *left, kw, r);
        if (join.kind != plan::JoinKind::Cross) {
            if (join.on) {
                auto on = expr(*join.on);
                if (!on) return on;
                text += " ON " + *on;
            } else {
                text += " ON TRUE";
            }
        }
        return text;
    }

    QueryResult<std::string> select(const plan::Select& s) {
        std::string text = s.distinct ? "SELECT DISTINCT " : "SELECT ";
        // FROM first: it assigns scan parameters, and the text keeps parameter
        // numbers increasing in no particular order, which SQLite allows.
        std::vector<std::string> scan_conditions;
        std::string from_text;
        if (s.from) {
            auto f = from(*s.from, s, scan_conditions);
            if (!f) return f;
            from_text = *f;
        }
        for (std::size_t i = 0; i < s.columns.size(); ++i) {
            auto e = expr(s.columns[i].expr);
            if (!e) return e;
            if (i) text += ", ";
            text += fmt::format("{} AS c{}", *e, i);
        }
        if (s.from) text += " FROM " + from_text;
        std::vector<std::string> where = scan_conditions;
        if (s.where) {
            auto w = expr(*s.where);
            if (!w) return w;
            where.push_back(*w);
        }
        for (std::size_t i = 0; i < where.size(); ++i) text += (i ? " AND " : " WHERE ") + where[i];
        if (!s.group_by.empty()) {
            text += " GROUP BY ";
            for (std::size_t i = 0; i < s.group_by.size(); ++i) {
                auto g = expr(s.group_by[i]);
                if (!g) return g;
                if (i) text += ", ";
                text += *g;
            }
        }
        if (s.having) {
            auto h = expr(*s.having);
            if (!h) return h;
            text += " HAVING " + *h;
        }
        return text;
    }

    QueryResult<std::string> sort_keys(const std::vector<plan::SortKey>& keys) {
        std::string text;
        for (const auto& k : keys) {
            auto e = expr(k.expr);
            if (!e) return e;
            if (!text.empty()) text += ", ";
            text += fmt::format("{} {} NULLS {}", *e, k.descending ? "DESC" : "ASC", k.nulls_first ? "FIRST" : "LAST");
        }
        return text;
    }

    QueryResult<std::string> window(const plan::Window& w) {
        std::string text;
        if (!w.partition_by.empty()) {
            text += "PARTITION BY ";
            for (std::size_t i = 0; i < w.partition_by.size(); ++i) {
                auto e = expr(w.partition_by[i]);
                if (!e) return e;
                if (i) text += ", ";
                text += *e;
            }
        }
        if (!w.order_by.empty()) {
            auto keys = sort_keys(w.order_by);
            if (!keys) return keys;
            if (!text.empty()) text += " ";
            text += "ORDER BY " + *keys;
        }
        if (w.frame) {
            const char* units = w.frame->units == plan::FrameUnits::Rows    ? "ROWS"
                                : w.frame->units == plan::FrameUnits::Range ? "RANGE"
                                                                            : "GROUPS";
            auto bound = [&](const plan::FrameBound& b) -> std::string {
                switch (b.kind) {
                    case plan::FrameBoundKind::UnboundedPreceding: return "UNBOUNDED PRECEDING";
                    case plan::FrameBoundKind::UnboundedFollowing: return "UNBOUNDED FOLLOWING";
                    case plan::FrameBoundKind::CurrentRow: return "CURRENT ROW";
                    case plan::FrameBoundKind::Preceding:
                        return param(plan::Value{*b.offset}, DataType::int64()) + " PRECEDING";
                    case plan::FrameBoundKind::Following:
                        return param(plan::Value{*b.offset}, DataType::int64()) + " FOLLOWING";
                }
                return "CURRENT ROW";
            };
            if (!text.empty()) text += " ";
            if (w.frame->end) {
                text += fmt::format("{} BETWEEN {} AND {}", units, bound(w.frame->start), bound(*w.frame->end));
            } else {
                text += fmt::format("{} {}", units, bound(w.frame->start));
            }
        }
        return text;
    }

    // Statements run on 2 MiB threads: a left-deep operator chain is printed
    // by a loop, and each operator's text is made outside the recursive walk.
    QueryResult<std::string> expr(const Expr& e) {
        if (++depth_ > binder::kMaxExpressionDepth) {
            return binder::limit_exceeded("the expression depth", binder::kMaxExpressionDepth);
        }
        auto text = e.as<plan::Binary>() ? binary_chain(e) : expr_inner(e);
        --depth_;
        return text;
    }

    QueryResult<std::string> binary_chain(const Expr& top) {
        std::vector<const Expr*> spine{&top};
        while (const auto* next = spine.back()->as<plan::Binary>()->left->as<plan::Binary>()) {
            (void)next;
            spine.push_back(&*spine.back()->as<plan::Binary>()->left);
        }
        const std::size_t base = depth_;
        if (base - 1 + spine.size() > binder::kMaxExpressionDepth) {
            return binder::limit_exceeded("the expression depth", binder::kMaxExpressionDepth);
        }
        depth_ = base + spine.size() - 1;
        QueryResult<std::string> acc = expr(*spine.back()->as<plan::Binary>()->left);
        for (std::size_t i = spine.size(); i-- > 0 && acc;) {
            depth_ = base + i;
            auto right = expr(*spine[i]->as<plan::Binary>()->right);
            if (!right) {
                acc = std::move(right);
                break;
            }
            acc = binary_text(*spine[i], std::move(*acc), std::move(*right));
        }
        depth_ = base;
        return acc;
    }

    [[gnu::noinline]] QueryResult<std::string> binary_text(const Expr& e, std::string l, std::string r) {
        using plan::BinaryOp;
        const auto* b = e.as<plan::Binary>();
        const char* op = nullptr;
        switch (b->op) {
            case BinaryOp::Add:
            case BinaryOp::Subtract:
            case BinaryOp::Multiply:
                if (e.type.is_integer()) {
                    auto name = b->op == BinaryOp::Add        ? binder::internal::kAdd
                                : b->op == BinaryOp::Subtract ? binder::internal::kSubtract
                                                              : binder::internal::kMultiply;
                    return internal_call(name, {&*b->left, &*b->right}, {l, r});
                }
                op = b->op == BinaryOp::Add ? "+" : b->op == BinaryOp::Subtract ? "-" : "*";
                break;
            case BinaryOp::Divide:
                return internal_call(binder::internal::kDivide, {&*b->left, &*b->right}, {l, r});
            case BinaryOp::Modulo:
                return internal_call(binder::internal::kModulo, {&*b->left, &*b->right}, {l, r});
            case BinaryOp::Concat: op = "||"; break;
            case BinaryOp::Eq: op = "="; break;
            case BinaryOp::NotEq: op = "<>"; break;
            case BinaryOp::Lt: op = "<"; break;
            case BinaryOp::LtEq: op = "<="; break;
            case BinaryOp::Gt: op = ">"; break;
            case BinaryOp::GtEq: op = ">="; break;
            case BinaryOp::IsDistinctFrom: op = "IS NOT"; break;
            case BinaryOp::IsNotDistinctFrom: op = "IS"; break;
            case BinaryOp::And: op = "AND"; break;
            case BinaryOp::Or: op = "OR"; break;
        }
        return fmt::format("({} {} {})", l, op, r);
    }

    QueryResult<std::string> list(const std::vector<Expr>& es) {
        std::string text;
        for (const auto& x : es) {
            auto p = expr(x);
            if (!p) return p;
            if (!text.empty()) text += ", ";
            text += *p;
        }
        return text;
    }

    QueryResult<std::string> expr_inner(const Expr& e) {
        using plan::BinaryOp;
        if (const auto* c = e.as<plan::ColumnRef>()) return fmt::format("r{}.c{}", c->ref, c->column);
        if (const auto* o = e.as<plan::OutputRef>()) return fmt::format("c{}", o->index);
        if (const auto* l = e.as<plan::Literal>()) {
            if (l->parameter) {
                return binder::engine_error(fmt::format("parameter ${} has no value", *l->parameter + 1));
            }
            return param(l->value, e.type);
        }
        if (const auto* u = e.as<plan::Unary>()) {
            auto x = expr(*u->operand);
            if (!x) return x;
            if (u->op == plan::UnaryOp::Not) return "(NOT " + *x + ")";
            if (e.type.is_integer()) return internal_call(binder::internal::kNegate, {&*u->operand}, {*x});
            return "(- " + *x + ")";
        }
        if (const auto* n = e.as<plan::IsNull>()) {
            auto x = expr(*n->operand);
            if (!x) return x;
            return fmt::format("({} IS {}NULL)", *x, n->negated ? "NOT " : "");
        }
        if (const auto* n = e.as<plan::IsBool>()) {
            auto x = expr(*n->operand);
            if (!x) return x;
            return fmt::format("({} IS {}{})", *x, n->negated ? "NOT " : "", n->value ? "TRUE" : "FALSE");
        }
        if (const auto* n = e.as<plan::InList>()) {
            auto x = expr(*n->operand);
            if (!x) return x;
            auto items = list(n->list);
            if (!items) return items;
            return fmt::format("({} {}IN ({}))", *x, n->negated ? "NOT " : "", *items);
        }
        if (const auto* n = e.as<plan::Between>()) {
            auto x = expr(*n->operand);
            if (!x) return x;
            auto lo = expr(*n->low);
            if (!lo) return lo;
            auto hi = expr(*n->high);
            if (!hi) return hi;
            return fmt::format("({} {}BETWEEN {} AND {})", *x, n->negated ? "NOT " : "", *lo, *hi);
        }
        if (const auto* n = e.as<plan::Like>()) return like(*n);
        if (const auto* n = e.as<plan::Case>()) {
            std::string text = "CASE";
            if (n->operand) {
                auto x = expr(**n->operand);
                if (!x) return x;
                text += " " + *x;
            }
            for (const auto& w : n->whens) {
                auto c = expr(w.condition);
                if (!c) return c;
                auto r = expr(w.result);
                if (!r) return r;
                text += fmt::format(" WHEN {} THEN {}", *c, *r);
            }
            if (n->otherwise) {
                auto x = expr(**n->otherwise);
                if (!x) return x;
                text += " ELSE " + *x;
            }
            return text + " END";
        }
        if (const auto* n = e.as<plan::Cast>()) {
            auto x = expr(*n->operand);
            if (!x) return x;
            const DataType& from = n->operand->type;
            bool widening = from.is_integer() && e.type.is_integer() && integer_bits(e.type) >= integer_bits(from) &&
                            (e.type.is_signed_integer() || from.is_unsigned_integer()) &&
                            !(e.type.is_signed_integer() && from.is_unsigned_integer() &&
                              integer_bits(e.type) == integer_bits(from));
            if (widening) return x;
            std::string spec = param(cast_spec(from, e.type), DataType::int64());
            return internal_call(n->try_cast ? binder::internal::kTryCast : binder::internal::kCast, {&*n->operand},
                                 {*x, spec});
        }
        if (const auto* n = e.as<plan::Call>()) return call(*n);
        return subquery(std::get<plan::Subquery>(e.node));
    }

    QueryResult<std::string> like(const plan::Like& n) {
        auto x = expr(*n.operand);
        if (!x) return x;
        std::string pattern;
        if (n.kind == plan::LikeKind::RegexpI) {
            if (const auto* lit = n.pattern->as<plan::Literal>(); lit && !lit->value.is_null()) {
                pattern = param(plan::Value{"(?i)" + std::get<std::string>(lit->value.v)}, DataType::utf8());
            } else {
                auto p = expr(*n.pattern);
                if (!p) return p;
                pattern = fmt::format("({} || {})", param(plan::Value{std::string("(?i)")}, DataType::utf8()), *p);
            }
        } else {
            auto p = expr(*n.pattern);
            if (!p) return p;
            pattern = *p;
        }
        std::string_view name = binder::internal::kLike;
        switch (n.kind) {
            case plan::LikeKind::Like: name = binder::internal::kLike; break;
            case plan::LikeKind::ILike: name = binder::internal::kIlike; break;
            case plan::LikeKind::Glob: name = binder::internal::kGlob; break;
            case plan::LikeKind::Regexp:
            case plan::LikeKind::RegexpI: name = binder::internal::kRegexp; break;
        }
        std::vector<const Expr*> args{&*n.operand, &*n.pattern};
        std::vector<std::string> printed{*x, pattern};
        if (n.kind == plan::LikeKind::Glob || n.kind == plan::LikeKind::Regexp ||
            n.kind == plan::LikeKind::RegexpI) {
            // glob() and regexp() take (pattern, text)
            std::swap(args[0], args[1]);
            std::swap(printed[0], printed[1]);
        }
        if (n.escape) {
            auto esc = expr(**n.escape);
            if (!esc) return esc;
            args.push_back(&**n.escape);
            printed.push_back(*esc);
        }
        std::string text = internal_call(name, args, printed);
        return n.negated ? "(NOT " + text + ")" : text;
    }

    QueryResult<std::string> call(const plan::Call& c) {
        std::vector<std::string> printed;
        std::vector<const Expr*> args;
        for (const auto& a : c.args) {
            auto x = expr(a);
            if (!x) return x;
            printed.push_back(*x);
            args.push_back(&a);
        }
        std::string text;
        if (c.internal == binder::internal::kStringAgg) {
            if (printed.size() == 1) {
                // group_concat's separator.
                static const Expr comma{plan::Literal{plan::Value{std::string(",")}, std::nullopt}, DataType::utf8()};
                printed.push_back(param(plan::Value{std::string(",")}, DataType::utf8()));
                args.push_back(&comma);
            }
            std::vector<bool> descending, nulls_first;
            for (const auto& k : c.order_by) {
                auto x = expr(k.expr);
                if (!x) return x;
                printed.push_back(*x);
                args.push_back(&k.expr);
                descending.push_back(k.descending);
                nulls_first.push_back(k.nulls_first);
            }
            std::string spec = param(string_agg_sort_spec(descending, nulls_first), DataType::binary());
            text = fmt::format("{}({}, {}", c.internal, type_constant(args), spec);
            for (const auto& p : printed) text += ", " + p;
            text += ")";
            if (c.distinct) return binder::not_supported("DISTINCT in string_agg");
        } else if (c.typed_constant) {
            text = internal_call(c.internal, args, printed);
        } else {
            text = c.internal + "(";
            if (c.distinct) text += "DISTINCT ";
            if (c.star) text += "*";
            for (std::size_t i = 0; i < printed.size(); ++i) text += (i ? ", " : "") + printed[i];
            text += ")";
        }
        if (c.internal != c.name) out_.demangling.emplace_back(c.internal, c.name);
        if (c.filter) {
            auto f = expr(**c.filter);
            if (!f) return f;
            text += " FILTER (WHERE " + *f + ")";
        }
        if (c.over) {
            auto w = window(**c.over);
            if (!w) return w;
            text += " OVER (" + *w + ")";
        }
        return text;
    }

    QueryResult<std::string> subquery(const plan::Subquery& s) {
        auto q = query(*s.query);
        if (!q) return q;
        switch (s.kind) {
            case plan::SubqueryKind::Exists:
                return fmt::format("({}EXISTS ({}))", s.negated ? "NOT " : "", *q);
            case plan::SubqueryKind::In: {
                auto x = expr(**s.operand);
                if (!x) return x;
                return fmt::format("({} {}IN ({}))", *x, s.negated ? "NOT " : "", *q);
            }
            case plan::SubqueryKind::Scalar: {
                // Two rows are enough to know there are too many.
                Expr column{plan::OutputRef{0}, s.query->output.fields()[0].type};
                std::string two = param(plan::Value{std::int64_t{2}}, DataType::int64());
                std::string single = internal_call(binder::internal::kSingle, {&column}, {"c0"});
                return fmt::format("(SELECT {} FROM (SELECT c0 FROM ({}) LIMIT {}))", single, *q, two);
            }
        }
        return q;
    }

    const plan::BoundQuery& bound_;
    Translation out_;
    std::vector<std::string> hoisted_;
    std::size_t depth_ = 0;
};

}  // namespace

QueryResult<Translation> translate(plan::BoundQuery bound) {
    auto translation = Translator(bound).run();
    if (translation) translation->ir = std::make_shared<const plan::Query>(std::move(bound.query));
    return translation;
}

std::string Translation::logical_plan() const { return ir ? plan::print_plan(*ir) : std::string(); }

QueryResult<Translation> plan_sql(std::string_view text, const binder::SessionCatalog& catalog) {
    auto statements = sql::parse_sql(text);
    if (!statements) return fail(QueryError::query_engine(statements.error().to_string()));
    if (statements->size() != 1) {
        return fail(QueryError::query_engine(
            fmt::format("expected exactly one statement, found {}", statements->size())));
    }
    auto bound = binder::bind_statement((*statements)[0], catalog);
    if (!bound) return tl::unexpected(bound.error());
    return translate(std::move(*bound));
}

std::string demangle(const Translation& translation, std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries = translation.demangling;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    auto is_word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (i == 0 || !is_word(text[i - 1])) {
            for (const auto& [from, to] : entries) {
                if (text.compare(i, from.size(), from) != 0) continue;
                std::size_t end = i + from.size();
                if (end < text.size() && is_word(text[end])) continue;
                out += to;
                i = end;
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        if (text.compare(i, 3, "rz$") == 0) {
            i += 3;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace rerazuder::query::translate
