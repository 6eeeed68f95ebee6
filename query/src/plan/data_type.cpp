#include "query/src/plan/data_type.h"

#include <fmt/format.h>

namespace rerazuder::query::plan {

bool is_signed_integer(const DataType& type) {
    switch (type.kind) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::Int32:
        case TypeKind::Int64:
            return true;
        default:
            return false;
    }
}

bool is_unsigned_integer(const DataType& type) {
    switch (type.kind) {
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt32:
        case TypeKind::UInt64:
            return true;
        default:
            return false;
    }
}

bool is_integer(const DataType& type) { return is_signed_integer(type) || is_unsigned_integer(type); }

bool is_float(const DataType& type) { return type.kind == TypeKind::Float32 || type.kind == TypeKind::Float64; }

bool is_numeric(const DataType& type) {
    return is_integer(type) || is_float(type) || type.kind == TypeKind::Decimal128;
}

bool is_temporal(const DataType& type) {
    switch (type.kind) {
        case TypeKind::Date32:
        case TypeKind::Date64:
        case TypeKind::Time64:
        case TypeKind::Timestamp:
        case TypeKind::Interval:
            return true;
        default:
            return false;
    }
}

int integer_bits(const DataType& type) {
    switch (type.kind) {
        case TypeKind::Int8:
        case TypeKind::UInt8:
            return 8;
        case TypeKind::Int16:
        case TypeKind::UInt16:
            return 16;
        case TypeKind::Int32:
        case TypeKind::UInt32:
            return 32;
        case TypeKind::Int64:
        case TypeKind::UInt64:
            return 64;
        default:
            return 0;
    }
}

std::string type_name(const DataType& type) {
    switch (type.kind) {
        case TypeKind::Null: return "Null";
        case TypeKind::Boolean: return "Boolean";
        case TypeKind::Int8: return "Int8";
        case TypeKind::Int16: return "Int16";
        case TypeKind::Int32: return "Int32";
        case TypeKind::Int64: return "Int64";
        case TypeKind::UInt8: return "UInt8";
        case TypeKind::UInt16: return "UInt16";
        case TypeKind::UInt32: return "UInt32";
        case TypeKind::UInt64: return "UInt64";
        case TypeKind::Float32: return "Float32";
        case TypeKind::Float64: return "Float64";
        case TypeKind::Decimal128: return fmt::format("Decimal128({}, {})", type.precision, type.scale);
        case TypeKind::Utf8: return "Utf8";
        case TypeKind::Binary: return "Binary";
        case TypeKind::FixedSizeBinary: return fmt::format("FixedSizeBinary({})", type.width);
        case TypeKind::Date32: return "Date32";
        case TypeKind::Date64: return "Date64";
        case TypeKind::Time64: return "Time64(Nanosecond)";
        case TypeKind::Timestamp: return "Timestamp(Nanosecond, None)";
        case TypeKind::Interval: return "Interval(MonthDayNano)";
        case TypeKind::FixedSizeListFloat32: return fmt::format("FixedSizeList(Float32, {})", type.width);
    }
    return "Null";
}

}  // namespace rerazuder::query::plan
