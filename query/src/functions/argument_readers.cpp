#include "query/src/functions/argument_readers.h"

#include <cmath>
#include <limits>

#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

// Whether the value is stored as its type is carried; a mismatch is a value
// the reader cannot take.
bool carried_as_declared(const SqlArg& value, TypeCode code) {
    switch (value.kind()) {
        case SqlKind::Int64:
            return code == TypeCode::Boolean || is_integer(code) || code == TypeCode::Date32 ||
                   code == TypeCode::Timestamp;
        case SqlKind::Float64: return code == TypeCode::Float32 || code == TypeCode::Float64;
        case SqlKind::Text: return code == TypeCode::Utf8;
        case SqlKind::Blob: return code == TypeCode::Binary || code == TypeCode::Decimal128 ||
                                   code == TypeCode::FixedSizeBinary || code == TypeCode::Other ||
                                   code == TypeCode::List || code == TypeCode::Struct ||
                                   code == TypeCode::FixedSizeList;
        case SqlKind::Null: return true;
    }
    return false;
}

// The row's argument i when it can be read and is not NULL.
const SqlArg* present(const RowArguments& row, std::size_t i) {
    if (i >= row.values.size()) return nullptr;
    const SqlArg& value = row.values[i];
    if (value.is_null() || !carried_as_declared(value, row.types.code(i))) return nullptr;
    return &value;
}

}  // namespace

std::optional<double> scalar_to_f64(const SqlArg& value, TypeCode code) {
    if (code == TypeCode::Float32 || code == TypeCode::Float64) return value.float64();
    if (is_integer(code)) return static_cast<double>(value.int64());
    // Text is trimmed of Unicode white space and must then be a number, whole.
    if (code == TypeCode::Utf8) return text_to_double(value.bytes());
    return std::nullopt;
}

std::optional<std::int64_t> scalar_to_i64(const SqlArg& value, TypeCode code) {
    if (code == TypeCode::Float32 || code == TypeCode::Float64) {
        const double v = std::trunc(value.float64());
        if (std::isnan(v)) return 0;
        if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(v);
    }
    if (is_integer(code)) return value.int64();
    if (code == TypeCode::Utf8) return text_to_int64(value.bytes());
    return std::nullopt;
}

std::string scalar_to_text(const SqlArg& value, TypeCode code) {
    switch (code) {
        case TypeCode::Boolean: return value.int64() != 0 ? "1" : "0";
        case TypeCode::Float32: return float32_text(static_cast<float>(value.float64()));
        case TypeCode::Float64: return float64_text(value.float64());
        case TypeCode::Utf8: return std::string(value.bytes());
        case TypeCode::Binary: return utf8_lossy_text(value.bytes());
        case TypeCode::Date32: return date32_text(value.int64());
        case TypeCode::Timestamp: return timestamp_text(value.int64(), 1'000'000'000);
        default: return is_integer(code) ? std::to_string(value.int64()) : std::string();
    }
}

std::string_view scalar_text_view(const SqlArg& value, TypeCode code, std::string& scratch) {
    if (code == TypeCode::Utf8) return value.bytes();
    scratch = scalar_to_text(value, code);
    return scratch;
}

std::string scalar_to_bytes(const SqlArg& value, TypeCode code) {
    if (value.is_null()) return {};
    if (code == TypeCode::Binary) return std::string(value.bytes());
    return scalar_to_text(value, code);
}

bool arg_is_present(const RowArguments& row, std::size_t i) { return present(row, i) != nullptr; }

std::optional<double> arg_as_f64(const RowArguments& row, std::size_t i) {
    const SqlArg* value = present(row, i);
    return value ? scalar_to_f64(*value, row.types.code(i)) : std::nullopt;
}

std::optional<std::int64_t> arg_as_i64(const RowArguments& row, std::size_t i) {
    const SqlArg* value = present(row, i);
    return value ? scalar_to_i64(*value, row.types.code(i)) : std::nullopt;
}

std::optional<std::string> arg_as_text(const RowArguments& row, std::size_t i) {
    const SqlArg* value = present(row, i);
    if (!value) return std::nullopt;
    return scalar_to_text(*value, row.types.code(i));
}

std::optional<std::string_view> arg_text_view(const RowArguments& row, std::size_t i, std::string& scratch) {
    const SqlArg* value = present(row, i);
    if (!value) return std::nullopt;
    return scalar_text_view(*value, row.types.code(i), scratch);
}

bool arg_as_bool(const RowArguments& row, std::size_t i) {
    const SqlArg* value = present(row, i);
    if (!value) return false;
    if (row.types.code(i) == TypeCode::Boolean) return value->int64() != 0;
    const auto number = scalar_to_f64(*value, row.types.code(i));
    return number && (*number != 0.0 || std::isnan(*number));
}

}  // namespace rerazuder::query::functions
