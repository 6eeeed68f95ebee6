// Expression binding and typing.

#include <fmt/format.h>

#include <algorithm>

#include "query/src/binder/literal_inspection.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/binder/type_rules.h"
#include "query/src/functions/casts.h"
#include "query/src/functions/return_type.h"
#include "query/src/translate/function_spelling.h"
#include "query/src/parser/printer.h"
#include "query/src/plan/printer.h"
#include "query/src/plan/walk.h"

namespace rerazuder::query::binder {

using plan::DataType;
using plan::Expr;
using plan::TypeCode;

tl::unexpected<QueryError> not_supported(std::string_view what) {
    return engine_error(fmt::format("{} is not supported", what));
}

tl::unexpected<QueryError> limit_exceeded(std::string_view what, std::size_t limit) {
    return engine_error(fmt::format("{} exceeds the SQL limit of {}", what, limit));
}

namespace {

Expr make(Expr::Node node, DataType type) { return Expr{std::move(node), type}; }

std::string literal_text(const Expr& e) {
    const auto* lit = e.as<plan::Literal>();
    if (!lit) return "";
    if (lit->parameter) return fmt::format("${}", *lit->parameter + 1);
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return fmt::format("{}", v);
            else if constexpr (std::is_same_v<T, std::string>) return "'" + v + "'";
            else return "blob";
        },
        lit->value.v);
}

bool is_boolish(const DataType& t) { return t.code() == TypeCode::Boolean || t.code() == TypeCode::Null; }

// Integers widening into a wider integer keep their storage: no conversion.
bool same_storage_widening(const DataType& from, const DataType& to) {
    return (from.is_integer() && to.is_integer() && integer_bits(to) >= integer_bits(from) &&
            (to.is_signed_integer() || from.is_unsigned_integer())) ||
           from.code() == TypeCode::Null;
}

QueryResult<void> require_boolean(const Expr& e, std::string_view what) {
    if (is_boolish(e.type)) return {};
    return engine_error(fmt::format("{} must be Boolean, not {}", what, e.type.to_string()));
}

}  // namespace

Expr retyped_literal(const Expr& literal, plan::Value value, const DataType& type) {
    Expr out = literal_expr(std::move(value), type);
    out.as<plan::Literal>()->parameter = literal.as<plan::Literal>()->parameter;
    return out;
}

QueryResult<Expr> coerce(Expr e, const DataType& type) {
    if (e.type == type) return e;
    if (const auto* lit = e.as<plan::Literal>()) {
        note_literal_inspected(e);
        auto converted = convert_literal(lit->value, e.type, type);
        if (!converted) {
            return engine_error(fmt::format("cannot convert {} to {}", literal_text(e), type.to_string()));
        }
        return retyped_literal(e, std::move(*converted), type);
    }
    return make(plan::Cast{std::move(e), false}, type);
}

QueryResult<void> unify(Expr& a, Expr& b, std::string_view what) {
    if (a.type == b.type) return {};
    note_literal_inspected(a);
    note_literal_inspected(b);
    // A literal meets the other side's type when it converts exactly.
    if (b.is<plan::Literal>() && !a.is<plan::Literal>() && a.type.code() != TypeCode::Null) {
        if (auto v = convert_literal(b.as<plan::Literal>()->value, b.type, a.type)) {
            b = retyped_literal(b, std::move(*v), a.type);
            return {};
        }
        if (b.type.code() == TypeCode::Utf8) {
            return engine_error(fmt::format("cannot convert {} to {}", literal_text(b), a.type.to_string()));
        }
    }
    if (a.is<plan::Literal>() && !b.is<plan::Literal>() && b.type.code() != TypeCode::Null) {
        if (auto v = convert_literal(a.as<plan::Literal>()->value, a.type, b.type)) {
            a = retyped_literal(a, std::move(*v), b.type);
            return {};
        }
        if (a.type.code() == TypeCode::Utf8) {
            return engine_error(fmt::format("cannot convert {} to {}", literal_text(a), b.type.to_string()));
        }
    }
    auto common = common_type(a.type, b.type);
    if (!common) {
        return engine_error(fmt::format("cannot apply {} to {} and {}", what, a.type.to_string(), b.type.to_string()));
    }
    // Integers compare across widths in SQLite as they are; everything else
    // meets in the common type.
    bool both_integers = a.type.is_integer() && b.type.is_integer();
    if (!both_integers || !same_storage_widening(a.type, *common)) {
        auto ca = coerce(std::move(a), *common);
        if (!ca) return tl::unexpected(ca.error());
        a = std::move(*ca);
    }
    if (!both_integers || !same_storage_widening(b.type, *common)) {
        auto cb = coerce(std::move(b), *common);
        if (!cb) return tl::unexpected(cb.error());
        b = std::move(*cb);
    }
    return {};
}

QueryResult<DataType> unify_all(std::vector<Expr*> exprs, std::string_view what) {
    DataType type = DataType::null();
    // Non-literal types first, so literals convert to the columns they meet.
    for (int pass = 0; pass < 2; ++pass) {
        for (Expr* e : exprs) {
            if ((pass == 0) == e->is<plan::Literal>()) continue;
            if (pass == 1 && type.code() != TypeCode::Null) {
                // A literal already of the type takes it as it is.
                if (e->type != type) note_literal_inspected(*e);
                auto* lit = e->as<plan::Literal>();
                if (convert_literal(lit->value, e->type, type)) continue;
            }
            auto common = common_type(type, e->type);
            if (!common) {
                return engine_error(
                    fmt::format("cannot apply {} to {} and {}", what, type.to_string(), e->type.to_string()));
            }
            type = *common;
        }
    }
    for (Expr* e : exprs) {
        if (e->type == type) continue;
        auto c = coerce(std::move(*e), type);
        if (!c) return tl::unexpected(c.error());
        *e = std::move(*c);
    }
    return type;
}

