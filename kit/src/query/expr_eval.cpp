/*
 * Evaluates filter expressions against JSON rows and supplies the value comparisons, LIKE
 * matching, alias helpers and diagnostic text that go with them. One recursive evaluator serves
 * both plain and joined rows; the two public entry points differ only in the column reader they
 * pass down. Three notions of comparison live side by side and must not be swapped: a filter
 * comparison that can answer Incomparable, a total order for sorting, and a strict equality used
 * for list and subquery membership. Logic is two-valued: a missing column reads as null, and a
 * comparison gives true or false, not an unknown. Subqueries go back through execute_select with
 * the same context.
 */
#include "kit/src/query/expr_eval.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "kit/src/query/select_execution.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// ---- value order ----

int kind_rank(json::JsonKind kind) { return static_cast<int>(kind); }

// Two values of which neither is less, such as a NaN and a number, come out as 0.
template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Only the sign counts, so the result of std::string::compare, which may be any magnitude, can be
// passed in directly.
ValueOrder from_int(int order) {
    return order < 0 ? ValueOrder::Less : (order > 0 ? ValueOrder::Greater : ValueOrder::Equal);
}

// 128 bits hold the full range of both unsigned and signed 64-bit integers, so a mixed pair
// compares without wrapping. The number must be an integer: a floating one would be read through
// negative_value.
__int128 integer_of(const json::JsonNumber& n) {
    return n.kind() == json::JsonNumber::Kind::unsigned_int ? static_cast<__int128>(n.unsigned_value())
                                                           : static_cast<__int128>(n.negative_value());
}

