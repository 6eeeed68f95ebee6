/*
 * Translates bound filter expressions into engine conditions and tells the binder how far such a
 * condition answers the filter. filter_to_index_predicate picks a matcher by the node's kind; ANN
 * and sparse search calls have matchers of their own. A matcher gives up with nullopt on a shape
 * it cannot translate, and the filter is then left to SQL. The classify functions run the same
 * matchers as index_conditions, so what is promised at binding and what is built for a scan rest
 * on the same rules. Nothing is kept between calls: the schema and column names come in through
 * FilterColumns.
 */
#include "query/src/providers/filter_pushdown.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "query/src/providers/condition_shapes.h"
#include "query/src/records/json_vectors.h"
#include "core/include/conditions.h"

namespace rerazuder::query::providers {

using core::QueryCondition;
using plan::TypeKind;

namespace {

const plan::Literal* literal_of(const plan::Expr& expr) { return expr.as<plan::Literal>(); }

// The integer arm also carries booleans and the bits of UInt64 values, so a caller must check the
// expression's type before trusting the number.
const std::int64_t* int_of(const plan::Literal& literal) { return std::get_if<std::int64_t>(&literal.value.v); }
const double* float_of(const plan::Literal& literal) { return std::get_if<double>(&literal.value.v); }
const std::string* text_of(const plan::Literal& literal) { return std::get_if<std::string>(&literal.value.v); }

// A cast that keeps every value as it is: to the same type, an integer to a
// wider signed integer, Float32 to Float64. Any other cast changes values
// (truncation, text forms), and a condition on the uncast column would
// select other rows than the conjunct.
bool value_preserving(const plan::DataType& from, const plan::DataType& to) {
    if (from == to) return true;
    if (plan::is_integer(from) && plan::is_signed_integer(to)) {
        const int from_bits = plan::integer_bits(from);
        const int to_bits = plan::integer_bits(to);
        // An unsigned source needs a strictly wider target, because the sign takes one bit: UInt32
        // to Int64 passes (32 < 64), UInt32 to Int32 does not (32 < 32 is false), while Int32 to
        // Int32 or wider does.
        return plan::is_unsigned_integer(from) ? from_bits < to_bits : from_bits <= to_bits;
    }
    return from.code() == TypeKind::Float32 && to.code() == TypeKind::Float64;
}

// Strips a single cast, and only one that cannot fail a value into NULL (try_cast) or change it.
// For an Int32 column a, CAST(a AS Int64) = 5 is matched as a = 5; CAST(f AS Int64) on a float
// column stays a cast, and the matchers then refuse it because it is no column reference. The
// result refers into the caller's expression tree.
const plan::Expr& through_cast(const plan::Expr& expr) {
    if (const auto* cast = expr.as<plan::Cast>()) {
        if (!cast->try_cast && value_preserving(cast->operand->type, expr.type)) return *cast->operand;
    }
    return expr;
}

std::optional<double> filter_literal_to_f64(const plan::Expr& expr) {
    const plan::Literal* literal = literal_of(expr);
    if (literal == nullptr) return std::nullopt;
    // Integer literals are not converted: a Float64 column compared with an Int64 literal 5 gets
    // no range condition.
    if (expr.type.code() != TypeKind::Float64 && expr.type.code() != TypeKind::Float32) return std::nullopt;
    const double* value = float_of(*literal);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// The narrower literal set of OR chains: Boolean, Float64, Int64, Utf8.
std::optional<core::Value> or_leaf_value(const plan::Expr& expr) {
    // The type tested is that of the bare literal, since equality_leaf has already looked through
    // a cast. An Int32 or Date32 literal is therefore refused here, though an IN list accepts it.
    switch (expr.type.code()) {
        case TypeKind::Boolean:
        case TypeKind::Float64:
        case TypeKind::Int64:
        case TypeKind::Utf8:
            return filter_literal_to_value(expr);
        default:
            return std::nullopt;
    }
}

// The column and literal of `column = literal` in either order.
struct EqualityLeaf {
    // Both pointers are borrowed, the literal from the filter's expression tree, so a leaf must
    // not outlive the filter it was taken from.
    const core::ColumnDef* column = nullptr;
    const plan::Expr* literal = nullptr;
};

std::optional<EqualityLeaf> equality_leaf(const plan::Expr& expr, const FilterColumns& columns) {
    const auto* binary = expr.as<plan::Binary>();
    if (binary == nullptr || binary->op != plan::BinaryOp::Eq) return std::nullopt;
    const plan::Expr* left = &through_cast(*binary->left);
    const plan::Expr* right = &through_cast(*binary->right);
    // Equality reads the same both ways, so unlike in comparison() no operator has to be mirrored.
    if (left->is<plan::Literal>() && right->is<plan::ColumnRef>()) std::swap(left, right);
    if (!left->is<plan::ColumnRef>() || !right->is<plan::Literal>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(*left);
    if (column == nullptr) return std::nullopt;
    return EqualityLeaf{column, right};
}

// Folds a tree of ORed equalities on one bitmap-indexed column into a single BitmapIn, walking it
// with an explicit stack instead of recursion. For (a = 1 OR a = 2) OR a = 3 the right side is
// popped first, so the keys are collected as 3, 2, 1; as members of a set their order carries no
// meaning.
std::optional<QueryCondition> or_chain(const plan::Expr& root, const FilterColumns& columns) {
    std::vector<const plan::Expr*> stack{&root};
    const core::ColumnDef* column = nullptr;
    std::vector<core::KeyBytes> values;
    while (!stack.empty()) {
        const plan::Expr* expr = stack.back();
        stack.pop_back();
        if (const auto* binary = expr->as<plan::Binary>(); binary != nullptr && binary->op == plan::BinaryOp::Or) {
            stack.push_back(&*binary->left);
            stack.push_back(&*binary->right);
            continue;
        }
        auto leaf = equality_leaf(*expr, columns);
        // One leaf that does not fit gives up the whole chain: a condition built from the other
        // leaves would lose the rows that only this leaf selects.
        if (!leaf) return std::nullopt;
        if (!has_index(columns.schema, leaf->column->id, core::IndexKind::Bitmap)) return std::nullopt;
        // a = 1 OR b = 2 cannot be said with one column's key set.
        if (column != nullptr && leaf->column->id != column->id) return std::nullopt;
        column = leaf->column;
        auto value = or_leaf_value(*leaf->literal);
        if (!value) return std::nullopt;
        values.push_back(core::value_key_bytes(*value));
    }
    if (column == nullptr) return std::nullopt;
    return QueryCondition{QueryCondition::BitmapIn{column->id, std::move(values)}};
}

std::optional<QueryCondition> comparison(const plan::Binary& binary, const FilterColumns& columns) {
    auto op = compare_op(binary.op);
    if (!op) return std::nullopt;
    const plan::Expr* left = &through_cast(*binary.left);
    const plan::Expr* right = &through_cast(*binary.right);
    // Swapping the sides also turns the operator round: 5 < a is handled as a > 5.
    if (left->is<plan::Literal>() && right->is<plan::ColumnRef>()) {
        std::swap(left, right);
        *op = mirrored(*op);
    }
    if (!left->is<plan::ColumnRef>() || !right->is<plan::Literal>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(*left);
    if (column == nullptr) return std::nullopt;
    // Equality is handled before the column's type is looked at, because equality_condition
    // chooses the condition from the schema, the column and the value. The ranges below serve only
    // ordered comparisons.
    if (*op == CompareOp::Eq) {
        auto value = filter_literal_to_value(*right);
        if (!value) return std::nullopt;
        // Key bytes tell 0.0 from -0.0, which SQL finds equal, and NaN is
        // NULL in SQL: neither is looked up by key.
        if (value->kind() == core::ValueKind::Float64 &&
            (value->as_float64() == 0.0 || std::isnan(value->as_float64()))) {
            return std::nullopt;
        }
        return equality_condition(columns.schema, *column, *value);
    }
    if (is_integer_like_type(column->ty)) {
        auto v = filter_literal_to_i64(*right);
        if (!v) return std::nullopt;
        // int_range may give no range for an operator and bound; the comparison then stays with
        // SQL.
        auto range = int_range(column->id, *op, *v);
        if (!range) return std::nullopt;
        return QueryCondition{*range};
    }
    if (is_float_type(column->ty)) {
        auto v = filter_literal_to_f64(*right);
        if (!v) return std::nullopt;
        auto range = float_range(column->id, *op, *v);
        if (!range) return std::nullopt;
        return QueryCondition{*range};
    }
    // Ordered comparisons on other column types, such as text, have no range condition here.
    return std::nullopt;
}

std::optional<QueryCondition> like(const plan::Like& like, const FilterColumns& columns) {
    // With ESCAPE the pattern's wildcards are not what they look like.
    if (like.kind != plan::LikeKind::Like || like.negated || like.escape) return std::nullopt;
    const plan::Expr& operand = through_cast(*like.operand);
    const plan::Literal* pattern = literal_of(*like.pattern);
    // The pattern must be a text literal, because the condition is built once for the scan and a
    // pattern computed per row could not be put in it.
    if (!operand.is<plan::ColumnRef>() || pattern == nullptr || like.pattern->type.code() != TypeKind::Utf8) {
        return std::nullopt;
    }
    const std::string* text = text_of(*pattern);
    const core::ColumnDef* column = columns.resolve(operand);
    if (text == nullptr || column == nullptr) return std::nullopt;
    return like_condition(columns.schema, *column, *text);
}

std::optional<QueryCondition> is_null(const plan::IsNull& test, const FilterColumns& columns) {
    // Looking through the cast is sound for a null test, since a value-preserving cast yields NULL
    // exactly where the column does.
    const plan::Expr& operand = through_cast(*test.operand);
    if (!operand.is<plan::ColumnRef>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(operand);
    // NaN crosses into SQL as NULL while the engine holds it as a value: on
    // a float column the engine's null test would select other rows.
    if (column == nullptr || is_float_type(column->ty)) return std::nullopt;
    if (test.negated) return QueryCondition{QueryCondition::IsNotNull{column->id}};
    return QueryCondition{QueryCondition::IsNull{column->id}};
}

std::optional<QueryCondition> between(const plan::Between& range, const FilterColumns& columns) {
    // NOT BETWEEN selects the two outer parts of the column's values, which one range cannot
    // express.
    if (range.negated) return std::nullopt;
    const plan::Expr& operand = through_cast(*range.operand);
    if (!operand.is<plan::ColumnRef>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(operand);
    if (column == nullptr) return std::nullopt;
    if (is_integer_like_type(column->ty)) {
        // The bounds are not looked through casts as the operand is: a bound that is still a cast
        // expression is no literal and yields no condition.
        auto low = filter_literal_to_i64(*range.low);
        auto high = filter_literal_to_i64(*range.high);
        if (!low || !high) return std::nullopt;
        return QueryCondition{QueryCondition::Range{column->id, *low, *high}};
    }
    if (is_float_type(column->ty)) {
        auto low = filter_literal_to_f64(*range.low);
        auto high = filter_literal_to_f64(*range.high);
        if (!low || !high) return std::nullopt;
        // BETWEEN includes both ends, hence the two true flags: f BETWEEN 1.5 AND 2.5 keeps 1.5
        // and 2.5.
        return QueryCondition{QueryCondition::RangeF64{column->id, *low, *high, true, true}};
    }
    return std::nullopt;
}

std::optional<QueryCondition> in_list(const plan::InList& in, const FilterColumns& columns) {
    // A negated list would need the complement of the key set, which BitmapIn does not state, and
    // an empty list leaves no keys to look up.
    if (in.negated || in.list.empty()) return std::nullopt;
    const plan::Expr& operand = through_cast(*in.operand);
    if (!operand.is<plan::ColumnRef>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(operand);
    if (column == nullptr || !has_index(columns.schema, column->id, core::IndexKind::Bitmap)) return std::nullopt;
    std::vector<core::KeyBytes> values;
    for (const plan::Expr& element : in.list) {
        auto value = filter_literal_to_value(element);
        // An element without a key value gives up the whole list, as in an OR chain: for a IN (1,
        // b) a lookup of 1 alone would miss the rows where a equals b.
        if (!value) return std::nullopt;
        values.push_back(core::value_key_bytes(*value));
    }
    return QueryCondition{QueryCondition::BitmapIn{column->id, std::move(values)}};
}

// The column and the query text of a three-argument search call.
struct SearchCall {
    // The column and the query text are borrowed; the text lives in the filter expression, so it
    // must be parsed while the filter is alive.
    const core::ColumnDef* column = nullptr;
    const std::string* query = nullptr;
    std::uint64_t k = 0;
};

// `name` must be given in lower case: only the call's own name is folded, and only its ASCII
// letters, so ANN_Search matches "ann_search".
std::optional<SearchCall> search_call(const plan::Expr& filter, std::string_view name, const FilterColumns& columns) {
    const auto* call = filter.as<plan::Call>();
    if (call == nullptr || call->args.size() != 3) return std::nullopt;
    // The lengths are compared first because std::equal is given no end for the second range and
    // would read past a shorter call name.
    if (call->name.size() != name.size() ||
        !std::equal(name.begin(), name.end(), call->name.begin(), [](char a, char b) {
            return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
        return std::nullopt;
    }
    const plan::Expr& target = call->args[0];
    if (!target.is<plan::ColumnRef>()) return std::nullopt;
    const core::ColumnDef* column = columns.resolve(target);
    if (column == nullptr) return std::nullopt;
    const plan::Literal* query = literal_of(call->args[1]);
    if (query == nullptr || call->args[1].type.code() != TypeKind::Utf8 || text_of(*query) == nullptr) {
        return std::nullopt;
    }
    const plan::Literal* k = literal_of(call->args[2]);
    if (k == nullptr) return std::nullopt;
    const std::int64_t* count = int_of(*k);
    if (count == nullptr) return std::nullopt;
    const TypeKind k_type = call->args[2].type.code();
    // A signed count must not be negative, as the cast below would turn -1 into 2^64 - 1. A UInt64
    // count is held by its bits, so there a negative pattern is a real large count and the same
    // cast restores it. Counts of other types are refused.
    if (k_type == TypeKind::Int32 || k_type == TypeKind::Int64) {
        if (*count < 0) return std::nullopt;
    } else if (k_type != TypeKind::UInt64) {
        return std::nullopt;
    }
    return SearchCall{column, text_of(*query), static_cast<std::uint64_t>(*count)};
}

}  // namespace

std::optional<CompareOp> compare_op(plan::BinaryOp op) {
    switch (op) {
        case plan::BinaryOp::Eq:
            return CompareOp::Eq;
        case plan::BinaryOp::Lt:
            return CompareOp::Lt;
        case plan::BinaryOp::LtEq:
            return CompareOp::LtEq;
        case plan::BinaryOp::Gt:
            return CompareOp::Gt;
        case plan::BinaryOp::GtEq:
            return CompareOp::GtEq;
        // An operator without a counterpart makes comparison() give up, which leaves the filter to
        // SQL.
        default:
            return std::nullopt;
    }
}

// Goes from the reference's position to a name and from the name to the schema's column, so
// `names` must follow the column order the filter was bound against. Only the position is looked
// at, not which relation the reference belongs to: the filter must already be one on this table.
// Null means that the expression is no column reference, the position is out of range or the
// lookup finds no such column.
const core::ColumnDef* FilterColumns::resolve(const plan::Expr& expr) const {
    const auto* ref = expr.as<plan::ColumnRef>();
    if (ref == nullptr || ref->column >= names.size()) return nullptr;
    return column_named(schema, names[ref->column]);
}

std::optional<std::int64_t> filter_literal_to_i64(const plan::Expr& expr) {
    const plan::Literal* literal = literal_of(expr);
    if (literal == nullptr) return std::nullopt;
    const std::int64_t* value = int_of(*literal);
    if (value == nullptr) return std::nullopt;
    // Dates and timestamps pass as their stored integer, with no change of unit. Booleans share
    // the integer arm but are left out, so that filter_literal_to_value can give them their own
    // kind.
    switch (expr.type.code()) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::Int32:
        case TypeKind::Int64:
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt32:
        case TypeKind::Date32:
        case TypeKind::Timestamp:
            return *value;
        case TypeKind::UInt64:
            // Held by its bits: a negative pattern is a value above 2^63 - 1.
            if (*value < 0) return std::nullopt;
            return *value;
        default:
            return std::nullopt;
    }
}

std::optional<core::Value> filter_literal_to_value(const plan::Expr& expr) {
    // Integers go first, so dates and timestamps also become Int64 values; what remains for the
    // switch is booleans, floats and text.
    if (auto integer = filter_literal_to_i64(expr)) return core::Value::int64(*integer);
    const plan::Literal* literal = literal_of(expr);
    if (literal == nullptr) return std::nullopt;
    switch (expr.type.code()) {
        case TypeKind::Boolean:
            // The type says Boolean but the literal may hold no integer, as with a typed NULL;
            // there is then no value to look up.
            if (const std::int64_t* flag = int_of(*literal)) return core::Value::boolean(*flag != 0);
            return std::nullopt;
        case TypeKind::Float32:
        case TypeKind::Float64:
            if (const double* real = float_of(*literal)) return core::Value::float64(*real);
            return std::nullopt;
        case TypeKind::Utf8:
            if (const std::string* text = text_of(*literal)) {
                // Text is compared by its raw bytes, with no terminator and no change of case.
                return core::Value::bytes(std::vector<std::uint8_t>(text->begin(), text->end()));
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<QueryCondition> filter_to_index_predicate(const plan::Expr& filter, const FilterColumns& columns) {
    if (const auto* binary = filter.as<plan::Binary>()) {
        // OR has to branch off before comparison(), whose operator table does not know it. Either
        // way a binary node is decided here and does not reach the tests below.
        if (binary->op == plan::BinaryOp::Or) return or_chain(filter, columns);
        return comparison(*binary, columns);
    }
    if (const auto* pattern = filter.as<plan::Like>()) return like(*pattern, columns);
    if (const auto* test = filter.as<plan::IsNull>()) return is_null(*test, columns);
    if (const auto* range = filter.as<plan::Between>()) return between(*range, columns);
    if (const auto* in = filter.as<plan::InList>()) return in_list(*in, columns);
    return std::nullopt;
}

std::optional<QueryCondition> match_ann_search_call(const plan::Expr& filter, const FilterColumns& columns) {
    auto call = search_call(filter, "ann_search", columns);
    if (!call) return std::nullopt;
    auto query = parse_json_f32_vector(*call->query);
    // Query text that does not parse as a vector gives no condition, so such a call is not
    // classified as answered by the engine either.
    if (!query) return std::nullopt;
    return QueryCondition{QueryCondition::Ann{call->column->id, std::move(*query), call->k}};
}

std::optional<QueryCondition> match_sparse_match_call(const plan::Expr& filter, const FilterColumns& columns) {
    auto call = search_call(filter, "sparse_match", columns);
    if (!call) return std::nullopt;
    auto query = parse_json_sparse_vector(*call->query);
    // As with ANN, text that does not parse gives no condition; otherwise the parsed index and
    // weight pairs keep their order.
    if (!query) return std::nullopt;
    std::vector<core::SparseEntry> entries;
    entries.reserve(query->size());
    for (const auto& [index, weight] : *query) entries.push_back(core::SparseEntry{index, weight});
    return QueryCondition{QueryCondition::SparseMatch{call->column->id, std::move(entries), call->k}};
}

std::vector<QueryCondition> index_conditions(std::span<const plan::Expr> filters, const FilterColumns& columns) {
    std::vector<QueryCondition> out;
    // A filter adds one condition at most, and one that fits no matcher adds nothing. Three
    // filters of which only the second translates give one condition, so positions in the result
    // do not line up with positions in `filters`.
    for (const plan::Expr& filter : filters) {
        if (auto condition = filter_to_index_predicate(filter, columns)) {
            out.push_back(std::move(*condition));
        } else if (auto ann = match_ann_search_call(filter, columns)) {
            out.push_back(std::move(*ann));
        } else if (auto sparse = match_sparse_match_call(filter, columns)) {
            out.push_back(std::move(*sparse));
        }
    }
    return out;
}

std::vector<QueryCondition> ann_search_conditions(std::span<const plan::Expr> filters,
                                                  const FilterColumns& columns) {
    std::vector<QueryCondition> out;
    // Ordinary predicates are skipped even when they could be translated; only the two search
    // calls are collected.
    for (const plan::Expr& filter : filters) {
        if (auto ann = match_ann_search_call(filter, columns)) {
            out.push_back(std::move(*ann));
        } else if (auto sparse = match_sparse_match_call(filter, columns)) {
            out.push_back(std::move(*sparse));
        }
    }
    return out;
}

std::optional<std::uint16_t> condition_column_id(const QueryCondition& condition, const core::Schema& schema) {
    // A primary key condition carries no column id of its own, so the id comes from the schema;
    // without a key column there is none to report.
    if (std::holds_alternative<QueryCondition::Pk>(condition.condition)) {
        const core::ColumnDef* key = schema.primary_key_column();
        if (key == nullptr) return std::nullopt;
        return key->id;
    }
    return std::visit(
        [](const auto& c) -> std::optional<std::uint16_t> {
            // Tested at compile time for each kind of condition: a kind with no column_id member
            // reports none, and classify_session_filter then refuses to push it. A new kind must
            // name its member column_id to be recognised here.
            if constexpr (requires { c.column_id; }) {
                return c.column_id;
            } else {
                return std::nullopt;
            }
        },
        condition.condition);
}

binder::FilterClass classify_session_filter(const plan::Expr& filter, const FilterColumns& columns,
                                            std::span<const std::uint16_t> unmasked_readable) {
    if (match_ann_search_call(filter, columns) || match_sparse_match_call(filter, columns)) {
        return binder::FilterClass::Exact;
    }
    auto condition = filter_to_index_predicate(filter, columns);
    if (!condition) return binder::FilterClass::Unsupported;
    // Without a known column the check against the readable list cannot be made, so the filter is
    // not pushed.
    auto column = condition_column_id(*condition, columns.schema);
    if (!column) return binder::FilterClass::Unsupported;
    // The engine's condition would test the stored value, while SQL tests what the session is
    // shown. On a masked or unreadable column the two can differ, and the choice of rows would
    // reveal the hidden value, so the filter stays with SQL.
    if (std::find(unmasked_readable.begin(), unmasked_readable.end(), *column) == unmasked_readable.end()) {
        return binder::FilterClass::Unsupported;
    }
    // Even a fully translated predicate is only Inexact for a session table: the condition narrows
    // the rows and SQL applies the filter again.
    return binder::FilterClass::Inexact;
}

// No principal is involved here, so no column list is consulted and a translated predicate can
// count as Exact: a BETWEEN on an integer column is not tested again by SQL.
binder::FilterClass classify_attached_filter(const plan::Expr& filter, const FilterColumns& columns) {
    if (auto condition = filter_to_index_predicate(filter, columns)) {
        // The substring conditions can admit more rows than the LIKE pattern does, so SQL must
        // still apply the pattern to what they return.
        const bool fm = std::holds_alternative<QueryCondition::FmContains>(condition->condition) ||
                        std::holds_alternative<QueryCondition::FmContainsAll>(condition->condition);
        return fm ? binder::FilterClass::Inexact : binder::FilterClass::Exact;
    }
    if (match_ann_search_call(filter, columns) || match_sparse_match_call(filter, columns)) {
        return binder::FilterClass::Exact;
    }
    return binder::FilterClass::Unsupported;
}

}  // namespace rerazuder::query::providers
