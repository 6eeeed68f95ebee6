#include "query/src/router/sql_values.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"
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

// The members' compact JSON texts, de-duplicated and sorted by their bytes.
QueryResult<Value> canonical_set(const std::vector<std::uint8_t>& json) {
    auto document = parse_json_value_bytes(json);
    if (!document) return fail(invalid_set_json_error(platform::json::ReadError{document.error()}));
    const platform::json::JsonArray* members = document->as_array();
    if (members == nullptr) {
        return fail(invalid_set_json_error(platform::json::ReadError{"expected an array"}));
    }
    std::set<std::string> texts;
    for (const platform::json::JsonValue& member : *members) {
        std::string text;
        if (const std::string* string = member.as_string()) {
            platform::json::write_json_string(text, *string);
        } else if (const platform::json::JsonNumber* number = member.as_number()) {
            platform::json::write_json_number(text, *number);
        } else if (const bool* flag = member.as_bool()) {
            text = *flag ? "true" : "false";
        } else {
            return fail(schema_error("set members must be strings, numbers, or booleans"));
        }
        texts.insert(std::move(text));
    }
    std::string out = "[";
    for (const std::string& text : texts) {
        if (out.size() > 1) out += ",";
        out += text;
    }
    return text_bytes(out + "]");
}

// [[index, weight], ...] with equal indexes summed, ascending by index.
QueryResult<Value> canonical_sparse_vector(const std::vector<std::uint8_t>& json) {
    const auto invalid = [](std::string message) {
        return invalid_sparse_vector_json_error(platform::json::ReadError{std::move(message)});
    };
    auto document = parse_json_value_bytes(json);
    if (!document) return fail(invalid(document.error()));
    const platform::json::JsonArray* pairs = document->as_array();
    if (pairs == nullptr) return fail(invalid("expected an array of [index, weight] pairs"));
    std::map<std::uint32_t, float> weights;
    bool finite = !pairs->empty();
    for (const platform::json::JsonValue& pair : *pairs) {
        const platform::json::JsonArray* items = pair.as_array();
        if (items == nullptr || items->size() != 2) return fail(invalid("expected an [index, weight] pair"));
        const platform::json::JsonNumber* index = (*items)[0].as_number();
        const platform::json::JsonNumber* weight = (*items)[1].as_number();
        const auto index_value = index ? index->as_u64() : std::nullopt;
        if (!index_value || *index_value > std::numeric_limits<std::uint32_t>::max() || weight == nullptr) {
            return fail(invalid("expected an unsigned 32-bit index and a number weight"));
        }
        const float w = static_cast<float>(weight->as_f64());
        if (!std::isfinite(w)) finite = false;
        auto [at, inserted] = weights.try_emplace(static_cast<std::uint32_t>(*index_value), w);
        if (!inserted) {
            at->second += w;
            if (finite && !std::isfinite(at->second)) return fail(schema_error("sparse vector weights overflowed"));
        }
    }
    if (!finite) return fail(schema_error("sparse vector must be non-empty with finite weights"));
    std::string out = "[";
    for (const auto& [index, weight] : weights) {
        if (out.size() > 1) out += ",";
        out += "[" + std::to_string(index) + ",";
        platform::json::write_json_float32(out, weight);
        out += "]";
    }
    return text_bytes(out + "]");
}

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
    std::string lowered = sql::to_sql(function.name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered != "rerazuder_set" && lowered != "rerazuder_sparse_vector") {
        return fail(schema_error("unsupported value function: " + lowered));
    }
    const QueryError one_text = schema_error(lowered + " requires one JSON string argument");
    if (!function.has_parens || function.args.size() != 1) return fail(one_text);
    const sql::FunctionArg& arg = function.args.front();
    if (arg.name || arg.value->as<sql::Wildcard>() != nullptr || arg.value->as<sql::QualifiedWildcard>() != nullptr) {
        return fail(schema_error("trigger function arguments must be positional expressions"));
    }
    const sql::Expr& written = *arg.value;
    QueryResult<Value> argument = fail(one_text);
    if (const auto* literal = written.as<sql::Literal>()) {
        argument = sql_literal_to_value(*literal, core::TypeId(TypeKind::Bytes));
    } else if (const auto* unary = written.as<sql::UnaryOp>(); !unary || unary->op != sql::UnaryOperator::Minus) {
        return fail(schema_error("INSERT values must be literals, got " + sql::to_sql(written)));
    }
    if (!argument) return argument;
    if (argument->kind() != core::ValueKind::Bytes) return fail(one_text);
    if (lowered == "rerazuder_set") return canonical_set(argument->as_bytes());
    return canonical_sparse_vector(argument->as_bytes());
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