// An integer against a finite double, exactly.
int compare_integer_double(__int128 v, double d) {
    constexpr double two_64 = 18446744073709551616.0;
    constexpr double minus_two_63 = -9223372036854775808.0;
    // Both bounds are tested before the cast. A double at or above 2^64 exceeds any unsigned
    // 64-bit value and one below -2^63 is under any signed one, so the answer is known, and
    // infinities end here too.
    if (d >= two_64) return -1;
    if (d < minus_two_63) return 1;
    const double whole = std::trunc(d);
    const auto t = static_cast<__int128>(whole);
    // The whole parts decide first, then the sign of the fraction. For 3 against 3.5 the whole
    // parts tie and the fraction 0.5 gives -1; for -3 against -3.5 they tie and -0.5 gives 1.
    if (v != t) return v < t ? -1 : 1;
    const double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// Integers are not rounded to doubles here. 9007199254740993 against 9007199254740992.0 is
// greater, although the two are equal once both are doubles.
int exact_number_order(const json::JsonNumber& a, const json::JsonNumber& b) {
    const bool ai = a.is_integer();
    const bool bi = b.is_integer();
    if (ai && bi) return three_way(integer_of(a), integer_of(b));
    if (ai) return compare_integer_double(integer_of(a), b.float_value());
    // The helper takes the integer first, so with the double on the left its answer is negated.
    if (bi) return -compare_integer_double(integer_of(b), a.float_value());
    return three_way(a.float_value(), b.float_value());
}

// Gives the members in byte order of their keys, so two objects can be walked in step whatever
// order they were built in. The pointers refer into the object, which must outlive them.
std::vector<const json::JsonMember*> sorted_members(const json::JsonObject& object) {
    std::vector<const json::JsonMember*> out;
    out.reserve(object.size());
    for (const json::JsonMember& member : object) out.push_back(&member);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
    return out;
}

// ---- LIKE ----

// Unicode scalar values; a byte that starts no valid sequence stands alone
// (as a value no character has), so a malformed string still matches
// byte-wise.
std::vector<uint32_t> code_points(std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        // The lead byte's high bits give the sequence length. A continuation byte or any other
        // lead gives 0 and is handled as a lone byte below.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is checked against the end of the text before the loop reads ahead, so a
        // sequence cut short is rejected without reading past the end.
        bool ok = len != 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Each continuation byte adds six bits. For the bytes C3 A9 the lead leaves 3, and 3
        // shifted by six plus 0x29 gives 0xE9, one character.
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok) {
            // The top bit puts the value above the Unicode range, so it cannot equal a decoded
            // character or a wildcard. Only one byte is consumed and decoding resumes at the next.
            out.push_back(0x80000000u | c);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// ---- evaluation ----

using ColumnReader = json::JsonValue (*)(const json::JsonObject&, std::string_view);

// A column the row lacks and a column holding null give the same result, so IsNull holds for both.
json::JsonValue plain_column(const json::JsonObject& row, std::string_view name) {
    const json::JsonValue* value = row.find(name);
    return value ? *value : json::JsonValue(nullptr);
}

// Decides a bare column or literal used as a condition. Emptiness and zero are false and the
// content of a text is not interpreted: the string "false" is true.
bool truthy(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: return false;
        case json::JsonKind::boolean: return *value.as_bool();
        case json::JsonKind::number: return value.as_number()->as_f64() != 0.0;
        case json::JsonKind::string: return !value.as_string()->empty();
        case json::JsonKind::array: return !value.as_array()->empty();
        case json::JsonKind::object: return !value.as_object()->empty();
    }
    return false;
}

// Only a column or a literal can stand as an operand. Anything nested, such as a comparison inside
// a comparison, is a validation error that quotes the expression.
KitResult<json::JsonValue> operand_value(const Expr& expr, const json::JsonObject& row, ColumnReader read) {
    if (expr.kind == ExprKind::ColumnRef) return read(row, expr.text);
    if (expr.kind == ExprKind::Literal) return literal_to_json(expr.literal);
    return kit_fail(KitError::validation("expression " + expr_text(expr) + " cannot be used as a scalar value"));
}

// The operand where it already lies, without a copy: a column of a plain
// row (the shared null when the row lacks it) or a JSON literal; none for
// what must be made.
const json::JsonValue* held_operand(const Expr& expr, const json::JsonObject& row, ColumnReader read) {
    // Static, so its address stays valid after the return.
    static const json::JsonValue absent(nullptr);
    // The reader is recognised by its function pointer. A joined row's reader returns its value by
    // copy and leaves nothing to point at, so such columns take the copying path in operand_order.
    if (expr.kind == ExprKind::ColumnRef && read == plain_column) {
        const json::JsonValue* value = row.find(expr.text);
        return value ? value : &absent;
    }
    if (expr.kind == ExprKind::Literal && expr.literal.kind == LiteralKind::Json) return &expr.literal.json;
    return nullptr;
}

const std::string* text_literal(const Expr& expr) {
    return expr.kind == ExprKind::Literal && expr.literal.kind == LiteralKind::Text ? &expr.literal.text : nullptr;
}

// compare_json_values of the two operands, reading in place what lies in
// the row: a text compared with a text literal is compared as the two
// strings, as compare_json_values compares them.
KitResult<ValueOrder> operand_order(const Expr& a, const Expr& b, const json::JsonObject& row, ColumnReader read) {
    const json::JsonValue* left = held_operand(a, row, read);
    const json::JsonValue* right = held_operand(b, row, read);
    // The shortcut needs the column to hold a string. For a number against a text literal it is
    // passed over, the literal is built as JSON below, and the differing kinds make the pair
    // Incomparable.
    if (const std::string* text = text_literal(b); left && text && left->as_string()) {
        return from_int(left->as_string()->compare(*text));
    }
    if (const std::string* text = text_literal(a); right && text && right->as_string()) {
        return from_int(text->compare(*right->as_string()));
    }
    // A null pointer means only that the operand must be built, not that it is missing or null. If
    // either one is, both are made by operand_value, the left first, so its error is the one
    // reported.
    if (left && right) return compare_json_values(*left, *right);
    auto made_left = operand_value(a, row, read);
    if (!made_left) return kit_fail(std::move(made_left.error()));
    auto made_right = operand_value(b, row, read);
    if (!made_right) return kit_fail(std::move(made_right.error()));
    return compare_json_values(*made_left, *made_right);
}

// Accepts text or an array of numbers standing for bytes: [65, 66] starts with "A". The whole
// array is converted before the comparison, so an unsuitable element after the prefix also makes
// the answer false.
bool starts_with_bytes(const json::JsonValue& value, std::string_view prefix) {
    if (const std::string* text = value.as_string()) return std::string_view(*text).starts_with(prefix);
    const json::JsonArray* array = value.as_array();
    if (array == nullptr) return false;
    std::string bytes;
    bytes.reserve(array->size());
    for (const json::JsonValue& element : *array) {
        const json::JsonNumber* n = element.as_number();
        if (n == nullptr || n->kind() != json::JsonNumber::Kind::unsigned_int) return false;
        // Each element gives its low eight bits.
        bytes.push_back(static_cast<char>(n->unsigned_value() & 0xFF));
    }
    return std::string_view(bytes).starts_with(prefix);
}

// The value column of an in_subquery: the first Column of its list, or
// each row's first member.
json::JsonValue subquery_value(const Select& select, const KitRow& row) {
    for (const Expr& column : select.columns) {
        if (column.kind == ExprKind::ColumnRef) return plain_column(row.values, column.text);
    }
    // With no column named, a row without members counts as null, which also guards the access to
    // member 0.
    if (row.values.empty()) return json::JsonValue(nullptr);
    return row.values.member(0).value;
}

// The parser bounds an expression's depth, so this recursion is bounded.
KitResult<bool> eval(const Expr& expr, const json::JsonObject& row, const QueryContext& context, ColumnReader read) {
    switch (expr.kind) {
        case ExprKind::ColumnRef:
        case ExprKind::Literal: {
            auto value = operand_value(expr, row, read);
            if (!value) return kit_fail(std::move(value.error()));
            return truthy(*value);
        }
        case ExprKind::And:
            // Stops at the first false or failed item, so an error in a later item does not
            // surface once an earlier one is false. An empty And is true.
            for (const Expr& item : expr.operands) {
                auto r = eval(item, row, context, read);
                if (!r || !*r) return r;
            }
            return true;
        case ExprKind::Or:
            // Mirrors And: the first true or failed item ends it, and an empty Or is false.
            for (const Expr& item : expr.operands) {
                auto r = eval(item, row, context, read);
                if (!r || *r) return r;
            }
            return false;
        case ExprKind::Not: {
            auto r = eval(expr.operands.at(0), row, context, read);
            if (!r) return r;
            // Plain negation with no unknown state. For a null column, Eq with 1 is false, so Not
            // of it is true and the row is kept.
            return !*r;
        }
        case ExprKind::Eq:
        case ExprKind::Ne:
        case ExprKind::Gt:
        case ExprKind::Gte:
        case ExprKind::Lt:
        case ExprKind::Lte: {
            // Operands are reached with at(), so an expression with fewer than two throws
            // std::out_of_range instead of reading past the vector.
            auto compared = operand_order(expr.operands.at(0), expr.operands.at(1), row, read);
            if (!compared) return kit_fail(std::move(compared.error()));
            return comparison_holds(expr.kind, *compared);
        }
        case ExprKind::In:
        case ExprKind::NotIn: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            bool found = false;
            for (const Literal& item : expr.literals) {
                // Membership uses json_values_equal, not the ordering behind Eq. A null operand is
                // therefore found by a Null in the list, and NotIn is the exact opposite of In.
                if (json_values_equal(*value, literal_to_json(item))) {
                    found = true;
                    break;
                }
            }
            return expr.kind == ExprKind::In ? found : !found;
        }
        case ExprKind::IsNull:
        case ExprKind::IsNotNull: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            // One test serves both kinds: for IsNull the right side is true, for IsNotNull it is
            // false.
            return value->is_null() == (expr.kind == ExprKind::IsNull);
        }
        case ExprKind::Like: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            const std::string* text = value->as_string();
            // Null, a number or any other value that is not text fails to match without raising an
            // error.
            return text != nullptr && like_matches(*text, expr.text);
        }
        case ExprKind::Contains: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            const std::string* text = value->as_string();
            return text != nullptr && text->find(expr.text) != std::string::npos;
        }
        case ExprKind::BytesPrefix: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            return starts_with_bytes(*value, expr.text);
        }
        case ExprKind::InSubquery: {
            auto value = operand_value(expr.operands.at(0), row, read);
            if (!value) return kit_fail(std::move(value.error()));
            if (!expr.select) return false;
            // The call sits inside the evaluation of one row and is repeated for each row that
            // reaches it. It receives the context but not the outer row, so the subquery's result
            // cannot depend on that row.
            auto rows = execute_select(context, *expr.select);
            if (!rows) return kit_fail(std::move(rows.error()));
            // A null operand matches a subquery row whose value is null, because the equality
            // treats two nulls as equal.
            return std::any_of(rows->begin(), rows->end(), [&](const KitRow& r) {
                return json_values_equal(subquery_value(*expr.select, r), *value);
            });
        }
        case ExprKind::Exists:
        case ExprKind::NotExists: {
            // An absent subquery behaves like one that returned no rows: Exists is false and
            // NotExists is true.
            if (!expr.select) return expr.kind == ExprKind::NotExists;
            auto rows = execute_select(context, *expr.select);
            if (!rows) return kit_fail(std::move(rows.error()));
            return rows->empty() == (expr.kind == ExprKind::NotExists);
        }
    }
    return false;
}

