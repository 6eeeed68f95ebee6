#include "kit-core/src/json/expr_form.h"

#include <memory>
#include <string>

#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;
using json::ReadStatus;

namespace {

constexpr auto kOrderByForm = json::record_form<OrderBy>(
    {"struct OrderBy"}, nullptr,
    json::field("expr", &OrderBy::expr, &read_expr),
    json::field("direction", &OrderBy::direction, &read_order_direction));

constexpr auto kSelectForm = json::record_form<Select>(
    {"struct Select"}, nullptr,
    json::field("table", &Select::table),
    json::field("columns", &Select::columns, json::text_list_of(&read_expr)),
    json::field("filter", &Select::filter, json::text_optional_of(&read_expr)).or_default(),
    json::field("order_by", &Select::order_by, json::text_list_of(&read_order_by)).or_default(),
    json::field("limit", &Select::limit, json::text_optional_of(&json::json_read_usize)).or_default(),
    json::field("offset", &Select::offset, json::text_optional_of(&json::json_read_usize)).or_default());

// The payloads of the two-element variants: exactly [first, second], read
// by a description that takes only the array form. Each variant names
// itself in messages, so each has its own form of its shape.
struct ExprPair {
    Expr left;
    Expr right;
};
struct ExprInList {
    Expr left;
    std::vector<Literal> literals;
};
struct ExprPattern {
    Expr left;
    std::string pattern;
};
struct ExprSubquery {
    Expr left;
    Select select;
};

constexpr json::RecordShape tuple(std::string_view expected) { return {expected, json::UnknownKeys::skip, true}; }

constexpr auto pair_form(std::string_view expected) {
    return json::record_form<ExprPair>(tuple(expected), nullptr, json::field("0", &ExprPair::left, &read_expr),
                                       json::field("1", &ExprPair::right, &read_expr));
}
constexpr auto in_list_form(std::string_view expected) {
    return json::record_form<ExprInList>(tuple(expected), nullptr, json::field("0", &ExprInList::left, &read_expr),
                                         json::field("1", &ExprInList::literals, json::text_list_of(&read_literal)));
}
constexpr auto pattern_form(std::string_view expected) {
    return json::record_form<ExprPattern>(tuple(expected), nullptr,
                                          json::field("0", &ExprPattern::left, &read_expr),
                                          json::field("1", &ExprPattern::pattern));
}

constexpr auto kEq = pair_form("tuple variant Expr::Eq");
constexpr auto kNe = pair_form("tuple variant Expr::Ne");
constexpr auto kGt = pair_form("tuple variant Expr::Gt");
constexpr auto kGte = pair_form("tuple variant Expr::Gte");
constexpr auto kLt = pair_form("tuple variant Expr::Lt");
constexpr auto kLte = pair_form("tuple variant Expr::Lte");
constexpr auto kIn = in_list_form("tuple variant Expr::In");
constexpr auto kNotIn = in_list_form("tuple variant Expr::NotIn");
constexpr auto kLike = pattern_form("tuple variant Expr::Like");
constexpr auto kContains = pattern_form("tuple variant Expr::Contains");
constexpr auto kBytesPrefix = pattern_form("tuple variant Expr::BytesPrefix");
constexpr auto kInSubquery = json::record_form<ExprSubquery>(
    tuple("tuple variant Expr::InSubquery"), nullptr, json::field("0", &ExprSubquery::left, &read_expr),
    json::field("1", &ExprSubquery::select, &read_select));

template <class Form>
ReadStatus read_operands(JsonTextReader& in, const Form& form, Expr& out) {
    auto pair = form.read_text(in);
    if (!pair) return Failure(std::move(pair.error()));
    out.operands.push_back(std::move(pair->left));
    out.operands.push_back(std::move(pair->right));
    return {};
}

template <class Form>
ReadStatus read_in_list(JsonTextReader& in, const Form& form, Expr& out) {
    auto pair = form.read_text(in);
    if (!pair) return Failure(std::move(pair.error()));
    out.operands.push_back(std::move(pair->left));
    out.literals = std::move(pair->literals);
    return {};
}

template <class Form>
ReadStatus read_pattern(JsonTextReader& in, const Form& form, Expr& out) {
    auto pair = form.read_text(in);
    if (!pair) return Failure(std::move(pair.error()));
    out.operands.push_back(std::move(pair->left));
    out.text = std::move(pair->pattern);
    return {};
}

ReadStatus read_pair(JsonTextReader& in, Expr& out) {
    switch (out.kind) {
        case ExprKind::Eq: return read_operands(in, kEq, out);
        case ExprKind::Ne: return read_operands(in, kNe, out);
        case ExprKind::Gt: return read_operands(in, kGt, out);
        case ExprKind::Gte: return read_operands(in, kGte, out);
        case ExprKind::Lt: return read_operands(in, kLt, out);
        case ExprKind::Lte: return read_operands(in, kLte, out);
        case ExprKind::In: return read_in_list(in, kIn, out);
        case ExprKind::NotIn: return read_in_list(in, kNotIn, out);
        case ExprKind::Like: return read_pattern(in, kLike, out);
        case ExprKind::Contains: return read_pattern(in, kContains, out);
        case ExprKind::BytesPrefix: return read_pattern(in, kBytesPrefix, out);
        case ExprKind::InSubquery: {
            auto pair = kInSubquery.read_text(in);
            if (!pair) return Failure(std::move(pair.error()));
            out.operands.push_back(std::move(pair->left));
            out.select = std::make_shared<const Select>(std::move(pair->select));
            return {};
        }
        default: return {};
    }
}

ReadStatus read_payload(JsonTextReader& in, Expr& out) {
    switch (out.kind) {
        case ExprKind::ColumnRef: {
            auto name = json::json_read_string(in);
            if (!name) return Failure(std::move(name.error()));
            out.text = std::move(*name);
            return {};
        }
        case ExprKind::Literal: {
            auto literal = read_literal(in);
            if (!literal) return Failure(std::move(literal.error()));
            out.literal = std::move(*literal);
            return {};
        }
        case ExprKind::And:
        case ExprKind::Or: {
            auto operands = json::text_list_of(&read_expr)(in);
            if (!operands) return Failure(std::move(operands.error()));
            out.operands = std::move(*operands);
            return {};
        }
        case ExprKind::Not:
        case ExprKind::IsNull:
        case ExprKind::IsNotNull: {
            auto operand = read_expr(in);
            if (!operand) return Failure(std::move(operand.error()));
            out.operands.push_back(std::move(*operand));
            return {};
        }
        case ExprKind::Exists:
        case ExprKind::NotExists: {
            auto select = read_select(in);
            if (!select) return Failure(std::move(select.error()));
            out.select = std::make_shared<const Select>(std::move(*select));
            return {};
        }
        default:
            return read_pair(in, out);
    }
}

}  // namespace

