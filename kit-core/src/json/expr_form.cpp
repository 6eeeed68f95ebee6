#include "kit-core/src/json/expr_form.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "kit-core/src/json/text_manner.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;
using json::ReadStatus;

namespace {

constexpr auto kOrderByForm = json::record_form<OrderBy>(
    {"struct OrderBy"}, nullptr,
    json::field("expr", &OrderBy::expr, text::Fn<&read_expr>{}),
    json::field("direction", &OrderBy::direction, text::Fn<&read_order_direction>{}));

constexpr auto kSelectForm = json::record_form<Select>(
    {"struct Select"}, nullptr,
    json::field("table", &Select::table),
    json::field("columns", &Select::columns, text::list_of(text::Fn<&read_expr>{})),
    json::field("filter", &Select::filter, text::optional_of(text::Fn<&read_expr>{})).or_default(),
    json::field("order_by", &Select::order_by, text::list_of(text::Fn<&read_order_by>{})).or_default(),
    json::field("limit", &Select::limit, text::optional_of(text::size)).or_default(),
    json::field("offset", &Select::offset, text::optional_of(text::size)).or_default());

// The payload of a two-element variant: exactly [first, second].
ReadStatus read_pair(JsonTextReader& in, Expr& out) {
    const std::string expected =
        fmt::format("tuple variant Expr::{}", kExprVariantNames[static_cast<std::size_t>(out.kind)]);
    const auto next = in.peek();
    if (!next) return text::at(in, in.offset(), "EOF while parsing a value");
    if (*next != '[') return text::refuse_value(in, expected);
    if (auto opened = in.begin_array(); !opened) return opened;
    const std::string with_two = expected + " with 2 elements";
    auto more = in.next_element();
    if (!more) return Failure(std::move(more.error()));
    if (!*more) return text::here(in, json::invalid_length(0, with_two));
    auto first = read_expr(in);
    if (!first) return Failure(std::move(first.error()));
    out.operands.push_back(std::move(*first));
    more = in.next_element();
    if (!more) return Failure(std::move(more.error()));
    if (!*more) return text::here(in, json::invalid_length(1, with_two));
    switch (out.kind) {
        case ExprKind::In:
        case ExprKind::NotIn: {
            auto literals = text::list_of(text::Fn<&read_literal>{})(in);
            if (!literals) return Failure(std::move(literals.error()));
            out.literals = std::move(*literals);
            break;
        }
        case ExprKind::Like:
        case ExprKind::Contains:
        case ExprKind::BytesPrefix: {
            auto pattern = text::read_string(in);
            if (!pattern) return Failure(std::move(pattern.error()));
            out.text = std::move(*pattern);
            break;
        }
        case ExprKind::InSubquery: {
            auto select = read_select(in);
            if (!select) return Failure(std::move(select.error()));
            out.select = std::make_shared<const Select>(std::move(*select));
            break;
        }
        default: {
            auto second = read_expr(in);
            if (!second) return Failure(std::move(second.error()));
            out.operands.push_back(std::move(*second));
            break;
        }
    }
    return text::close_array(in);
}

ReadStatus read_payload(JsonTextReader& in, Expr& out) {
    switch (out.kind) {
        case ExprKind::ColumnRef: {
            auto name = text::read_string(in);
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
            auto operands = text::list_of(text::Fn<&read_expr>{})(in);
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
    auto head = text::read_variant_head(in, kExprNames);
    if (!head) return Failure(std::move(head.error()));
    Expr out;
    out.kind = static_cast<ExprKind>(head->index);
    // Every variant carries data.
    if (!head->in_object) return text::bare_name(in, is_pair_expr(out.kind) ? "tuple variant" : "newtype variant");
    if (auto payload = read_payload(in, out); !payload) return Failure(std::move(payload.error()));
    if (auto closed = text::close_variant(in); !closed) return Failure(std::move(closed.error()));
    return out;
}

ReadResult<Literal> read_literal(JsonTextReader& in) {
    auto head = text::read_variant_head(in, kLiteralKindNames);
    if (!head) return Failure(std::move(head.error()));
    Literal out;
    out.kind = static_cast<LiteralKind>(head->index);
    if (!head->in_object) {
        if (out.kind != LiteralKind::Null) return text::bare_name(in, "newtype variant");
        return out;
    }
    ReadStatus content;
    switch (out.kind) {
        case LiteralKind::Null: content = text::unit_content(in); break;
        case LiteralKind::Bool: {
            auto value = text::read_bool(in);
            if (!value) return Failure(std::move(value.error()));
            out.boolean = *value;
            break;
        }
        case LiteralKind::Int: {
            auto value = text::read_i64(in);
            if (!value) return Failure(std::move(value.error()));
            out.integer = *value;
            break;
        }
        case LiteralKind::Float: {
            auto value = text::read_f64(in);
            if (!value) return Failure(std::move(value.error()));
            out.real = *value;
            break;
        }
        case LiteralKind::Text: {
            auto value = text::read_string(in);
            if (!value) return Failure(std::move(value.error()));
            out.text = std::move(*value);
            break;
        }
        case LiteralKind::Json: {
            auto value = text::read_any(in);
            if (!value) return Failure(std::move(value.error()));
            out.json = std::move(*value);
            break;
        }
    }
    if (!content) return Failure(std::move(content.error()));
    if (auto closed = text::close_variant(in); !closed) return Failure(std::move(closed.error()));
    return out;
}

ReadResult<OrderDirection> read_order_direction(JsonTextReader& in) {
    auto index = text::read_unit_enum(in, kOrderDirectionNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<OrderDirection>(*index);
}

ReadResult<OrderBy> read_order_by(JsonTextReader& in) { return text::read_described(in, kOrderByForm); }

ReadResult<std::vector<OrderBy>> read_order_by_list(JsonTextReader& in) {
    return text::list_of(text::Fn<&read_order_by>{})(in);
}

ReadResult<Select> read_select(JsonTextReader& in) { return text::read_described(in, kSelectForm); }

}  // namespace rerazuder::kit
