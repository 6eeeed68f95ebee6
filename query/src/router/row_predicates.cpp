/*
 * Decides whether one row meets a predicate, working on the syntax tree in three-valued logic.
 * eval_row_predicate sets up an Evaluator for the row; its predicate method picks the rule by node
 * type and calls itself for AND, OR and NOT. Operands become values through
 * evaluate_row_expression and meet in compare_sql_values or sql_like_match. NULL operands give
 * Unknown there, while an expression form that is not supported is an error and not a truth value.
 * The query's checkpoint is polled in long lists and handed to the pattern matcher.
 */
#include "query/src/router/row_predicates.h"

#include <cmath>
#include <compare>
#include <cstring>

#include "query/src/functions/pattern_match.h"
#include "query/src/parser/printer.h"

namespace rerazuder::query {

namespace {

Truth negate(Truth t) {
    switch (t) {
        case Truth::True: return Truth::False;
        case Truth::False: return Truth::True;
        case Truth::Unknown: return Truth::Unknown;
    }
    return Truth::Unknown;
}

// False decides even beside Unknown, so False AND NULL is False while True AND NULL is Unknown.
Truth both(Truth a, Truth b) {
    if (a == Truth::False || b == Truth::False) return Truth::False;
    if (a == Truth::True && b == Truth::True) return Truth::True;
    return Truth::Unknown;
}

Truth of(bool b) { return b ? Truth::True : Truth::False; }

// AND and OR are handled before this is asked; an operator with no entry here makes binary_op
// refuse the predicate.
std::optional<CompareOp> comparison(sql::BinaryOperator op) {
    switch (op) {
        case sql::BinaryOperator::Eq:
        case sql::BinaryOperator::DoubleEq: return CompareOp::Eq;
        case sql::BinaryOperator::NotEq: return CompareOp::NotEq;
        case sql::BinaryOperator::Lt: return CompareOp::Lt;
        case sql::BinaryOperator::LtEq: return CompareOp::LtEq;
        case sql::BinaryOperator::Gt: return CompareOp::Gt;
        case sql::BinaryOperator::GtEq: return CompareOp::GtEq;
        default: return std::nullopt;
    }
}

std::strong_ordering bytewise(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    // An empty vector may have a null data pointer, which memcmp must not be given even for length
    // zero. When the common part is equal the shorter value sorts first, so "ab" comes before
    // "abc".
    if (common != 0) {
        const int c = std::memcmp(a.data(), b.data(), common);
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

// The ordering of two values of kinds that compare; none otherwise (a NaN
// included).
std::optional<std::partial_ordering> ordering(const core::Value& a, const core::Value& b) {
    using core::ValueKind;
    const ValueKind ka = a.kind();
    const ValueKind kb = b.kind();
    const auto numeric = [](const core::Value& v) {
        return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
    };
    // Two integers are compared exactly. Through double, 9007199254740993 and 9007199254740992
    // would come out equal.
    if (ka == ValueKind::Int64 && kb == ValueKind::Int64) return a.as_int64() <=> b.as_int64();
    if ((ka == ValueKind::Int64 || ka == ValueKind::Float64) && (kb == ValueKind::Int64 || kb == ValueKind::Float64)) {
        const std::partial_ordering o = numeric(a) <=> numeric(b);
        if (o == std::partial_ordering::unordered) return std::nullopt;
        return o;
    }
    // Past the numeric pair above, different kinds have no ordering: a Decimal does not compare
    // with an Int64, nor Bytes with Json.
    if (ka != kb) return std::nullopt;
    switch (ka) {
        case ValueKind::Bool: return a.as_bool() <=> b.as_bool();
        case ValueKind::Bytes: return bytewise(a.as_bytes(), b.as_bytes());
        // Compares the stored bytes, not the parsed documents.
        case ValueKind::Json: return bytewise(a.as_json(), b.as_json());
        case ValueKind::Decimal: {
            const auto x = a.as_decimal();
            const auto y = b.as_decimal();
            return x < y ? std::strong_ordering::less : (y < x ? std::strong_ordering::greater : std::strong_ordering::equal);
        }
        case ValueKind::Uuid: return a.as_uuid() <=> b.as_uuid();
        default: return std::nullopt;
    }
}

// Lets the pattern matcher poll this query through the interface it knows. It keeps a reference,
// so the query must outlive it.
class QueryCheckpoint final : public functions::Checkpoint {
public:
    explicit QueryCheckpoint(const RegisteredQuery& query) : query_(query) {}
    QueryResult<void> check() const override { return query_.control->query_checkpoint(); }

private:
    const RegisteredQuery& query_;
};

QueryError unsupported_expression(const sql::Expr& e) {
    return QueryError::schema("unsupported predicate expression: " + sql::to_sql(e));
}

// The view points into the value's own bytes and lasts only as long as they do. Callers check for
// the Bytes kind first.
std::string_view text_of(const core::Value& v) {
    const auto& bytes = v.as_bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class Evaluator {
public:
    Evaluator(const core::Schema& schema, const CellMap& row, const RegisteredQuery& query)
        : schema_(schema), row_(row), query_(query) {}

    QueryResult<Truth> predicate(const sql::Expr& written) {
        const sql::Expr& e = unparenthesized(written);
        if (const auto* is = e.as<sql::IsTest>()) {
            if (is->kind != sql::IsKind::Null) return fail(unsupported_expression(e));
            auto v = value(*is->expr);
            if (!v) return fail(std::move(v.error()));
            // Gives True or False, never Unknown: for a NULL value, IS NULL is true != false, so
            // True, and IS NOT NULL is true != true, so False.
            return of(v->is_null() != is->negated);
        }
        if (const auto* in = e.as<sql::InList>()) return in_list(*in);
        if (const auto* between = e.as<sql::Between>()) {
            auto v = value(*between->expr);
            if (!v) return fail(std::move(v.error()));
            auto low = value(*between->low);
            if (!low) return fail(std::move(low.error()));
            auto high = value(*between->high);
            if (!high) return fail(std::move(high.error()));
            // Both bounds have been evaluated by now, so an error in the upper one is reported
            // even if the lower one decides. 5 BETWEEN 10 AND NULL is False and its negation True,
            // while 5 BETWEEN 1 AND NULL is Unknown either way.
            const Truth lower = compare_sql_values(*v, CompareOp::GtEq, *low);
            const Truth t = lower == Truth::False ? Truth::False
                                                  : both(lower, compare_sql_values(*v, CompareOp::LtEq, *high));
            return between->negated ? negate(t) : t;
        }
        if (const auto* binary = e.as<sql::BinaryOp>()) return binary_op(*binary);
        if (const auto* unary = e.as<sql::UnaryOp>()) {
            if (unary->op != sql::UnaryOperator::Not) return fail(unsupported_expression(e));
            auto inner = predicate(*unary->expr);
            if (!inner) return inner;
            return negate(*inner);
        }
        if (const auto* literal = e.as<sql::Literal>()) {
            // A number or a bare NULL is refused as a predicate, not converted to a truth value.
            if (literal->kind != sql::LiteralKind::Boolean) {
                return fail(QueryError::schema("predicate literal must be boolean"));
            }
            return of(literal->boolean);
        }
        if (const auto* like = e.as<sql::Like>()) {
            if (like->kind != sql::LikeKind::Like) return fail(unsupported_expression(e));
            return like_test(*like);
        }
        return fail(unsupported_expression(e));
    }

private:
    QueryResult<core::Value> value(const sql::Expr& e) {
        return evaluate_row_expression(e, schema_, row_, nullptr, query_);
    }

    QueryResult<Truth> binary_op(const sql::BinaryOp& binary) {
        if (binary.op == sql::BinaryOperator::And) {
            auto left = predicate(*binary.left);
            if (!left) return left;
            // A False left side ends the AND, so an error the right side would raise does not
            // appear. An Unknown left side still needs the right one, which may turn the result
            // into False.
            if (*left == Truth::False) return Truth::False;
            auto right = predicate(*binary.right);
            if (!right) return right;
            return both(*left, *right);
        }
        if (binary.op == sql::BinaryOperator::Or) {
            auto left = predicate(*binary.left);
            if (!left) return left;
            if (*left == Truth::True) return Truth::True;
            auto right = predicate(*binary.right);
            if (!right) return right;
            // OR is built from AND by negating both sides and the result. For Unknown OR True,
            // both(Unknown, False) is False, which negates to True; for Unknown OR False,
            // both(Unknown, True) stays Unknown.
            return negate(both(negate(*left), negate(*right)));
        }
        const auto op = comparison(binary.op);
        if (!op) return fail(QueryError::schema("unsupported predicate operator: " + sql::to_sql(binary.op)));
        auto left = value(*binary.left);
        if (!left) return fail(std::move(left.error()));
        auto right = value(*binary.right);
        if (!right) return fail(std::move(right.error()));
        return compare_sql_values(*left, *op, *right);
    }

    // An Unknown item is remembered while the search goes on, since a later match still wins: 1 IN
    // (2, NULL) is Unknown, but 1 IN (2, NULL, 1) is True. Items after a match are not evaluated.
    // An empty list gives False, even for a NULL on the left.
    QueryResult<Truth> in_list(const sql::InList& in) {
        auto v = value(*in.expr);
        if (!v) return fail(std::move(v.error()));
        Truth found = Truth::False;
        for (std::size_t i = 0; i < in.list.size(); ++i) {
            if (i % 256 == 0) {
                if (auto checked = query_.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
            }
            auto item = value(in.list[i]);
            if (!item) return fail(std::move(item.error()));
            const Truth t = compare_sql_values(*v, CompareOp::Eq, *item);
            if (t == Truth::True) {
                found = Truth::True;
                break;
            }
            if (t == Truth::Unknown) found = Truth::Unknown;
        }
        return in.negated ? negate(found) : found;
    }

    QueryResult<Truth> like_test(const sql::Like& like) {
        auto text = value(*like.expr);
        if (!text) return fail(std::move(text.error()));
        auto pattern = value(*like.pattern);
        if (!pattern) return fail(std::move(pattern.error()));
        std::optional<char32_t> escape;
        // A NULL is only noted here, so the escape is still evaluated and checked: NULL LIKE 'a'
        // ESCAPE 'ab' is an error, not Unknown.
        bool unknown = text->is_null() || pattern->is_null();
        if (like.escape) {
            auto written = value(**like.escape);
            if (!written) return fail(std::move(written.error()));
            if (written->is_null()) {
                unknown = true;
            } else if (written->kind() == core::ValueKind::Bytes) {
                // Counts code points, not bytes, so an escape of é is accepted; an empty string is
                // refused like one that is too long.
                const std::u32string e = functions::decode_utf8_lossy(text_of(*written));
                if (e.size() != 1) return fail(QueryError::query_engine("ESCAPE must be a single character"));
                escape = e[0];
            } else {
                return Truth::False;
            }
        }
        if (unknown) return Truth::Unknown;
        if (text->kind() != core::ValueKind::Bytes || pattern->kind() != core::ValueKind::Bytes) return Truth::False;
        auto matched = sql_like_match(text_of(*text), text_of(*pattern), escape, query_);
        if (!matched) return fail(std::move(matched.error()));
        return of(*matched != like.negated);
    }

    const core::Schema& schema_;
    const CellMap& row_;
    const RegisteredQuery& query_;
};

}  // namespace

const sql::Expr& unparenthesized(const sql::Expr& e) {
    const sql::Expr* at = &e;
    while (const auto* nested = at->as<sql::Nested>()) at = &*nested->expr;
    return *at;
}

// NULL is tested first and gives Unknown. Values without an ordering, such as a NaN or two
// different non-numeric kinds, give False for each operator, NotEq included.
Truth compare_sql_values(const core::Value& left, CompareOp op, const core::Value& right) {
    if (left.is_null() || right.is_null()) return Truth::Unknown;
    const auto o = ordering(left, right);
    if (!o) return Truth::False;
    switch (op) {
        case CompareOp::Eq: return of(*o == 0);
        case CompareOp::NotEq: return of(*o != 0);
        case CompareOp::Lt: return of(*o < 0);
        case CompareOp::LtEq: return of(*o <= 0);
        case CompareOp::Gt: return of(*o > 0);
        case CompareOp::GtEq: return of(*o >= 0);
    }
    return Truth::False;
}

QueryResult<bool> sql_like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                                 const RegisteredQuery& query) {
    // Decoding first makes the matcher work on characters, so an underscore stands for one whole
    // character and not for one byte of it.
    const std::u32string t = functions::decode_utf8_lossy(text);
    const std::u32string p = functions::decode_utf8_lossy(pattern);
    const QueryCheckpoint checkpoint(query);
    return functions::like_match(t, p, escape, functions::LikeCase::Sensitive,
                                 functions::MatchControl{.checkpoint = &checkpoint,
                                                         .max_steps = kLikeMatcherStepLimit,
                                                         .budget_resource = "SQL LIKE matcher steps",
                                                         .poll_at_start = true});
}

QueryResult<Truth> eval_row_predicate(const sql::Expr* predicate, const core::Schema& schema, const CellMap& row,
                                      const RegisteredQuery& query) {
    // No predicate accepts the row. Otherwise Unknown is passed on as it is, and the caller must
    // tell it from False where that matters.
    if (predicate == nullptr) return Truth::True;
    Evaluator evaluator(schema, row, query);
    return evaluator.predicate(*predicate);
}

}  // namespace rerazuder::query