// ---- diagnostic form ----

constexpr std::array<std::string_view, 21> kDiagnosticNames = {
    "Column",    "Literal", "And",      "Or",          "Not",        "Eq",     "Ne",
    "Gt",        "Gte",     "Lt",       "Lte",         "In",         "NotIn",  "IsNull",
    "IsNotNull", "Like",    "Contains", "BytesPrefix", "InSubquery", "Exists", "NotExists"};

void quoted(std::string& out, std::string_view text) { json::write_json_string(out, text); }

// Writes the literal's kind around its value, so the integer 3 shows as Int(3) and the text as
// Text("3").
void literal_text(std::string& out, const Literal& literal) {
    switch (literal.kind) {
        case LiteralKind::Null: out += "Null"; return;
        case LiteralKind::Bool: out += literal.boolean ? "Bool(true)" : "Bool(false)"; return;
        case LiteralKind::Int: out += "Int(" + std::to_string(literal.integer) + ")"; return;
        case LiteralKind::Float:
            out += "Float(";
            // JSON numbers have no spelling for NaN or the infinities, so those are written as
            // words.
            if (std::isfinite(literal.real)) {
                json::write_json_number(out, literal.real);
            } else {
                out += std::isnan(literal.real) ? "NaN" : (literal.real > 0 ? "inf" : "-inf");
            }
            out += ")";
            return;
        case LiteralKind::Text:
            out += "Text(";
            quoted(out, literal.text);
            out += ")";
            return;
        case LiteralKind::Json:
            out += "Json(" + json::to_json_string(literal.json) + ")";
            return;
    }
}

