/*
 * Reads one cell of an Arrow array and returns it as an engine value, or an error when the row,
 * the value or the type cannot be represented. The row bound is checked first, then null, and only
 * then does the array's type select how the stored value is read.
 */
#include "query/src/ddl/arrow_cells.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

namespace rerazuder::query::ddl {

namespace {

using arrow::TypeCode;

// T must be the storage type that matches the array's type code, since the values are read as that
// type without a further check. Widening to 64 bits keeps the value exact for the types used here.
template <class T>
core::Value integer_at(const arrow::Array& array, std::size_t row) {
    return core::Value::int64(static_cast<std::int64_t>(array.values<T>()[row]));
}

// Copies the bytes, so the value does not depend on the array staying alive.
core::Value bytes_at(const arrow::Array& array, std::size_t row) {
    const auto bytes = array.binary(row);
    return core::Value::bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

QueryResult<std::int64_t> timestamp_to_nanos(std::int64_t value, std::int64_t factor) {
    std::int64_t nanos = 0;
    // The builtin returns true on overflow, where a plain signed multiplication would be undefined
    // behaviour. For example, 10000000000 times 1000000000 is 10^19, above the limit of about 9.22
    // × 10^18, and is refused.
    if (__builtin_mul_overflow(value, factor, &nanos)) {
        return fail(QueryError::arrow("timestamp overflows nanosecond storage"));
    }
    return nanos;
}

QueryResult<core::Value> extract_ctas_value(const arrow::Array& array, std::size_t row) {
    if (row >= array.length()) {
        return fail(QueryError::arrow(fmt::format("Arrow row index {} exceeds array length {}", row, array.length())));
    }
    // Must come before the type switch: the slot under a null holds no meaningful value, and a
    // null of an unsupported type still converts.
    if (array.is_null(row)) return core::Value::null();
    switch (array.type().code()) {
        case TypeCode::Boolean: return core::Value::boolean(array.bool_value(row));
        case TypeCode::Int8: return integer_at<std::int8_t>(array, row);
        case TypeCode::Int16: return integer_at<std::int16_t>(array, row);
        case TypeCode::Int32:
        // Dates keep Arrow's own count, days for Date32 and milliseconds for Date64 below; no unit
        // is converted.
        case TypeCode::Date32: return integer_at<std::int32_t>(array, row);
        case TypeCode::Int64:
        case TypeCode::Date64: return integer_at<std::int64_t>(array, row);
        case TypeCode::UInt8: return integer_at<std::uint8_t>(array, row);
        case TypeCode::UInt16: return integer_at<std::uint16_t>(array, row);
        case TypeCode::UInt32: return integer_at<std::uint32_t>(array, row);
        case TypeCode::UInt64: {
            const std::uint64_t value = array.values<std::uint64_t>()[row];
            // The cast below would turn 9223372036854775808 into a negative number, so values
            // beyond the signed maximum stop here.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return fail(QueryError::schema(fmt::format("value {} does not fit a signed 64-bit column", value)));
            }
            return core::Value::int64(static_cast<std::int64_t>(value));
        }
        case TypeCode::Float32: return core::Value::float64(static_cast<double>(array.values<float>()[row]));
        case TypeCode::Float64: return core::Value::float64(array.values<double>()[row]);
        case TypeCode::Timestamp: {
            // The query engine's timestamps are nanoseconds already.
            auto nanos = timestamp_to_nanos(array.values<std::int64_t>()[row], 1);
            if (!nanos) return fail(std::move(nanos.error()));
            return core::Value::int64(*nanos);
        }
        case TypeCode::Binary:
        case TypeCode::Utf8: return bytes_at(array, row);
        default:
            return fail(QueryError::schema(fmt::format("CTAS does not support value extraction from Arrow type {}",
                                                       array.type().to_string())));
    }
}

}  // namespace rerazuder::query::ddl