bool same_expr(const Expr& a, const Expr& b) { return plan::print_expr(a) == plan::print_expr(b); }

namespace {

void lower_names(sql::Expr& e);

void lower_names(std::vector<sql::Expr>& es) {
    for (auto& e : es) lower_names(e);
}

void lower_names(sql::Expr& e) {
    std::visit(
        [](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, sql::Function>) {
                for (auto& part : n.name.parts) part.value = ascii_lower(part.value);
                for (auto& a : n.args) lower_names(*a.value);
                if (n.filter) lower_names(**n.filter);
            } else if constexpr (std::is_same_v<T, sql::BinaryOp>) {
                lower_names(*n.left);
                lower_names(*n.right);
            } else if constexpr (std::is_same_v<T, sql::UnaryOp> || std::is_same_v<T, sql::Nested> ||
                                 std::is_same_v<T, sql::IsTest> || std::is_same_v<T, sql::Cast>) {
                lower_names(*n.expr);
            } else if constexpr (std::is_same_v<T, sql::Case>) {
                if (n.operand) lower_names(**n.operand);
                for (auto& w : n.whens) {
                    lower_names(w.condition);
                    lower_names(w.result);
                }
                if (n.else_result) lower_names(**n.else_result);
            } else if constexpr (std::is_same_v<T, sql::InList>) {
                lower_names(*n.expr);
                lower_names(n.list);
            } else if constexpr (std::is_same_v<T, sql::Between>) {
                lower_names(*n.expr);
                lower_names(*n.low);
                lower_names(*n.high);
            } else if constexpr (std::is_same_v<T, sql::Like>) {
                lower_names(*n.expr);
                lower_names(*n.pattern);
            } else if constexpr (std::is_same_v<T, sql::IsDistinctFrom>) {
                lower_names(*n.left);
                lower_names(*n.right);
            }
        },
        e.node);
}

}  // namespace

std::string expression_name(const sql::Expr& e) {
    sql::Expr copy = e;
    lower_names(copy);
    return sql::to_sql(copy);
}

QueryResult<Expr> Binder::condition(const sql::Expr& e, Scope& scope, const Place& place) {
    auto bound = expr(e, scope, place);
    if (!bound) return bound;
    auto ok = require_boolean(*bound, place.clause);
    if (!ok) return tl::unexpected(ok.error());
    return bound;
}

namespace {

// Matches a name against candidates by the resolution rule: exact first,
// else the unquoted name's lower-case fold.
template <class Get>
std::vector<std::size_t> match_names(std::size_t count, Get get, const sql::Ident& id) {
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < count; ++i) {
        if (get(i) == id.value) hits.push_back(i);
    }
    if (!hits.empty() || id.quote != 0) return hits;
    std::string folded = ascii_lower(id.value);
    for (std::size_t i = 0; i < count; ++i) {
        if (get(i) == folded) hits.push_back(i);
    }
    return hits;
}

std::string dotted(const std::vector<sql::Ident>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '.';
        out += p.value;
    }
    return out;
}

}  // namespace

QueryResult<Expr> Binder::column(const std::vector<sql::Ident>& parts, Scope& scope) {
    if (parts.empty() || parts.size() > 2) return engine_error(fmt::format("column {} not found", dotted(parts)));
    const sql::Ident& name = parts.back();
    int depth = 0;
    for (Scope* s = &scope; s; s = s->parent, ++depth) {
        // (ref index, column index) candidates: exact over every ref first.
        std::vector<std::pair<std::size_t, std::size_t>> hits;
        for (int fold = 0; fold < 2 && hits.empty(); ++fold) {
            if (fold == 1 && name.quote != 0) break;
            std::string want = fold == 0 ? name.value : ascii_lower(name.value);
            for (std::size_t r = 0; r < s->refs.size(); ++r) {
                const auto& ref = s->refs[r];
                if (parts.size() == 2) {
                    auto q = match_names(1, [&](std::size_t) -> const std::string& { return ref.label; }, parts[0]);
                    if (q.empty()) continue;
                }
                for (std::size_t c = 0; c < ref.columns.size(); ++c) {
                    if (ref.columns[c].name == want) hits.emplace_back(r, c);
                }
            }
        }
        if (parts.size() == 2 && hits.size() > 1) {
            // t.x with two relations labelled t is ambiguous too.
        }
        if (parts.size() == 1 && hits.size() > 1) {
            // USING columns name one value: the visible one.
            std::vector<std::pair<std::size_t, std::size_t>> visible;
            for (auto h : hits) {
                if (!s->refs[h.first].hidden[h.second]) visible.push_back(h);
            }
            if (visible.size() == 1) hits = visible;
        }
        if (hits.size() > 1) return engine_error(fmt::format("column reference {} is ambiguous", dotted(parts)));
        if (hits.size() == 1) {
            if (depth > 0) {
                Scope* mark = &scope;
                for (int i = 0; i < depth; ++i, mark = mark->parent) mark->correlated = true;
            }
            const auto& ref = s->refs[hits[0].first];
            if (parts.size() == 1) return using_column_value(ref, hits[0].second, *s);
            return make(plan::ColumnRef{ref.id, static_cast<std::uint32_t>(hits[0].second)},
                        ref.columns[hits[0].second].type);
        }
    }
    return engine_error(fmt::format("column {} not found", dotted(parts)));
}

