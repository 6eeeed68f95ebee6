#include "query/src/sqlite/value_crossing.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "query/src/functions/sql_value.h"

namespace rerazuder::query {

namespace {

using arrow::TypeCode;

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        default: return "BLOB";
    }
}

QueryError wrong_class(const std::string& name, const arrow::ArrowType& type, int storage) {
    return QueryError::query_engine(
        fmt::format("result column {} expects {}, got {}", name, type.to_string(), storage_class_name(storage)));
}

QueryError out_of_range(const std::string& name, const arrow::ArrowType& type, std::int64_t value) {
    return QueryError::query_engine(
        fmt::format("result column {} value {} is out of range for {}", name, value, type.to_string()));
}

std::span<const std::uint8_t> blob_of(sqlite3_value* value) {
    const void* data = sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr || size <= 0) return {};
    return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

template <class T, class Builder>
QueryResult<void> append_in_range(Builder& builder, sqlite3_value* value, const std::string& name) {
    const int storage = sqlite3_value_type(value);
    if (storage != SQLITE_INTEGER) return fail(wrong_class(name, builder.type(), storage));
    const std::int64_t v = sqlite3_value_int64(value);
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (v < 0) return fail(out_of_range(name, builder.type(), v));
        builder.append(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        builder.append(v);
    } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return fail(out_of_range(name, builder.type(), v));
        }
        builder.append(static_cast<T>(v));
    }
    return {};
}

template <class Builder>
QueryResult<void> append_float(Builder& builder, sqlite3_value* value, const std::string& name) {
    const int storage = sqlite3_value_type(value);
    // An integer result of a float column (an integral sum, a bound whole
    // number) is the same number.
    if (storage != SQLITE_FLOAT && storage != SQLITE_INTEGER) return fail(wrong_class(name, builder.type(), storage));
    using T = std::conditional_t<std::is_same_v<Builder, arrow::Float32Builder>, float, double>;
    builder.append(static_cast<T>(sqlite3_value_double(value)));
    return {};
}

}  // namespace

bool set_sqlite_result(sqlite3_context* context, const arrow::Array& column, std::size_t row) {
    if (column.is_null(row)) {
        sqlite3_result_null(context);
        return true;
    }
    switch (column.type().code()) {
        case TypeCode::Null: sqlite3_result_null(context); return true;
        case TypeCode::Boolean: sqlite3_result_int64(context, column.bool_value(row) ? 1 : 0); return true;
        case TypeCode::Int8: sqlite3_result_int64(context, column.values<std::int8_t>()[row]); return true;
        case TypeCode::Int16: sqlite3_result_int64(context, column.values<std::int16_t>()[row]); return true;
        case TypeCode::Int32:
        case TypeCode::Date32: sqlite3_result_int64(context, column.values<std::int32_t>()[row]); return true;
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp: sqlite3_result_int64(context, column.values<std::int64_t>()[row]); return true;
        case TypeCode::UInt8: sqlite3_result_int64(context, column.values<std::uint8_t>()[row]); return true;
        case TypeCode::UInt16: sqlite3_result_int64(context, column.values<std::uint16_t>()[row]); return true;
        case TypeCode::UInt32: sqlite3_result_int64(context, column.values<std::uint32_t>()[row]); return true;
        case TypeCode::UInt64: {
            const std::uint64_t v = column.values<std::uint64_t>()[row];
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            sqlite3_result_int64(context, static_cast<std::int64_t>(v));
            return true;
        }
        case TypeCode::Float32: sqlite3_result_double(context, column.values<float>()[row]); return true;
        case TypeCode::Float64: sqlite3_result_double(context, column.values<double>()[row]); return true;
        case TypeCode::Utf8: {
            const std::string_view text = column.text(row);
            sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            return true;
        }
        case TypeCode::Binary: {
            const auto bytes = column.binary(row);
            sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            return true;
        }
        case TypeCode::FixedSizeBinary:
        case TypeCode::Interval: {
            const auto bytes = column.fixed_bytes(row);
            sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            return true;
        }
        case TypeCode::Decimal128: {
            const std::string key = functions::decimal_blob(column.decimal(row));
            sqlite3_result_blob64(context, key.data(), key.size(), SQLITE_TRANSIENT);
            return true;
        }
        case TypeCode::FixedSizeList: {
            const auto items = column.list_values(row);
            // Little-endian on every platform we build for; the bytes are the floats.
            sqlite3_result_blob64(context, items.data(), items.size_bytes(), SQLITE_TRANSIENT);
            return true;
        }
        // Codes no ArrowType carries (the function type constant's only).
        case TypeCode::Float16:
        case TypeCode::Duration:
        case TypeCode::List:
        case TypeCode::Struct:
        case TypeCode::Other: break;
    }
    sqlite3_result_null(context);
    return true;
}

bool crosses_surely(TypeCode code) { return code != TypeCode::UInt64; }

