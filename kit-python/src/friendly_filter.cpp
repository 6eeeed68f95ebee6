#include "kit-python/src/friendly_filter.h"

#include <string>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/kit_errors.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using kit::Expr;
using kit::ExprKind;
using kit::KitError;
using kit::KitResult;
using kit::Literal;
using kit::LiteralKind;

tl::unexpected<KitError> refuse(std::string message) { return kit::kit_fail(KitError::validation(std::move(message))); }

Expr column_expr(std::string name) {
    Expr column;
    column.kind = ExprKind::ColumnRef;
    column.text = std::move(name);
    return column;
}

Expr literal_expr(Literal literal) {
    Expr node;
    node.kind = ExprKind::Literal;
    node.literal = std::move(literal);
    return node;
}

Literal json_to_literal(const json::JsonValue& value) {
    Literal literal;
    switch (value.kind()) {
        case json::JsonKind::null:
            literal.kind = LiteralKind::Null;
            break;
        case json::JsonKind::boolean:
            literal.kind = LiteralKind::Bool;
            literal.boolean = *value.as_bool();
            break;
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            if (auto exact = number.as_i64(); exact && number.is_integer()) {
                literal.kind = LiteralKind::Int;
                literal.integer = *exact;
            } else {
                // Doubles, and integers above the signed range.
                literal.kind = LiteralKind::Float;
                literal.real = number.as_f64();
            }
            break;
        }
        case json::JsonKind::string:
            literal.kind = LiteralKind::Text;
            literal.text = *value.as_string();
            break;
        case json::JsonKind::array:
        case json::JsonKind::object:
            literal.kind = LiteralKind::Json;
            literal.json = value;
            break;
    }
    return literal;
}

Expr pair(ExprKind kind, std::string column, const json::JsonValue& operand) {
    Expr node;
    node.kind = kind;
    node.operands.push_back(column_expr(std::move(column)));
    node.operands.push_back(literal_expr(json_to_literal(operand)));
    return node;
}

KitResult<std::vector<Expr>> parse_filter_list(const json::JsonValue& value) {
    const json::JsonArray* array = value.as_array();
    if (array == nullptr) {
        return refuse("and/or expects an array of filters");
    }
    std::vector<Expr> filters;
    filters.reserve(array->size());
    for (const json::JsonValue& element : *array) {
        const json::JsonObject* object = element.as_object();
        if (object == nullptr) {
            return refuse("filter must be a JSON object");
        }
        auto filter = parse_friendly_filter(*object);
        if (!filter) {
            return kit::kit_fail(std::move(filter.error()));
        }
        filters.push_back(std::move(*filter));
    }
    return filters;
}

KitResult<std::vector<Literal>> parse_in_list(const json::JsonValue& value) {
    const json::JsonArray* array = value.as_array();
    if (array == nullptr) {
        return refuse("in/not_in expects an array");
    }
    std::vector<Literal> literals;
    literals.reserve(array->size());
    for (const json::JsonValue& element : *array) {
        literals.push_back(json_to_literal(element));
    }
    return literals;
}

KitResult<Expr> parse_column_condition(const std::string& column, const json::JsonValue& value) {
    const json::JsonObject* object = value.as_object();
    // Anything but a one-entry object is compared whole for equality.
    if (object == nullptr || object->size() != 1) {
        return pair(ExprKind::Eq, column, value);
    }
    const json::JsonMember& entry = object->member(0);
    const std::string& op = entry.key;
    const json::JsonValue& operand = entry.value;
    static constexpr std::pair<const char*, ExprKind> kComparisons[] = {
        {"eq", ExprKind::Eq}, {"ne", ExprKind::Ne},   {"gt", ExprKind::Gt},
        {"gte", ExprKind::Gte}, {"lt", ExprKind::Lt}, {"lte", ExprKind::Lte},
    };
    for (const auto& [name, kind] : kComparisons) {
        if (op == name) {
            return pair(kind, column, operand);
        }
    }
    Expr node;
    node.operands.push_back(column_expr(column));
    if (op == "in" || op == "not_in") {
        auto literals = parse_in_list(operand);
        if (!literals) {
            return kit::kit_fail(std::move(literals.error()));
        }
        node.kind = op == "in" ? ExprKind::In : ExprKind::NotIn;
        node.literals = std::move(*literals);
        return node;
    }
    if (op == "is_null" || op == "is_not_null") {
        node.kind = op == "is_null" ? ExprKind::IsNull : ExprKind::IsNotNull;
        return node;
    }
    if (op == "like" || op == "contains" || op == "bytes_prefix") {
        const std::string* text = operand.as_string();
        if (text == nullptr) {
            return refuse(op + " expects a string");
        }
        node.kind = op == "like" ? ExprKind::Like : op == "contains" ? ExprKind::Contains : ExprKind::BytesPrefix;
        node.text = *text;
        return node;
    }
    if (op == "in_subquery") {
        auto select = parse_subquery(operand);
        if (!select) {
            return kit::kit_fail(std::move(select.error()));
        }
        node.kind = ExprKind::InSubquery;
        node.select = std::make_shared<const kit::Select>(std::move(*select));
        return node;
    }
    return refuse("unknown operator " + op);
}

