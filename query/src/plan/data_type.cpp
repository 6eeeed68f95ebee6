#include "query/src/plan/data_type.h"

#include <fmt/format.h>

namespace rerazuder::query::plan {

bool DataType::is_signed_integer() const {
    return code_ == TypeCode::Int8 || code_ == TypeCode::Int16 || code_ == TypeCode::Int32 || code_ == TypeCode::Int64;
}

bool DataType::is_unsigned_integer() const {
    return code_ == TypeCode::UInt8 || code_ == TypeCode::UInt16 || code_ == TypeCode::UInt32 ||
           code_ == TypeCode::UInt64;
}

bool DataType::is_temporal() const {
    return code_ == TypeCode::Date32 || code_ == TypeCode::Date64 || code_ == TypeCode::Time64 ||
           code_ == TypeCode::Timestamp || code_ == TypeCode::Interval;
}

std::string DataType::to_string() const {
    switch (code_) {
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
        case TypeCode::Decimal128: return fmt::format("Decimal128({}, {})", precision_, scale_);
        case TypeCode::Utf8: return "Utf8";
        case TypeCode::Binary: return "Binary";
        case TypeCode::FixedSizeBinary: return fmt::format("FixedSizeBinary({})", size_);
        case TypeCode::Date32: return "Date32";
        case TypeCode::Date64: return "Date64";
        case TypeCode::Time64: return "Time64(Nanosecond)";
        case TypeCode::Timestamp: return "Timestamp(Nanosecond, None)";
        case TypeCode::Interval: return "Interval(MonthDayNano)";
        case TypeCode::FixedSizeList: return fmt::format("FixedSizeList(Float32, {})", size_);
    }
    return "Null";
}

int integer_bits(const DataType& type) {
    switch (type.code()) {
        case TypeCode::Int8:
        case TypeCode::UInt8:
            return 8;
        case TypeCode::Int16:
        case TypeCode::UInt16:
            return 16;
        case TypeCode::Int32:
        case TypeCode::UInt32:
            return 32;
        case TypeCode::Int64:
        case TypeCode::UInt64:
            return 64;
        default:
            return 0;
    }
}

}  // namespace rerazuder::query::plan