QueryResult<Expr> using_column_value(const ScopeRef& ref, std::size_t column, const Scope& scope) {
    Expr left = make(plan::ColumnRef{ref.id, static_cast<std::uint32_t>(column)}, ref.columns[column].type);
    if (ref.merged.size() <= column || !ref.merged[column]) return left;
    auto [other_id, other_column] = *ref.merged[column];
    std::optional<Expr> right;
    for (const auto& r : scope.refs) {
        if (r.id == other_id) right = make(plan::ColumnRef{other_id, other_column}, r.columns[other_column].type);
    }
    if (!right) return left;
    Expr probe = left;
    auto ok = unify(probe, *right, "USING");
    if (!ok) return tl::unexpected(ok.error());
    DataType type = probe.type;
    plan::Case pick;
    pick.whens.push_back(plan::When{make(plan::IsNull{probe, false}, DataType::boolean()), std::move(*right)});
    pick.otherwise = std::move(probe);
    return make(std::move(pick), type);
}

namespace {

QueryResult<Expr> literal(const sql::Literal& lit, std::vector<DataType>* parameters) {
    using K = sql::LiteralKind;
    switch (lit.kind) {
        case K::Number: {
            Expr e = number_literal(lit.value, false);
            e.as<plan::Literal>()->origin = lit.origin;
            return e;
        }
        case K::SingleQuoted: {
            Expr e = literal_expr(plan::Value{lit.value}, DataType::utf8());
            e.as<plan::Literal>()->origin = lit.origin;
            return e;
        }
        case K::EscapedString:
        case K::NationalString:
        case K::DollarQuoted:
            return literal_expr(plan::Value{lit.value}, DataType::utf8());
        case K::HexString: {
            // The tokenizer keeps the quoted text as written: check every digit.
            auto digit = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            };
            bool valid = lit.value.size() % 2 == 0;
            std::string bytes;
            for (std::size_t i = 0; valid && i < lit.value.size(); i += 2) {
                int high = digit(lit.value[i]);
                int low = digit(lit.value[i + 1]);
                valid = high >= 0 && low >= 0;
                bytes.push_back(static_cast<char>(high * 16 + low));
            }
            if (!valid) return engine_error(fmt::format("invalid hex literal X'{}'", lit.value));
            return literal_expr(plan::Value{plan::Blob{std::move(bytes)}}, DataType::binary());
        }
        case K::Boolean:
            return literal_expr(plan::Value{std::int64_t{lit.boolean ? 1 : 0}}, DataType::boolean());
        case K::Null:
            return literal_expr(plan::Value{}, DataType::null());
        case K::Placeholder: {
            if (!parameters) return not_supported("a parameter placeholder");
            std::uint32_t n = 0;
            bool digits = lit.value.size() > 1 && lit.value[0] == '$';
            for (std::size_t i = 1; digits && i < lit.value.size(); ++i) {
                digits = lit.value[i] >= '0' && lit.value[i] <= '9' && n < 100000;
                if (digits) n = n * 10 + static_cast<std::uint32_t>(lit.value[i] - '0');
            }
            if (!digits || n == 0) return not_supported(fmt::format("the placeholder {}", lit.value));
            if (parameters->size() < n) parameters->resize(n, DataType::null());
            Expr e = literal_expr(plan::Value{}, (*parameters)[n - 1]);
            e.as<plan::Literal>()->parameter = n - 1;
            return e;
        }
        case K::UnicodeString:
            return not_supported("a Unicode escape string");
        case K::ByteString:
            return not_supported("a bit string");
    }
    return not_supported("the literal");
}

plan::BinaryOp comparison_op(sql::BinaryOperator op) {
    using B = sql::BinaryOperator;
    switch (op) {
        case B::Eq:
        case B::DoubleEq: return plan::BinaryOp::Eq;
        case B::NotEq: return plan::BinaryOp::NotEq;
        case B::Lt: return plan::BinaryOp::Lt;
        case B::LtEq: return plan::BinaryOp::LtEq;
        case B::Gt: return plan::BinaryOp::Gt;
        case B::GtEq: return plan::BinaryOp::GtEq;
        default: return plan::BinaryOp::IsNotDistinctFrom;  // <=>
    }
}

}  // namespace

