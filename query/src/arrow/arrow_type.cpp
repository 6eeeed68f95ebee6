#include "query/src/arrow/arrow_type.h"

#include <fmt/format.h>

namespace rerazuder::query::arrow {

Layout ArrowType::layout() const {
    switch (code_) {
        case TypeCode::Null: return Layout::NullOnly;
        case TypeCode::Boolean: return Layout::Bitmap;
        case TypeCode::Utf8:
        case TypeCode::Binary: return Layout::VarBinary;
        case TypeCode::FixedSizeList: return Layout::FixedList;
        default: return Layout::FixedWidth;
    }
}

std::int32_t ArrowType::byte_width() const {
    switch (code_) {
        case TypeCode::Int8:
        case TypeCode::UInt8: return 1;
        case TypeCode::Int16:
        case TypeCode::UInt16: return 2;
        case TypeCode::Int32:
        case TypeCode::UInt32:
        case TypeCode::Float32:
        case TypeCode::Date32: return 4;
        case TypeCode::Int64:
        case TypeCode::UInt64:
        case TypeCode::Float64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp: return 8;
        case TypeCode::Decimal128:
        case TypeCode::Interval: return 16;
        case TypeCode::FixedSizeBinary: return size_;
        default: return 0;
    }
}

bool ArrowType::is_temporal() const {
    return code_ == TypeCode::Date32 || code_ == TypeCode::Date64 || code_ == TypeCode::Time64 ||
           code_ == TypeCode::Timestamp || code_ == TypeCode::Interval;
}

const char* type_code_name(TypeCode code) {
    switch (code) {
        case TypeCode::Null: return "Null";
        case TypeCode::Boolean: return "Boolean";
        case TypeCode::Int8: return "Int8";
        case TypeCode::Int16: return "Int16";
        case TypeCode::Int32: return "Int32";
        case TypeCode::Int64: return "Int64";
        case TypeCode::UInt8: return "UInt8";
        case TypeCode::UInt16: return "UInt16";
        case TypeCode::UInt32: return "UInt32";
        case TypeCode::UInt64: return "UInt64";
        case TypeCode::Float32: return "Float32";
        case TypeCode::Float64: return "Float64";
        case TypeCode::Utf8: return "Utf8";
        case TypeCode::Binary: return "Binary";
        case TypeCode::FixedSizeBinary: return "FixedSizeBinary";
        case TypeCode::Date32: return "Date32";
        case TypeCode::Date64: return "Date64";
        case TypeCode::Time64: return "Time64";
        case TypeCode::Timestamp: return "Timestamp";
        case TypeCode::Decimal128: return "Decimal128";
        case TypeCode::FixedSizeList: return "FixedSizeList";
        case TypeCode::Interval: return "Interval";
        case TypeCode::Float16: return "Float16";
        case TypeCode::Duration: return "Duration";
        case TypeCode::List: return "List";
        case TypeCode::Struct: return "Struct";
        case TypeCode::Other: return "Other";
    }
    return "Other";
}

ArrowType arrow_type_of(TypeCode code) {
    switch (code) {
        case TypeCode::Boolean: return ArrowType::boolean();
        case TypeCode::Int8: return ArrowType::int8();
        case TypeCode::Int16: return ArrowType::int16();
        case TypeCode::Int32: return ArrowType::int32();
        case TypeCode::Int64: return ArrowType::int64();
        case TypeCode::UInt8: return ArrowType::uint8();
        case TypeCode::UInt16: return ArrowType::uint16();
        case TypeCode::UInt32: return ArrowType::uint32();
        case TypeCode::UInt64: return ArrowType::uint64();
        case TypeCode::Float32: return ArrowType::float32();
        case TypeCode::Float64: return ArrowType::float64();
        case TypeCode::Decimal128: return ArrowType::decimal128(38, 10);
        case TypeCode::Utf8: return ArrowType::utf8();
        case TypeCode::Binary: return ArrowType::binary();
        case TypeCode::FixedSizeBinary: return ArrowType::fixed_size_binary(16);
        case TypeCode::Date32: return ArrowType::date32();
        case TypeCode::Date64: return ArrowType::date64();
        case TypeCode::Time64: return ArrowType::time64_ns();
        case TypeCode::Timestamp: return ArrowType::timestamp_ns();
        case TypeCode::Interval: return ArrowType::interval_month_day_nano();
        default: return ArrowType::null();
    }
}

std::string ArrowType::to_string() const {
    switch (code_) {
        case TypeCode::FixedSizeBinary: return fmt::format("FixedSizeBinary({})", size_);
        case TypeCode::Decimal128: return fmt::format("Decimal128({}, {})", precision_, scale_);
        case TypeCode::Time64: return "Time64(Nanosecond)";
        case TypeCode::Timestamp: return "Timestamp(Nanosecond, None)";
        case TypeCode::Interval: return "Interval(MonthDayNano)";
        case TypeCode::FixedSizeList: return fmt::format("FixedSizeList(Float32, {})", size_);
        default: return type_code_name(code_);
    }
}

std::string decimal_parameters_error(const ArrowType& type) {
    if (type.code() != TypeCode::Decimal128) return {};
    const int precision = type.precision();
    const int scale = type.scale();
    if (precision == 0) {
        return fmt::format("precision cannot be 0, has to be between [1, {}]", kMaxDecimalPrecision);
    }
    if (precision > kMaxDecimalPrecision) {
        return fmt::format("precision {} is greater than max {}", precision, kMaxDecimalPrecision);
    }
    if (scale > kMaxDecimalScale) return fmt::format("scale {} is greater than max {}", scale, kMaxDecimalScale);
    if (scale > 0 && scale > precision) return fmt::format("scale {} is greater than precision {}", scale, precision);
    return {};
}

}  // namespace rerazuder::query::arrow