// Declared ahead because select_text and write_expr call each other for nested subqueries.
void write_expr(std::string& out, const Expr& expr);

// A select on table t with only a limit of 5 reads: Select { table: "t", columns: [], filter:
// None, order_by: [], limit: Some(5), offset: None }.
void select_text(std::string& out, const Select& select) {
    out += "Select { table: ";
    quoted(out, select.table);
    out += ", columns: [";
    for (std::size_t i = 0; i < select.columns.size(); ++i) {
        if (i) out += ", ";
        write_expr(out, select.columns[i]);
    }
    out += "], filter: ";
    if (select.filter) {
        out += "Some(";
        write_expr(out, *select.filter);
        out += ")";
    } else {
        out += "None";
    }
    out += ", order_by: [";
    for (std::size_t i = 0; i < select.order_by.size(); ++i) {
        if (i) out += ", ";
        out += "OrderBy { expr: ";
        write_expr(out, select.order_by[i].expr);
        out += select.order_by[i].direction == OrderDirection::Asc ? ", direction: Asc }" : ", direction: Desc }";
    }
    out += "], limit: ";
    out += select.limit ? "Some(" + std::to_string(*select.limit) + ")" : "None";
    out += ", offset: ";
    out += select.offset ? "Some(" + std::to_string(*select.offset) + ")" : "None";
    out += " }";
}