QueryError sqlite_result_refusal(const arrow::Array& column, std::size_t row) {
    if (column.type().code() == TypeCode::UInt64 && !column.is_null(row)) {
        return QueryError::query_engine(
            fmt::format("UInt64 value {} does not fit SQL's INTEGER", column.values<std::uint64_t>()[row]));
    }
    return QueryError::invalid_query_state("a cell was refused without a reason");
}

bool append_common_sqlite_value(arrow::ColumnBuilder& builder, sqlite3_value* value) {
    const int storage = sqlite3_value_type(value);
    if (storage == SQLITE_NULL) {
        arrow::builder_append_null(builder);
        return true;
    }
    if (auto* integers = std::get_if<arrow::Int64Builder>(&builder)) {
        if (storage != SQLITE_INTEGER) return false;
        integers->append(sqlite3_value_int64(value));
        return true;
    }
    if (auto* floats = std::get_if<arrow::Float64Builder>(&builder)) {
        if (storage != SQLITE_FLOAT && storage != SQLITE_INTEGER) return false;
        floats->append(sqlite3_value_double(value));
        return true;
    }
    if (auto* texts = std::get_if<arrow::BinaryBuilder>(&builder)) {
        if (storage != SQLITE_TEXT || texts->type().code() != TypeCode::Utf8) return false;
        const auto* data = sqlite3_value_text(value);
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
        // A refused text changed nothing: the full road refuses it again with its error.
        return texts->append_lossy_utf8(std::span<const std::uint8_t>(data, size));
    }
    return false;
}

QueryResult<void> append_sqlite_value(arrow::ColumnBuilder& builder, sqlite3_value* value, const std::string& name) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        arrow::builder_append_null(builder);
        return {};
    }
    return std::visit(
        [&](auto& b) -> QueryResult<void> {
            using B = std::remove_cvref_t<decltype(b)>;
            const int storage = sqlite3_value_type(value);
            if constexpr (std::is_same_v<B, arrow::NullBuilder>) {
                return fail(wrong_class(name, b.type(), storage));
            } else if constexpr (std::is_same_v<B, arrow::BooleanBuilder>) {
                if (storage != SQLITE_INTEGER) return fail(wrong_class(name, b.type(), storage));
                b.append(sqlite3_value_int64(value) != 0);
                return {};
            } else if constexpr (std::is_same_v<B, arrow::Int8Builder>) {
                return append_in_range<std::int8_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::Int16Builder>) {
                return append_in_range<std::int16_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::Int32Builder>) {
                return append_in_range<std::int32_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::Int64Builder>) {
                return append_in_range<std::int64_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::UInt8Builder>) {
                return append_in_range<std::uint8_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::UInt16Builder>) {
                return append_in_range<std::uint16_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::UInt32Builder>) {
                return append_in_range<std::uint32_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::UInt64Builder>) {
                return append_in_range<std::uint64_t>(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::Float32Builder> || std::is_same_v<B, arrow::Float64Builder>) {
                return append_float(b, value, name);
            } else if constexpr (std::is_same_v<B, arrow::BinaryBuilder>) {
                const bool text = b.type().code() == TypeCode::Utf8;
                if (storage != (text ? SQLITE_TEXT : SQLITE_BLOB)) return fail(wrong_class(name, b.type(), storage));
                bool appended = false;
                if (text) {
                    const auto* data = sqlite3_value_text(value);
                    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
                    appended = b.append_lossy_utf8(std::span<const std::uint8_t>(data, size));
                } else {
                    appended = b.append(blob_of(value));
                }
                if (!appended) return fail(arrow::var_binary_overflow_error());
                return {};
            } else if constexpr (std::is_same_v<B, arrow::FixedSizeBinaryBuilder>) {
                const auto bytes = blob_of(value);
                if (storage != SQLITE_BLOB || bytes.size() != static_cast<std::size_t>(b.type().binary_width())) {
                    return fail(wrong_class(name, b.type(), storage));
                }
                b.append(bytes);
                return {};
            } else if constexpr (std::is_same_v<B, arrow::Decimal128Builder>) {
                const auto bytes = blob_of(value);
                if (storage != SQLITE_BLOB || bytes.size() != 16) return fail(wrong_class(name, b.type(), storage));
                b.append(*functions::decimal_from_blob(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
                return {};
            } else if constexpr (std::is_same_v<B, arrow::FixedSizeListBuilder>) {
                const auto bytes = blob_of(value);
                if (storage != SQLITE_BLOB || bytes.size() != b.dim() * sizeof(float)) {
                    return fail(wrong_class(name, b.type(), storage));
                }
                std::vector<float> items(b.dim());
                std::memcpy(items.data(), bytes.data(), bytes.size());
                b.append(items);
                return {};
            } else {
                // Interval results have no SQL road.
                return fail(wrong_class(name, b.type(), storage));
            }
        },
        builder);
}

}  // namespace rerazuder::query