namespace {

bool regex_operator(sql::BinaryOperator op) {
    using B = sql::BinaryOperator;
    return op == B::RegexMatch || op == B::RegexIMatch || op == B::RegexNotMatch || op == B::RegexNotIMatch;
}

// One operator over its bound operands. Kept out of the recursive walk so
// that each level of an expression costs the walk a small frame.
[[gnu::noinline]] QueryResult<Expr> bind_binary(sql::BinaryOperator op, QueryResult<Expr> left,
                                                QueryResult<Expr> right) {
    using B = sql::BinaryOperator;
    if (!left) return left;
    if (!right) return right;
    std::string op_text = sql::to_sql(op);
    switch (op) {
        case B::And:
        case B::Or: {
            auto l = require_boolean(*left, fmt::format("argument of {}", op_text));
            if (!l) return tl::unexpected(l.error());
            auto r = require_boolean(*right, fmt::format("argument of {}", op_text));
            if (!r) return tl::unexpected(r.error());
            return make(plan::Binary{op == B::And ? plan::BinaryOp::And : plan::BinaryOp::Or,
                                     std::move(*left), std::move(*right)},
                        DataType::boolean());
        }
        case B::Eq:
        case B::DoubleEq:
        case B::NotEq:
        case B::Lt:
        case B::LtEq:
        case B::Gt:
        case B::GtEq:
        case B::Spaceship: {
            auto ok = unify(*left, *right, op_text);
            if (!ok) return tl::unexpected(ok.error());
            if (left->type.code() == TypeCode::FixedSizeList) {
                return engine_error("an embedding compares only with IS [NOT] NULL");
            }
            return make(plan::Binary{comparison_op(op), std::move(*left), std::move(*right)},
                        DataType::boolean());
        }
        case B::Plus:
        case B::Minus:
        case B::Multiply:
        case B::Divide:
        case B::Modulo: {
            // A text literal meets the number it is added to.
            if (left->type.code() == TypeCode::Utf8 || right->type.code() == TypeCode::Utf8) {
                auto ok = unify(*left, *right, op_text);
                if (!ok) return tl::unexpected(ok.error());
            }
            auto type = arithmetic_type(left->type, right->type);
            if (!type) {
                return engine_error(fmt::format("cannot apply {} to {} and {}", op_text,
                                                left->type.to_string(), right->type.to_string()));
            }
            if (left->type.code() == TypeCode::Null) left->type = *type;
            if (right->type.code() == TypeCode::Null) right->type = *type;
            plan::BinaryOp arithmetic = op == B::Plus       ? plan::BinaryOp::Add
                                        : op == B::Minus    ? plan::BinaryOp::Subtract
                                        : op == B::Multiply ? plan::BinaryOp::Multiply
                                        : op == B::Divide   ? plan::BinaryOp::Divide
                                                            : plan::BinaryOp::Modulo;
            return make(plan::Binary{arithmetic, std::move(*left), std::move(*right)}, *type);
        }
        case B::StringConcat: {
            for (Expr* side : {&*left, &*right}) {
                if (side->type.code() == TypeCode::Utf8) continue;
                if (side->type.code() == TypeCode::Null) {
                    side->type = DataType::utf8();
                    continue;
                }
                *side = make(plan::Cast{std::move(*side), false}, DataType::utf8());
            }
            return make(plan::Binary{plan::BinaryOp::Concat, std::move(*left), std::move(*right)},
                        DataType::utf8());
        }
        default:
            return not_supported(fmt::format("operator {}", op_text));
    }
}

}  // namespace

// Statements run on 2 MiB threads: the walk counts its depth and refuses
// past the limit before it recurses further, and a left-deep operator chain
// (a + b + c ..., the long form) is walked as a loop, not a recursion.
QueryResult<Expr> Binder::expr(const sql::Expr& e, Scope& scope, const Place& place) {
    struct Level {
        std::size_t& depth;
        explicit Level(std::size_t& d) : depth(++d) {}
        ~Level() { --depth; }
    } level(expr_depth_);
    if (expr_depth_ > kMaxExpressionDepth) return limit_exceeded("the expression depth", kMaxExpressionDepth);
    if (const auto* b = e.as<sql::BinaryOp>(); b && !regex_operator(b->op)) return binary_chain(*b, scope, place);
    return expr_node(e, scope, place);
}

QueryResult<Expr> Binder::binary_chain(const sql::BinaryOp& top, Scope& scope, const Place& place) {
    // The spine from the top operator down its left operands.
    std::vector<const sql::BinaryOp*> spine{&top};
    while (true) {
        const auto* next = spine.back()->left->as<sql::BinaryOp>();
        if (!next || regex_operator(next->op)) break;
        spine.push_back(next);
    }
    const std::size_t base = expr_depth_;
    if (base - 1 + spine.size() > kMaxExpressionDepth) {
        return limit_exceeded("the expression depth", kMaxExpressionDepth);
    }
    // The bottom operator's left operand stands spine.size() levels down.
    expr_depth_ = base + spine.size() - 1;
    QueryResult<Expr> acc = expr(*spine.back()->left, scope, place);
    for (std::size_t i = spine.size(); i-- > 0;) {
        if (!acc) break;
        expr_depth_ = base + i;
        QueryResult<Expr> right = expr(*spine[i]->right, scope, place);
        if (!right) {
            acc = std::move(right);
            break;
        }
        acc = bind_binary(spine[i]->op, std::move(acc), std::move(right));
    }
    expr_depth_ = base;
    return acc;
}