void write_expr(std::string& out, const Expr& expr) {
    // The name is looked up by the enum's numeric value, so kDiagnosticNames must follow the order
    // of ExprKind. A kind added to the enum needs its name at the same position, or later kinds
    // print under wrong names.
    out += kDiagnosticNames[static_cast<std::size_t>(expr.kind)];
    out += "(";
    switch (expr.kind) {
        case ExprKind::ColumnRef: quoted(out, expr.text); break;
        case ExprKind::Literal: literal_text(out, expr.literal); break;
        case ExprKind::And:
        case ExprKind::Or:
            out += "[";
            for (std::size_t i = 0; i < expr.operands.size(); ++i) {
                if (i) out += ", ";
                write_expr(out, expr.operands[i]);
            }
            out += "]";
            break;
        case ExprKind::In:
        case ExprKind::NotIn:
            // A missing operand is tolerated here, unlike in eval, so an incomplete expression can
            // still be printed in an error message.
            if (!expr.operands.empty()) write_expr(out, expr.operands[0]);
            out += ", [";
            for (std::size_t i = 0; i < expr.literals.size(); ++i) {
                if (i) out += ", ";
                literal_text(out, expr.literals[i]);
            }
            out += "]";
            break;
        case ExprKind::Like:
        case ExprKind::Contains:
        case ExprKind::BytesPrefix:
            if (!expr.operands.empty()) write_expr(out, expr.operands[0]);
            out += ", ";
            quoted(out, expr.text);
            break;
        case ExprKind::InSubquery:
            if (!expr.operands.empty()) write_expr(out, expr.operands[0]);
            out += ", ";
            if (expr.select) select_text(out, *expr.select);
            break;
        case ExprKind::Exists:
        case ExprKind::NotExists:
            if (expr.select) select_text(out, *expr.select);
            break;
        default:
            // Covers Not, the comparisons and the null tests, whose content is just their
            // operands. A comparison of age with 3 prints as Eq(Column("age"), Literal(Int(3))).
            for (std::size_t i = 0; i < expr.operands.size(); ++i) {
                if (i) out += ", ";
                write_expr(out, expr.operands[i]);
            }
            break;
    }
    out += ")";
}

}  // namespace

// ---- public ----

bool comparison_holds(ExprKind kind, ValueOrder order) {
    // Incomparable satisfies Ne alone, so a null column passes "not equal to 5" but neither "less
    // than 5" nor "at least 5".
    switch (kind) {
        case ExprKind::Eq: return order == ValueOrder::Equal;
        case ExprKind::Ne: return order != ValueOrder::Equal;
        case ExprKind::Gt: return order == ValueOrder::Greater;
        case ExprKind::Gte: return order == ValueOrder::Greater || order == ValueOrder::Equal;
        case ExprKind::Lt: return order == ValueOrder::Less;
        // The default stands for Lte, and any kind outside the six comparisons would be judged as
        // Lte too; callers must pass only comparison kinds.
        default: return order == ValueOrder::Less || order == ValueOrder::Equal;
    }
}

ValueOrder compare_json_numbers(const json::JsonNumber& x, const json::JsonNumber& y) {
    const auto xi = x.is_integer() ? x.as_i64() : std::nullopt;
    const auto yi = y.is_integer() ? y.as_i64() : std::nullopt;
    // Two integers that both fit a signed 64-bit value compare exactly. Any other pair is compared
    // as doubles, where large neighbours can round to the same value and count as Equal.
    if (xi && yi) return from_int(three_way(*xi, *yi));
    const double xd = x.as_f64();
    const double yd = y.as_f64();
    if (xd < yd) return ValueOrder::Less;
    if (xd > yd) return ValueOrder::Greater;
    if (xd == yd) return ValueOrder::Equal;
    // Reached only when neither number is less, greater or equal, which means at least one is NaN.
    return ValueOrder::Incomparable;
}

// Sorting needs equality to be transitive, which rounding breaks: 9007199254740992 and
// 9007199254740993 both equal the double 9007199254740992.0 after rounding, yet differ from each
// other. The exact order keeps them apart.
int sort_number_order(const json::JsonNumber& a, const json::JsonNumber& b) { return exact_number_order(a, b); }