ReadResult<Expr> read_expr(JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, kExprNames);
    if (!variant) return Failure(std::move(variant.error()));
    Expr out;
    out.kind = static_cast<ExprKind>(variant->index);
    // Every variant carries data.
    ReadStatus status =
        json::expect_variant_data(in, *variant, is_pair_expr(out.kind) ? "tuple variant" : "newtype variant");
    if (status) status = read_payload(in, out);
    if (status) status = json::end_variant_data(in, *variant);
    if (!status) return Failure(std::move(status.error()));
    return out;
}

ReadResult<Literal> read_literal(JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, kLiteralKindNames);
    if (!variant) return Failure(std::move(variant.error()));
    Literal out;
    out.kind = static_cast<LiteralKind>(variant->index);
    if (out.kind == LiteralKind::Null) {
        if (auto unit = json::end_unit_variant(in, *variant); !unit) return Failure(std::move(unit.error()));
        return out;
    }
    if (auto data = json::expect_variant_data(in, *variant, "newtype variant"); !data) {
        return Failure(std::move(data.error()));
    }
    switch (out.kind) {
        case LiteralKind::Null: break;
        case LiteralKind::Bool: {
            auto value = json::json_read_bool(in);
            if (!value) return Failure(std::move(value.error()));
            out.boolean = *value;
            break;
        }
        case LiteralKind::Int: {
            auto value = json::json_read_integer(in);
            if (!value) return Failure(std::move(value.error()));
            out.integer = *value;
            break;
        }
        case LiteralKind::Float: {
            auto value = json::json_read_f64(in);
            if (!value) return Failure(std::move(value.error()));
            out.real = *value;
            break;
        }
        case LiteralKind::Text: {
            auto value = json::json_read_string(in);
            if (!value) return Failure(std::move(value.error()));
            out.text = std::move(*value);
            break;
        }
        case LiteralKind::Json: {
            auto value = json::json_read_value(in);
            if (!value) return Failure(std::move(value.error()));
            out.json = std::move(*value);
            break;
        }
    }
    if (auto closed = json::end_variant_data(in, *variant); !closed) return Failure(std::move(closed.error()));
    return out;
}

ReadResult<OrderDirection> read_order_direction(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kOrderDirectionNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<OrderDirection>(*index);
}

ReadResult<OrderBy> read_order_by(JsonTextReader& in) { return kOrderByForm.read_text(in); }

ReadResult<std::vector<OrderBy>> read_order_by_list(JsonTextReader& in) {
    return json::text_list_of(&read_order_by)(in);
}

ReadResult<Select> read_select(JsonTextReader& in) { return kSelectForm.read_text(in); }

}  // namespace rerazuder::kit