[[gnu::noinline]] QueryResult<Expr> Binder::expr_node(const sql::Expr& e, Scope& scope, const Place& place) {
    auto bound = std::visit(
        [&](const auto& n) -> QueryResult<Expr> {
            using T = std::decay_t<decltype(n)>;
            using B = sql::BinaryOperator;
            if constexpr (std::is_same_v<T, sql::Identifier>) {
                return column({n}, scope);
            } else if constexpr (std::is_same_v<T, sql::CompoundIdentifier>) {
                return column(n.parts, scope);
            } else if constexpr (std::is_same_v<T, sql::Literal>) {
                return literal(n, parameters_);
            } else if constexpr (std::is_same_v<T, sql::TypedString>) {
                std::string name = ascii_lower(n.type.name);
                if (name == "date") {
                    auto days = parse_date_days(n.value.value);
                    if (!days) return engine_error(fmt::format("invalid DATE literal '{}'", n.value.value));
                    return literal_expr(plan::Value{*days}, DataType::date32());
                }
                if (name == "timestamp") {
                    auto ns = parse_timestamp_nanos(n.value.value);
                    if (!ns) return engine_error(fmt::format("invalid TIMESTAMP literal '{}'", n.value.value));
                    return literal_expr(plan::Value{*ns}, DataType::timestamp_ns());
                }
                return not_supported(fmt::format("{} literal", n.type.name));
            } else if constexpr (std::is_same_v<T, sql::Interval>) {
                return not_supported("INTERVAL");
            } else if constexpr (std::is_same_v<T, sql::UnaryOp>) {
                if (n.op == sql::UnaryOperator::Minus) {
                    if (const auto* lit = n.expr->template as<sql::Literal>();
                        lit && lit->kind == sql::LiteralKind::Number) {
                        // Keeps its number's place in the text: a plan shared
                        // by texts of one shape gives it the negated value.
                        Expr folded = number_literal(lit->value, true);
                        folded.as<plan::Literal>()->origin = lit->origin;
                        return folded;
                    }
                }
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                if (n.op == sql::UnaryOperator::Not) {
                    auto ok = require_boolean(*operand, "argument of NOT");
                    if (!ok) return tl::unexpected(ok.error());
                    return make(plan::Unary{plan::UnaryOp::Not, std::move(*operand)}, DataType::boolean());
                }
                if (n.op == sql::UnaryOperator::BitwiseNot) return not_supported("operator ~");
                auto type = arithmetic_type(operand->type, operand->type);
                if (!type) {
                    return engine_error(fmt::format("cannot apply unary {} to {}",
                                                    n.op == sql::UnaryOperator::Minus ? "-" : "+",
                                                    operand->type.to_string()));
                }
                if (n.op == sql::UnaryOperator::Plus) return operand;
                if (operand->type.code() == TypeCode::Null) operand->type = *type;
                return make(plan::Unary{plan::UnaryOp::Negate, std::move(*operand)}, *type);
            } else if constexpr (std::is_same_v<T, sql::BinaryOp>) {
                switch (n.op) {
                    case B::RegexMatch:
                    case B::RegexIMatch:
                    case B::RegexNotMatch:
                    case B::RegexNotIMatch: {
                        sql::Like like{sql::LikeKind::Regexp,
                                       n.op == B::RegexNotMatch || n.op == B::RegexNotIMatch, n.left, n.right,
                                       std::nullopt};
                        auto bound_like = expr(sql::Expr{std::move(like)}, scope, place);
                        if (bound_like && (n.op == B::RegexIMatch || n.op == B::RegexNotIMatch)) {
                            bound_like->template as<plan::Like>()->kind = plan::LikeKind::RegexpI;
                        }
                        return bound_like;
                    }
                    default:
                        break;
                }
                auto left = expr(*n.left, scope, place);
                if (!left) return left;
                return bind_binary(n.op, std::move(left), expr(*n.right, scope, place));
            } else if constexpr (std::is_same_v<T, sql::Nested>) {
                return expr(*n.expr, scope, place);
            } else if constexpr (std::is_same_v<T, sql::IsTest>) {
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                if (n.kind == sql::IsKind::Null) {
                    return make(plan::IsNull{std::move(*operand), n.negated}, DataType::boolean());
                }
                auto ok = require_boolean(*operand, "argument of IS");
                if (!ok) return tl::unexpected(ok.error());
                if (n.kind == sql::IsKind::Unknown) {
                    return make(plan::IsNull{std::move(*operand), n.negated}, DataType::boolean());
                }
                return make(plan::IsBool{std::move(*operand), n.kind == sql::IsKind::True, n.negated},
                            DataType::boolean());
            } else if constexpr (std::is_same_v<T, sql::IsDistinctFrom>) {
                auto left = expr(*n.left, scope, place);
                if (!left) return left;
                auto right = expr(*n.right, scope, place);
                if (!right) return right;
                auto ok = unify(*left, *right, "IS DISTINCT FROM");
                if (!ok) return tl::unexpected(ok.error());
                return make(plan::Binary{n.negated ? plan::BinaryOp::IsNotDistinctFrom : plan::BinaryOp::IsDistinctFrom,
                                         std::move(*left), std::move(*right)},
                            DataType::boolean());
            } else if constexpr (std::is_same_v<T, sql::InList>) {
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                std::vector<Expr> list;
                for (const auto& item : n.list) {
                    auto b = expr(item, scope, place);
                    if (!b) return b;
                    list.push_back(std::move(*b));
                }
                std::vector<Expr*> all{&*operand};
                for (auto& item : list) all.push_back(&item);
                auto type = unify_all(all, "IN");
                if (!type) return tl::unexpected(type.error());
                return make(plan::InList{std::move(*operand), std::move(list), n.negated}, DataType::boolean());
            } else if constexpr (std::is_same_v<T, sql::InSubquery>) {
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                auto sub = subquery(*n.subquery, plan::SubqueryKind::In, scope);
                if (!sub) return sub;
                auto* node = sub->template as<plan::Subquery>();
                node->negated = n.negated;
                auto ok = unify_with_output(*operand, *node->query, "IN");
                if (!ok) return tl::unexpected(ok.error());
                node->operand = std::move(*operand);
                return sub;
            } else if constexpr (std::is_same_v<T, sql::Between>) {
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                auto low = expr(*n.low, scope, place);
                if (!low) return low;
                auto high = expr(*n.high, scope, place);
                if (!high) return high;
                auto type = unify_all({&*operand, &*low, &*high}, "BETWEEN");
                if (!type) return tl::unexpected(type.error());
                return make(plan::Between{std::move(*operand), std::move(*low), std::move(*high), n.negated},
                            DataType::boolean());
            } else if constexpr (std::is_same_v<T, sql::Like>) {
                if (n.kind == sql::LikeKind::SimilarTo) return not_supported("SIMILAR TO");
                if (n.kind == sql::LikeKind::Match) return not_supported("MATCH");
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                auto pattern = expr(*n.pattern, scope, place);
                if (!pattern) return pattern;
                for (Expr* side : {&*operand, &*pattern}) {
                    if (side->type.code() == TypeCode::Null) side->type = DataType::utf8();
                    if (side->type.code() != TypeCode::Utf8) {
                        return engine_error(fmt::format("cannot apply LIKE to {}", side->type.to_string()));
                    }
                }
                plan::LikeKind kind = n.kind == sql::LikeKind::ILike  ? plan::LikeKind::ILike
                                      : n.kind == sql::LikeKind::Glob ? plan::LikeKind::Glob
                                      : n.kind == sql::LikeKind::Like ? plan::LikeKind::Like
                                                                      : plan::LikeKind::Regexp;
                if (kind == plan::LikeKind::Regexp && !internal_function_exists(internal::kRegexp)) {
                    return engine_error("function regexp not found");
                }
                plan::Like like{kind, n.negated, std::move(*operand), std::move(*pattern), std::nullopt};
                if (n.escape) {
                    auto escape = expr(**n.escape, scope, place);
                    if (!escape) return escape;
                    note_literal_inspected(*escape);
                    const auto* lit = escape->template as<plan::Literal>();
                    const auto* text = lit ? std::get_if<std::string>(&lit->value.v) : nullptr;
                    if (!text || text->empty() || (static_cast<unsigned char>((*text)[0]) < 0x80 && text->size() != 1)) {
                        return engine_error("ESCAPE takes one character");
                    }
                    like.escape = std::move(*escape);
                }
                return make(std::move(like), DataType::boolean());
            } else if constexpr (std::is_same_v<T, sql::Case>) {
                plan::Case out;
                std::optional<Expr> operand;
                if (n.operand) {
                    auto o = expr(**n.operand, scope, place);
                    if (!o) return o;
                    operand = std::move(*o);
                }
                std::vector<Expr*> results;
                std::vector<Expr*> compared;
                for (const auto& w : n.whens) {
                    auto c = operand ? expr(w.condition, scope, place) : condition(w.condition, scope, {place.aggregates, place.windows, "CASE WHEN"});
                    if (!c) return c;
                    auto r = expr(w.result, scope, place);
                    if (!r) return r;
                    out.whens.push_back(plan::When{std::move(*c), std::move(*r)});
                }
                if (n.else_result) {
                    auto r = expr(**n.else_result, scope, place);
                    if (!r) return r;
                    out.otherwise = std::move(*r);
                }
                for (auto& w : out.whens) results.push_back(&w.result);
                if (out.otherwise) results.push_back(&**out.otherwise);
                if (operand) {
                    compared.push_back(&*operand);
                    for (auto& w : out.whens) compared.push_back(&w.condition);
                    auto t = unify_all(compared, "CASE");
                    if (!t) return tl::unexpected(t.error());
                    out.operand = std::move(*operand);
                }
                auto type = unify_all(results, "CASE");
                if (!type) return tl::unexpected(type.error());
                return make(std::move(out), *type);
            } else if constexpr (std::is_same_v<T, sql::Cast>) {
                auto target = cast_target(n.type);
                if (!target) return tl::unexpected(target.error());
                auto operand = expr(*n.expr, scope, place);
                if (!operand) return operand;
                bool try_cast = n.kind == sql::CastKind::TryCast;
                if (operand->type == *target) return operand;
                if (operand->type.code() != TypeCode::Null &&
                    !functions::cast_supported(operand->type.code(),
                                               target->code())) {
                    auto cast_type = [](const DataType& t) {
                        return functions::CastType{t.code(), t.precision(), t.scale()};
                    };
                    return engine_error(functions::cast_refusal(cast_type(operand->type), cast_type(*target)));
                }
                if (operand->type.code() == TypeCode::Null) {
                    operand->type = *target;
                    return operand;
                }
                return make(plan::Cast{std::move(*operand), try_cast}, *target);
            } else if constexpr (std::is_same_v<T, sql::Extract>) {
                return not_supported("EXTRACT");
            } else if constexpr (std::is_same_v<T, sql::Substring> || std::is_same_v<T, sql::Trim> ||
                                 std::is_same_v<T, sql::Position>) {
                sql::Function f;
                if constexpr (std::is_same_v<T, sql::Substring>) {
                    f.name.parts.push_back({"substr", 0});
                    f.args.push_back({std::nullopt, {}, *n.expr});
                    if (n.from) f.args.push_back({std::nullopt, {}, **n.from});
                    if (n.for_length) f.args.push_back({std::nullopt, {}, **n.for_length});
                } else if constexpr (std::is_same_v<T, sql::Trim>) {
                    const char* name = n.where == sql::TrimWhere::Leading    ? "ltrim"
                                       : n.where == sql::TrimWhere::Trailing ? "rtrim"
                                                                             : "trim";
                    f.name.parts.push_back({name, 0});
                    f.args.push_back({std::nullopt, {}, *n.expr});
                    if (n.what) f.args.push_back({std::nullopt, {}, **n.what});
                } else {
                    f.name.parts.push_back({"strpos", 0});
                    f.args.push_back({std::nullopt, {}, *n.haystack});
                    f.args.push_back({std::nullopt, {}, *n.needle});
                }
                return call(f, scope, place);
            } else if constexpr (std::is_same_v<T, sql::Function>) {
                return call(n, scope, place);
            } else if constexpr (std::is_same_v<T, sql::Exists>) {
                auto sub = subquery(*n.subquery, plan::SubqueryKind::Exists, scope);
                if (sub) sub->template as<plan::Subquery>()->negated = n.negated;
                return sub;
            } else if constexpr (std::is_same_v<T, sql::Subquery>) {
                return subquery(*n.query, plan::SubqueryKind::Scalar, scope);
            } else if constexpr (std::is_same_v<T, sql::QuantifiedComparison>) {
                const auto* q = n.right->template as<sql::Subquery>();
                bool in = q && (n.op == B::Eq || n.op == B::DoubleEq) && n.quantifier != sql::Quantifier::All;
                bool not_in = q && n.op == B::NotEq && n.quantifier == sql::Quantifier::All;
                if (!in && !not_in) return not_supported("this quantified comparison");
                sql::InSubquery rewritten{n.left, q->query, not_in};
                return expr(sql::Expr{std::move(rewritten)}, scope, place);
            } else if constexpr (std::is_same_v<T, sql::Array>) {
                return not_supported("arrays");
            } else if constexpr (std::is_same_v<T, sql::Subscript>) {
                return not_supported("subscripts");
            } else if constexpr (std::is_same_v<T, sql::Tuple>) {
                return not_supported("row values");
            } else if constexpr (std::is_same_v<T, sql::Collate>) {
                return not_supported("COLLATE");
            } else {
                return engine_error("* is allowed only in a select list or count(*)");
            }
        },
        e.node);
    return bound;
}