KitResult<Expr> exists_expr(ExprKind kind, const json::JsonValue& operand) {
    auto select = parse_subquery(operand);
    if (!select) {
        return kit::kit_fail(std::move(select.error()));
    }
    Expr node;
    node.kind = kind;
    node.select = std::make_shared<const kit::Select>(std::move(*select));
    return node;
}

KitResult<Expr> entry_expr(const json::JsonMember& entry) {
    if (entry.key == "and" || entry.key == "or") {
        auto filters = parse_filter_list(entry.value);
        if (!filters) {
            return kit::kit_fail(std::move(filters.error()));
        }
        Expr node;
        node.kind = entry.key == "and" ? ExprKind::And : ExprKind::Or;
        node.operands = std::move(*filters);
        return node;
    }
    if (entry.key == "not") {
        const json::JsonObject* object = entry.value.as_object();
        if (object == nullptr) {
            return refuse("filter must be a JSON object");
        }
        auto inner = parse_friendly_filter(*object);
        if (!inner) {
            return inner;
        }
        Expr node;
        node.kind = ExprKind::Not;
        node.operands.push_back(std::move(*inner));
        return node;
    }
    if (entry.key == "exists") {
        return exists_expr(ExprKind::Exists, entry.value);
    }
    if (entry.key == "not_exists") {
        return exists_expr(ExprKind::NotExists, entry.value);
    }
    return parse_column_condition(entry.key, entry.value);
}

// A JSON integer at or above zero, else none.
std::optional<uint64_t> count_member(const json::JsonObject& object, std::string_view key) {
    const json::JsonValue* value = object.find(key);
    const json::JsonNumber* number = value != nullptr ? value->as_number() : nullptr;
    if (number == nullptr || number->kind() != json::JsonNumber::Kind::unsigned_int) {
        return std::nullopt;
    }
    return number->unsigned_value();
}

}  // namespace

KitResult<Expr> parse_friendly_filter(const json::JsonObject& filter) {
    std::vector<Expr> parts;
    parts.reserve(filter.size());
    for (const json::JsonMember& entry : filter) {
        auto part = entry_expr(entry);
        if (!part) {
            return part;
        }
        parts.push_back(std::move(*part));
    }
    if (parts.empty()) {
        Literal always;
        always.kind = LiteralKind::Bool;
        always.boolean = true;
        return literal_expr(std::move(always));
    }
    if (parts.size() == 1) {
        return std::move(parts.front());
    }
    Expr all;
    all.kind = ExprKind::And;
    all.operands = std::move(parts);
    return all;
}

KitResult<kit::Select> parse_subquery(const json::JsonValue& value) {
    const json::JsonObject* object = value.as_object();
    if (object == nullptr) {
        return refuse("subquery must be a JSON object");
    }
    const json::JsonValue* table = object->find("table");
    if (table == nullptr || !table->is_string()) {
        return refuse("subquery requires a table");
    }
    kit::Select select;
    select.table = *table->as_string();
    if (const json::JsonValue* filter = object->find("filter"); filter != nullptr && !filter->is_null()) {
        const json::JsonObject* filter_object = filter->as_object();
        if (filter_object == nullptr) {
            return refuse("subquery filter must be an object");
        }
        auto parsed = parse_friendly_filter(*filter_object);
        if (!parsed) {
            return kit::kit_fail(std::move(parsed.error()));
        }
        select.filter = std::move(*parsed);
    }
    if (const json::JsonValue* columns = object->find("columns"); columns != nullptr && columns->is_array()) {
        for (const json::JsonValue& column : *columns->as_array()) {
            if (const std::string* name = column.as_string()) {
                select.columns.push_back(column_expr(*name));
            }
        }
    }
    select.limit = count_member(*object, "limit");
    select.offset = count_member(*object, "offset");
    return select;
}

tl::expected<std::optional<Expr>, PyErr> parse_optional_filter(PyObject* text) {
    if (text == nullptr || text == Py_None) {
        return std::optional<Expr>();
    }
    auto utf8 = FromPython<std::string_view>::convert(text);
    if (!utf8) {
        return tl::unexpected(std::move(utf8.error()));
    }
    auto object = kit::parse_json_object(*utf8);
    if (!object) {
        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_json_error(object.error())));
    }
    auto filter = parse_friendly_filter(*object);
    if (!filter) {
        return tl::unexpected(kit_error_to_pyerr(std::move(filter.error())));
    }
    return std::optional<Expr>(std::move(*filter));
}

}  // namespace rerazuder::kitpy
