#include "query/src/router/sql_values.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "query/src/parser/printer.h"
#include "query/src/records/json_values.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query {

namespace {

using core::TypeKind;
using core::Value;

QueryError schema_error(std::string text) { return QueryError::schema(std::move(text)); }

Value text_bytes(const std::string& text) { return Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::string number_error(std::errc error) {
    return error == std::errc::result_out_of_range ? "number too large to fit in target type"
                                                   : "invalid digit found in string";
}

QueryResult<Value> number_value(const std::string& digits, const core::TypeId& type) {
    const bool floating = type.kind() == TypeKind::Float64 || digits.find_first_of(".eE") != std::string::npos;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (floating) {
        double parsed = 0;
        const auto [end, error] = std::from_chars(first, last, parsed);
        if (error == std::errc::result_out_of_range && end == last) {
            // Rounded to an infinity or zero, as a float reader does.
            return Value::float64(std::strtod(digits.c_str(), nullptr));
        }
        if (error != std::errc() || end != last || digits.empty()) {
            return fail(schema_error(fmt::format("invalid float literal {}: invalid float literal", digits)));
        }
        return Value::float64(parsed);
    }
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    if (digits.empty()) return fail(schema_error("invalid integer literal : cannot parse integer from empty string"));
    if (error != std::errc() || end != last) {
        return fail(schema_error(fmt::format("invalid integer literal {}: {}",
                                             digits, number_error(error == std::errc() ? std::errc::invalid_argument : error))));
    }
    return Value::int64(parsed);
}

QueryResult<Value> negate(Value value) {
    switch (value.kind()) {
        case core::ValueKind::Int64: {
            const std::int64_t v = value.as_int64();
            return Value::int64(v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                              : -v);
        }
        case core::ValueKind::Float64: return Value::float64(-value.as_float64());
        default: return fail(schema_error("unary minus requires a numeric literal"));
    }
}

QueryError not_storable(const Value& value, const core::TypeId& type) {
    return schema_error(fmt::format("value {} cannot be stored in {}", core::value_debug(value), type.debug()));
}

QueryResult<Value> embedding_from_text(const std::vector<std::uint8_t>& bytes) {
    if (auto invalid = platform::describe_invalid_utf8(bytes)) return fail(schema_error(*invalid));
    auto document = parse_json_value_bytes(bytes);
    if (!document) return fail(invalid_embedding_json_error(platform::json::ReadError{document.error()}));
    const platform::json::JsonArray* elements = document->as_array();
    if (elements == nullptr) {
        return fail(invalid_embedding_json_error(platform::json::ReadError{"expected an array of numbers"}));
    }
    std::vector<float> vector;
    vector.reserve(elements->size());
    for (const platform::json::JsonValue& element : *elements) {
        const platform::json::JsonNumber* number = element.as_number();
        if (number == nullptr) {
            return fail(invalid_embedding_json_error(platform::json::ReadError{"expected an array of numbers"}));
        }
        vector.push_back(static_cast<float>(number->as_f64()));
    }
    return Value::embedding(std::move(vector));
}

std::string variant_list(const std::vector<std::string>& variants) {
    std::string out = "[";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i != 0) out += ", ";
        out += core::quote_text(variants[i]);
    }
    return out + "]";
}

bool signed_integer_column(TypeKind kind) {
    switch (kind) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::Int32:
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date32: return true;
        default: return false;
    }
}

bool float_column(TypeKind kind) { return kind == TypeKind::Float32 || kind == TypeKind::Float64; }

}  // namespace

QueryResult<Value> sql_literal_to_value(const sql::Literal& literal, const core::TypeId& type) {
    using L = sql::LiteralKind;
    switch (literal.kind) {
        case L::Number: return number_value(literal.value, type);
        case L::SingleQuoted:
        case L::EscapedString:
        case L::NationalString:
        case L::HexString:
        case L::UnicodeString:
        case L::ByteString: return text_bytes(literal.value);
        case L::Boolean: return Value::boolean(literal.boolean);
        case L::Null: return Value::null();
        case L::DollarQuoted:
        case L::Placeholder: break;
    }
    return fail(schema_error("unsupported SQL literal: " + sql::to_sql(literal)));
}

QueryResult<Value> evaluate_value_function(const sql::Function& function) {
    std::string name = function.name.parts.empty() ? std::string() : function.name.parts.back().value;
    std::string lowered = name;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (function.name.parts.size() != 1 || (lowered != "rerazuder_set" && lowered != "rerazuder_sparse_vector")) {
        return fail(schema_error("unsupported value function: " + sql::to_sql(function.name)));
    }
    const bool one_text = function.args.size() == 1 && !function.args.front().name &&
                          function.args.front().value->as<sql::Literal>() != nullptr &&
                          function.args.front().value->as<sql::Literal>()->kind == sql::LiteralKind::SingleQuoted;
    if (!one_text) return fail(schema_error(name + " requires one JSON string argument"));
    // The set and sparse-vector encodings belong to the typed-value columns,
    // which have not landed.
    return fail(schema_error("value function " + lowered + " is not available"));
}

QueryResult<Value> evaluate_insert_value(const sql::Expr& expression, const core::TypeId& type) {
    QueryResult<Value> value = fail(schema_error(""));
    if (const auto* literal = expression.as<sql::Literal>()) {
        value = sql_literal_to_value(*literal, type);
    } else if (const auto* unary = expression.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        auto inner = evaluate_insert_value(*unary->expr, type);
        if (!inner) return inner;
        value = negate(std::move(*inner));
    } else if (const auto* function = expression.as<sql::Function>()) {
        value = evaluate_value_function(*function);
    } else {
        return fail(schema_error("INSERT values must be literals, got " + sql::to_sql(expression)));
    }
    if (!value) return value;
    return coerce_value_to_column(std::move(*value), type);
}

QueryResult<Value> coerce_value_to_column(Value value, const core::TypeId& type) {
    const TypeKind kind = type.kind();
    switch (value.kind()) {
        case core::ValueKind::Null: return value;
        case core::ValueKind::Bool:
            if (kind == TypeKind::Bool) return value;
            break;
        case core::ValueKind::Int64:
            if (signed_integer_column(kind)) return value;
            if (float_column(kind)) return Value::float64(static_cast<double>(value.as_int64()));
            break;
        case core::ValueKind::Float64:
            if (float_column(kind)) return value;
            break;
        case core::ValueKind::Bytes:
            if (kind == TypeKind::Bytes) return value;
            if (kind == TypeKind::Embedding) return embedding_from_text(value.as_bytes());
            if (kind == TypeKind::Enum) {
                const std::vector<std::uint8_t>& bytes = value.as_bytes();
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                for (const std::string& variant : type.variants()) {
                    if (variant == text) return value;
                }
                return fail(schema_error(fmt::format("'{}' is not a valid ENUM variant (allowed: {})",
                                                     core::utf8_lossy(text), variant_list(type.variants()))));
            }
            break;
        default: break;
    }
    return fail(not_storable(value, type));
}

QueryResult<Value> sql_constant_to_value(const sql::Expr& expression) {
    if (const auto* literal = expression.as<sql::Literal>()) {
        return sql_literal_to_value(*literal, core::TypeId(TypeKind::Bytes));
    }
    if (const auto* unary = expression.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        auto inner = sql_constant_to_value(*unary->expr);
        if (!inner) return inner;
        return negate(std::move(*inner));
    }
    return fail(schema_error("unsupported constant expression: " + sql::to_sql(expression)));
}

}  // namespace rerazuder::query