QueryResult<Expr> Binder::subquery(const sql::Query& q, plan::SubqueryKind kind, Scope& scope) {
    auto bound = query(q, &scope);
    if (!bound) return tl::unexpected(bound.error());
    bool correlated = false;
    plan::visit_selects(*bound, [&](const plan::Select& s) { correlated = correlated || s.correlated; });
    if (correlated) {
        // Each run of a correlated block reads its relations again: read
        // them once per execution instead.
        plan::visit_selects(*bound, [](plan::Select& s) {
            for (auto& ref : s.refs) {
                if (ref.source == plan::RefSource::Catalog) ref.hoisted = true;
            }
        });
    }
    DataType type = DataType::boolean();
    if (kind != plan::SubqueryKind::Exists) {
        if (bound->output.size() != 1) {
            return engine_error(fmt::format("subquery must return one column, not {}", bound->output.size()));
        }
        if (kind == plan::SubqueryKind::Scalar) type = bound->output.fields()[0].type;
    }
    plan::Subquery node{kind, false, std::nullopt, std::move(*bound), correlated};
    return make(std::move(node), type);
}

QueryResult<std::vector<plan::SortKey>> Binder::sort_keys(const std::vector<sql::OrderByExpr>& keys, Scope& scope,
                                                           const Place& place) {
    std::vector<plan::SortKey> out;
    for (const auto& k : keys) {
        auto e = expr(k.expr, scope, place);
        if (!e) return tl::unexpected(e.error());
        bool desc = k.asc.has_value() && !*k.asc;
        out.push_back(plan::SortKey{std::move(*e), desc, k.nulls_first.value_or(desc)});
    }
    return out;
}