ValueOrder compare_json_values(const json::JsonValue& a, const json::JsonValue& b) {
    if (a.is_null() && b.is_null()) return ValueOrder::Equal;
    // Values of different kinds are not ordered, and that includes null against anything else.
    if (a.kind() != b.kind()) return ValueOrder::Incomparable;
    switch (a.kind()) {
        case json::JsonKind::null: return ValueOrder::Equal;
        case json::JsonKind::boolean: return from_int(three_way(*a.as_bool(), *b.as_bool()));
        case json::JsonKind::number: return compare_json_numbers(*a.as_number(), *b.as_number());
        case json::JsonKind::string: return from_int(a.as_string()->compare(*b.as_string()));
        case json::JsonKind::array: {
            const json::JsonArray& x = *a.as_array();
            const json::JsonArray& y = *b.as_array();
            // Length decides before content, so [9] is less than [1, 1].
            if (x.size() != y.size()) return x.size() < y.size() ? ValueOrder::Less : ValueOrder::Greater;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const ValueOrder order = compare_json_values(x[i], y[i]);
                // The first element that is not Equal settles the result, and an Incomparable
                // element makes the whole arrays Incomparable.
                if (order != ValueOrder::Equal) return order;
            }
            return ValueOrder::Equal;
        }
        case json::JsonKind::object: {
            const json::JsonObject& x = *a.as_object();
            const json::JsonObject& y = *b.as_object();
            if (x.size() != y.size()) return x.size() < y.size() ? ValueOrder::Less : ValueOrder::Greater;
            const auto xs = sorted_members(x);
            const auto ys = sorted_members(y);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                // With equal member counts, the first differing key decides by its bytes, before
                // the values under those keys are looked at.
                if (xs[i]->key != ys[i]->key) return xs[i]->key < ys[i]->key ? ValueOrder::Less : ValueOrder::Greater;
                const ValueOrder order = compare_json_values(xs[i]->value, ys[i]->value);
                if (order != ValueOrder::Equal) return order;
            }
            return ValueOrder::Equal;
        }
    }
    return ValueOrder::Incomparable;
}

int sort_order(const json::JsonValue& a, const json::JsonValue& b) {
    // Unlike compare_json_values, this gives an answer for each pair. Different kinds are ordered
    // by the numeric value of JsonKind, so reordering that enum changes the order of mixed
    // columns.
    if (a.kind() != b.kind()) return three_way(kind_rank(a.kind()), kind_rank(b.kind()));
    switch (a.kind()) {
        case json::JsonKind::null: return 0;
        case json::JsonKind::boolean: return three_way(*a.as_bool(), *b.as_bool());
        case json::JsonKind::number: return exact_number_order(*a.as_number(), *b.as_number());
        case json::JsonKind::string: {
            const int c = a.as_string()->compare(*b.as_string());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case json::JsonKind::array: {
            const json::JsonArray& x = *a.as_array();
            const json::JsonArray& y = *b.as_array();
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            for (std::size_t i = 0; i < x.size(); ++i) {
                // Elements go through sort_order again, so a number beside a text inside two
                // arrays is still ordered by kind.
                if (const int order = sort_order(x[i], y[i]); order != 0) return order;
            }
            return 0;
        }
        case json::JsonKind::object: {
            const json::JsonObject& x = *a.as_object();
            const json::JsonObject& y = *b.as_object();
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            const auto xs = sorted_members(x);
            const auto ys = sorted_members(y);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                if (xs[i]->key != ys[i]->key) return xs[i]->key < ys[i]->key ? -1 : 1;
                if (const int order = sort_order(xs[i]->value, ys[i]->value); order != 0) return order;
            }
            return 0;
        }
    }
    return 0;
}