namespace {

QueryResult<plan::FrameBound> frame_bound(const sql::FrameBound& b, bool start) {
    plan::FrameBound out;
    if (b.kind == sql::FrameBoundKind::CurrentRow) return out;
    bool preceding = b.kind == sql::FrameBoundKind::Preceding;
    if (!b.offset) {
        out.kind = preceding ? plan::FrameBoundKind::UnboundedPreceding : plan::FrameBoundKind::UnboundedFollowing;
        (void)start;
        return out;
    }
    const auto* lit = b.offset->as<sql::Literal>();
    if (!lit || lit->kind != sql::LiteralKind::Number) return not_supported("a frame offset other than a number");
    note_literal_inspected(lit->origin);
    auto n = number_literal(lit->value, false);
    const auto* v = std::get_if<std::int64_t>(&n.as<plan::Literal>()->value.v);
    if (!v) return not_supported("a frame offset other than an integer");
    out.kind = preceding ? plan::FrameBoundKind::Preceding : plan::FrameBoundKind::Following;
    out.offset = *v;
    return out;
}

}  // namespace

QueryResult<plan::Window> Binder::window(const sql::WindowSpec& spec_in, Scope& scope, const Place& place) {
    sql::WindowSpec spec = spec_in;
    if (spec.base) {
        const sql::NamedWindow* base = nullptr;
        if (scope.windows) {
            for (const auto& w : *scope.windows) {
                if (w.name.value == spec.base->value) base = &w;
            }
        }
        if (!base) return engine_error(fmt::format("window {} not found", spec.base->value));
        sql::WindowSpec merged = base->spec;
        if (!spec.partition_by.empty()) merged.partition_by = spec.partition_by;
        if (!spec.order_by.empty()) merged.order_by = spec.order_by;
        if (spec.frame) merged.frame = spec.frame;
        spec = std::move(merged);
    }
    Place inner{place.aggregates, false, "window"};
    plan::Window out;
    for (const auto& p : spec.partition_by) {
        auto e = expr(p, scope, inner);
        if (!e) return tl::unexpected(e.error());
        out.partition_by.push_back(std::move(*e));
    }
    auto keys = sort_keys(spec.order_by, scope, inner);
    if (!keys) return tl::unexpected(keys.error());
    out.order_by = std::move(*keys);
    if (spec.frame) {
        plan::Frame frame;
        frame.units = spec.frame->units == sql::FrameUnits::Rows    ? plan::FrameUnits::Rows
                      : spec.frame->units == sql::FrameUnits::Range ? plan::FrameUnits::Range
                                                                    : plan::FrameUnits::Groups;
        auto start = frame_bound(spec.frame->start, true);
        if (!start) return tl::unexpected(start.error());
        frame.start = *start;
        if (spec.frame->end) {
            auto end = frame_bound(*spec.frame->end, false);
            if (!end) return tl::unexpected(end.error());
            frame.end = *end;
        }
        out.frame = frame;
    }
    return out;
}

QueryResult<Expr> Binder::call(const sql::Function& f, Scope& scope, const Place& place) {
    std::string written;
    for (const auto& p : f.name.parts) {
        if (!written.empty()) written += '.';
        written += p.value;
    }
    std::optional<FunctionInfo> info;
    if (f.name.parts.size() == 1) info = lookup_function(written);
    if (!info) return engine_error(fmt::format("function {} not found", written));
    const std::string& name = info->name;
    bool is_aggregate = info->kind == plan::FunctionKind::Aggregate;
    bool is_window = info->kind == plan::FunctionKind::Window;
    // Markers (ann_search, sparse_match) bind like scalars: a scan answers
    // them, and one left in the text fails with its own message.
    bool is_marker = info->kind == plan::FunctionKind::Marker;
    if (info->kind != plan::FunctionKind::Scalar && !is_marker && !is_aggregate && !is_window) {
        return not_supported(fmt::format("function {} in an expression", name));
    }
    if (f.over) {
        // Of our aggregates only those with window steps take OVER.
        const bool windowable = is_window || (is_aggregate && (info->row->executor == functions::Executor::Sqlite ||
                                                               info->row->window));
        if (!windowable) return engine_error(fmt::format("{} is not a window function", name));
        if (!place.windows) return engine_error(fmt::format("window functions are not allowed in {}", place.clause));
    } else {
        if (is_window) return engine_error(fmt::format("window function {} needs OVER", name));
        if (is_aggregate && !place.aggregates) {
            return engine_error(fmt::format("aggregate functions are not allowed in {}", place.clause));
        }
    }
    if (!f.within_group.empty()) return not_supported("WITHIN GROUP");
    if (f.distinct && !is_aggregate) return engine_error(fmt::format("DISTINCT is not allowed in {}", name));
    if (f.filter && !is_aggregate) return engine_error(fmt::format("FILTER is not allowed in {}", name));
    if (!f.order_by.empty() && !info->ordered_input) {
        return not_supported(fmt::format("ORDER BY inside {}", name));
    }
    if (f.args.size() > kMaxCallArguments) {
        return limit_exceeded(fmt::format("the argument count of {}", name), kMaxCallArguments);
    }

    plan::Call out;
    out.name = name;
    out.internal = info->internal;
    out.kind = info->kind;
    out.volatility = info->volatility;
    out.typed_constant = info->ours;
    out.distinct = f.distinct;
    // Inside an aggregate's arguments no further aggregate may appear.
    Place inner{false, false, is_aggregate ? "an aggregate's arguments" : place.clause};
    if (!is_aggregate && !is_window) inner = place;
    for (std::size_t i = 0; i < f.args.size(); ++i) {
        const auto& a = f.args[i];
        if (a.name) return not_supported("named arguments");
        if (a.value->is<sql::Wildcard>()) {
            if (name != "count" || f.args.size() != 1) {
                return engine_error(fmt::format("* is allowed only in count(*), not in {}", name));
            }
            out.star = true;
            continue;
        }
        auto e = expr(*a.value, scope, inner);
        if (!e) return e;
        if ((info->literal_only >> i) & 1) note_literal_inspected(*e);
        if ((info->literal_only >> i) & 1 && !e->is<plan::Literal>()) {
            return engine_error(fmt::format("argument {} of {} must be a literal", i + 1, name));
        }
        out.args.push_back(std::move(*e));
    }
    std::size_t count = out.star ? 0 : out.args.size();
    if (count < info->min_args || (info->max_args != FunctionInfo::kUnbounded && count > info->max_args)) {
        return engine_error(functions::arity_refusal_text(*info->row, written, count));
    }
    if (f.filter) {
        auto c = condition(**f.filter, scope, {false, false, "FILTER"});
        if (!c) return c;
        out.filter = std::move(*c);
    }
    if (!f.order_by.empty()) {
        auto keys = sort_keys(f.order_by, scope, inner);
        if (!keys) return tl::unexpected(keys.error());
        out.order_by = std::move(*keys);
    }
    if (f.over) {
        sql::WindowSpec spec;
        if (f.over->spec) spec = **f.over->spec;
        if (f.over->name) spec.base = f.over->name;
        auto w = window(spec, scope, place);
        if (!w) return tl::unexpected(w.error());
        out.over = std::move(*w);
    }
    if (out.volatility == plan::Volatility::Volatile) volatility_ = plan::Volatility::Volatile;

    // Refusals first: the table's rule types only what it can take.
    std::vector<DataType> arg_types;
    for (const auto& a : out.args) arg_types.push_back(a.type);
    const DataType first = arg_types.empty() ? DataType::null() : arg_types[0];
    if (info->return_rule == ReturnRule::Sum && !first.is_integer() && !first.is_floating() && !first.is_null()) {
        return engine_error(fmt::format("function {} cannot take {}", name, first.to_string()));
    }
    if (info->return_rule == ReturnRule::Arithmetic && !arg_types.empty() &&
        !arithmetic_type(first, arg_types.size() > 1 ? arg_types[1] : first)) {
        return engine_error(fmt::format("function {} cannot take {}", name, first.to_string()));
    }
    if (info->return_rule == ReturnRule::CastTarget) return not_supported(fmt::format("function {}", name));
    if (info->numeric_arguments) {
        for (const DataType& t : arg_types) {
            if (!t.is_integer() && !t.is_floating() && !t.is_null()) {
                return engine_error(fmt::format("{} arguments must be numeric", name));
            }
        }
    }
    // The conditional functions keep their arguments' own types: a row whose
    // chosen value is of another type than declared fails at the result.
    const DataType type = functions::declared_return_type(*info->row, arg_types);
    if ((name == "avg" || name == "total") && !out.args.empty() && !is_numeric(out.args[0].type) &&
        out.args[0].type.code() != TypeCode::Null) {
        return engine_error(fmt::format("function {} cannot take {}", name, out.args[0].type.to_string()));
    }
    return make(std::move(out), type);
}

}  // namespace rerazuder::query::binder