bool json_values_equal(const json::JsonValue& a, const json::JsonValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::JsonKind::null: return true;
        case json::JsonKind::boolean: return *a.as_bool() == *b.as_bool();
        case json::JsonKind::number: {
            const json::JsonNumber& x = *a.as_number();
            const json::JsonNumber& y = *b.as_number();
            // The stored form is part of the value: an integer 1 and a floating 1.0 are unequal
            // here, while compare_json_numbers calls them Equal. In lists and subqueries therefore
            // tell them apart where Eq does not.
            if (x.kind() != y.kind()) return false;
            switch (x.kind()) {
                case json::JsonNumber::Kind::unsigned_int: return x.unsigned_value() == y.unsigned_value();
                case json::JsonNumber::Kind::negative_int: return x.negative_value() == y.negative_value();
                case json::JsonNumber::Kind::floating: return x.float_value() == y.float_value();
            }
            return false;
        }
        case json::JsonKind::string: return *a.as_string() == *b.as_string();
        case json::JsonKind::array: {
            const json::JsonArray& x = *a.as_array();
            const json::JsonArray& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!json_values_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case json::JsonKind::object: {
            const json::JsonObject& x = *a.as_object();
            const json::JsonObject& y = *b.as_object();
            if (x.size() != y.size()) return false;
            // Members are looked up by key, so their order does not matter. Sizes were matched
            // first, otherwise extra members of y would go unseen.
            for (const json::JsonMember& member : x) {
                const json::JsonValue* other = y.find(member.key);
                if (other == nullptr || !json_values_equal(member.value, *other)) return false;
            }
            return true;
        }
    }
    return false;
}

// Tracks all pattern prefixes at once, reading the text a single time, so many '%' signs cannot
// cause backtracking; the work is text length times pattern length. Pattern and text are compared
// by character, so '_' takes a whole multi-byte character. The pattern has no escape for its two
// wildcards.
bool like_matches(std::string_view text, std::string_view pattern) {
    const std::vector<uint32_t> s = code_points(text);
    const std::vector<uint32_t> p = code_points(pattern);
    // matched[j]: the first j pattern characters match the text read so far.
    std::vector<char> matched(p.size() + 1, 0);
    std::vector<char> next(p.size() + 1, 0);
    matched[0] = 1;
    // Before any text is read, only a prefix made wholly of '%' signs matches. This lets "%" match
    // an empty text.
    for (std::size_t j = 1; j <= p.size(); ++j) matched[j] = matched[j - 1] && p[j - 1] == '%';
    for (const uint32_t c : s) {
        // Once a character has been read, the empty pattern prefix no longer matches, which
        // anchors the match at the start of the text.
        next[0] = 0;
        // For "abc" against "a%c" the flags go from 1000 to 0110 after a, 0010 after b and 0011
        // after c; the last flag is set, so the text matches.
        for (std::size_t j = 1; j <= p.size(); ++j) {
            const uint32_t pc = p[j - 1];
            if (pc == '%') {
                // An empty run, or one more character that is not a line feed.
                next[j] = next[j - 1] || (matched[j] && c != '\n');
            } else if (pc == '_') {
                // A wildcard does not take a line feed, so "a%b" fails on a text with a line break
                // between a and b. A line feed written in the pattern itself still matches through
                // the branch below.
                next[j] = matched[j - 1] && c != '\n';
            } else {
                next[j] = matched[j - 1] && pc == c;
            }
        }
        // The swap reuses both buffers. Old flags left in next do no harm because each slot is
        // written again before it is read.
        std::swap(matched, next);
    }
    return matched[p.size()] != 0;
}

json::JsonValue literal_to_json(const Literal& literal) {
    switch (literal.kind) {
        case LiteralKind::Null: return json::JsonValue(nullptr);
        case LiteralKind::Bool: return json::JsonValue(literal.boolean);
        case LiteralKind::Int: return json::JsonValue(literal.integer);
        case LiteralKind::Float: return json::JsonValue(literal.real);
        case LiteralKind::Text: return json::JsonValue(literal.text);
        case LiteralKind::Json: return literal.json;
    }
    return json::JsonValue(nullptr);
}

KitResult<json::JsonValue> scalar_value(const Expr& expr, const json::JsonObject& row) {
    return operand_value(expr, row, plain_column);
}

json::JsonValue joined_column_value(const json::JsonObject& joined, std::string_view name) {
    const std::size_t dot = name.find('.');
    // The split is at the first dot: "o.a.b" reads the column "a.b" of side "o". An absent side,
    // or one that is not an object, gives null.
    if (dot != std::string_view::npos) {
        const json::JsonValue* side = joined.find(name.substr(0, dot));
        const json::JsonObject* object = side ? side->as_object() : nullptr;
        if (object == nullptr) return json::JsonValue(nullptr);
        return plain_column(*object, name.substr(dot + 1));
    }
    // An undotted name is taken from the first side that has the column, in the joined row's
    // member order. A column present but null counts as found and ends the search.
    for (const json::JsonMember& member : joined) {
        const json::JsonObject* object = member.value.as_object();
        if (object == nullptr) continue;
        if (const json::JsonValue* value = object->find(name)) return *value;
    }
    return json::JsonValue(nullptr);
}

KitResult<bool> eval_expr(const Expr& expr, const json::JsonObject& row, const QueryContext& context) {
    return eval(expr, row, context, plain_column);
}

// The row is an object with one member per joined side, each holding that side's own row; columns
// are resolved by joined_column_value.
KitResult<bool> eval_joined_expr(const Expr& expr, const json::JsonObject& joined, const QueryContext& context) {
    return eval(expr, joined, context, joined_column_value);
}

// Gives names in the order visited, with repeats and any alias prefix kept. It does not enter a
// subquery's select, so columns used only there are not listed.
void referenced_columns(const Expr& expr, std::vector<std::string>& out) {
    if (expr.kind == ExprKind::ColumnRef) out.push_back(expr.text);
    for (const Expr& operand : expr.operands) referenced_columns(operand, out);
}

void referenced_aliases(const Expr& expr, std::set<std::string>& out) {
    switch (expr.kind) {
        case ExprKind::ColumnRef: {
            const std::size_t dot = expr.text.find('.');
            // Only a dotted name adds an alias; an undotted column leaves no trace in the set.
            if (dot != std::string::npos) out.insert(expr.text.substr(0, dot));
            return;
        }
        case ExprKind::Literal: return;
        case ExprKind::Exists:
        // These have no operand to take an alias from, so they add a marker in its place and the
        // set does not come out empty for them.
        case ExprKind::NotExists: out.insert(std::string(kSubqueryAlias)); return;
        case ExprKind::InSubquery:
            // Only the outer operand counts, since the columns inside the subquery belong to its
            // own rows.
            if (!expr.operands.empty()) referenced_aliases(expr.operands[0], out);
            return;
        default:
            for (const Expr& operand : expr.operands) referenced_aliases(operand, out);
            return;
    }
}

// Works on a copy and leaves the argument unchanged. With alias "o", "o.id" becomes "id" while
// "c.id" stays as it is. Operands are rewritten at each depth, but a subquery's select is not.
Expr strip_alias(const Expr& expr, std::string_view alias) {
    Expr out = expr;
    if (out.kind == ExprKind::ColumnRef) {
        const std::size_t dot = out.text.find('.');
        if (dot != std::string::npos && std::string_view(out.text).substr(0, dot) == alias) {
            out.text = out.text.substr(dot + 1);
        }
        return out;
    }
    for (Expr& operand : out.operands) operand = strip_alias(operand, alias);
    return out;
}

std::vector<json::JsonValue> distinct_column_values(const std::vector<const json::JsonObject*>& rows,
                                                    std::string_view column) {
    std::vector<json::JsonValue> out;
    std::unordered_set<std::string> seen;
    for (const json::JsonObject* row : rows) {
        const json::JsonValue* value = row->find(column);
        // A row without the column and a row with null are both skipped, so the result holds no
        // null.
        if (value == nullptr || value->is_null()) continue;
        // Values are told apart by their JSON text, in which the number 1 and the string "1"
        // differ by the quotes. The first occurrence is kept, so the result follows row order.
        if (seen.insert(json::to_json_string(*value)).second) out.push_back(*value);
    }
    return out;
}

std::string expr_text(const Expr& expr) {
    std::string out;
    write_expr(out, expr);
    return out;
}

}  // namespace rerazuder::kit
