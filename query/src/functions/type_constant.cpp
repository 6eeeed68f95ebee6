#include "query/src/functions/type_constant.h"

#include "platform/src/invariant.h"

namespace rerazuder::query::functions {

std::string_view type_code_name(TypeCode code) {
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
        case TypeCode::Float16: return "Float16";
        case TypeCode::Float32: return "Float32";
        case TypeCode::Float64: return "Float64";
        case TypeCode::Decimal128: return "Decimal128";
        case TypeCode::Utf8: return "Utf8";
        case TypeCode::Binary: return "Binary";
        case TypeCode::FixedSizeBinary: return "FixedSizeBinary";
        case TypeCode::Date32: return "Date32";
        case TypeCode::Date64: return "Date64";
        case TypeCode::Time64: return "Time64";
        case TypeCode::Timestamp: return "Timestamp";
        case TypeCode::Duration: return "Duration";
        case TypeCode::Interval: return "Interval";
        case TypeCode::FixedSizeList: return "FixedSizeList";
        case TypeCode::List: return "List";
        case TypeCode::Struct: return "Struct";
        case TypeCode::Other: return "Other";
    }
    return "Other";
}

bool is_signed_integer(TypeCode code) {
    return code == TypeCode::Int8 || code == TypeCode::Int16 || code == TypeCode::Int32 || code == TypeCode::Int64;
}

bool is_unsigned_integer(TypeCode code) {
    return code == TypeCode::UInt8 || code == TypeCode::UInt16 || code == TypeCode::UInt32 ||
           code == TypeCode::UInt64;
}

bool is_integer(TypeCode code) { return is_signed_integer(code) || is_unsigned_integer(code); }

bool is_float(TypeCode code) {
    return code == TypeCode::Float16 || code == TypeCode::Float32 || code == TypeCode::Float64;
}

TypeCode type_code_of(const arrow::ArrowType& type) {
    using A = arrow::TypeCode;
    switch (type.code()) {
        case A::Null: return TypeCode::Null;
        case A::Boolean: return TypeCode::Boolean;
        case A::Int8: return TypeCode::Int8;
        case A::Int16: return TypeCode::Int16;
        case A::Int32: return TypeCode::Int32;
        case A::Int64: return TypeCode::Int64;
        case A::UInt8: return TypeCode::UInt8;
        case A::UInt16: return TypeCode::UInt16;
        case A::UInt32: return TypeCode::UInt32;
        case A::UInt64: return TypeCode::UInt64;
        case A::Float32: return TypeCode::Float32;
        case A::Float64: return TypeCode::Float64;
        case A::Utf8: return TypeCode::Utf8;
        case A::Binary: return TypeCode::Binary;
        case A::FixedSizeBinary: return TypeCode::FixedSizeBinary;
        case A::Date32: return TypeCode::Date32;
        case A::Date64: return TypeCode::Date64;
        case A::Time64: return TypeCode::Time64;
        case A::Timestamp: return TypeCode::Timestamp;
        case A::Decimal128: return TypeCode::Decimal128;
        case A::FixedSizeList: return TypeCode::FixedSizeList;
        case A::Interval: return TypeCode::Interval;
    }
    return TypeCode::Other;
}

arrow::ArrowType arrow_type_of(TypeCode code) {
    using A = arrow::ArrowType;
    switch (code) {
        case TypeCode::Boolean: return A::boolean();
        case TypeCode::Int8: return A::int8();
        case TypeCode::Int16: return A::int16();
        case TypeCode::Int32: return A::int32();
        case TypeCode::Int64: return A::int64();
        case TypeCode::UInt8: return A::uint8();
        case TypeCode::UInt16: return A::uint16();
        case TypeCode::UInt32: return A::uint32();
        case TypeCode::UInt64: return A::uint64();
        case TypeCode::Float32: return A::float32();
        case TypeCode::Float64: return A::float64();
        case TypeCode::Decimal128: return A::decimal128(38, 10);
        case TypeCode::Utf8: return A::utf8();
        case TypeCode::Binary: return A::binary();
        case TypeCode::FixedSizeBinary: return A::fixed_size_binary(16);
        case TypeCode::Date32: return A::date32();
        case TypeCode::Date64: return A::date64();
        case TypeCode::Time64: return A::time64_ns();
        case TypeCode::Timestamp: return A::timestamp_ns();
        case TypeCode::Interval: return A::interval_month_day_nano();
        default: return A::null();
    }
}

std::string encode_type_constant(std::span<const ArgumentType> arguments) {
    if (arguments.size() > kMaxCallArguments) {
        throw platform::InvariantFailure("a call passes more arguments than the type constant can describe");
    }
    std::string bytes;
    bytes.reserve(arguments.size());
    for (const ArgumentType& argument : arguments) {
        bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(argument.code) |
                                          (argument.literal ? kLiteralBit : 0)));
    }
    return bytes;
}

QueryResult<TypeConstant> TypeConstant::decode(std::string_view bytes) {
    TypeConstant constant;
    constant.entries_.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        const std::uint8_t code = byte & static_cast<std::uint8_t>(~kLiteralBit);
        if (code >= kTypeCodeCount) return fail(QueryError::query_engine("malformed function type constant"));
        constant.entries_.push_back(ArgumentType{static_cast<TypeCode>(code), (byte & kLiteralBit) != 0});
    }
    return constant;
}

TypeConstant TypeConstant::of(std::span<const ArgumentType> arguments) {
    TypeConstant constant;
    constant.entries_.assign(arguments.begin(), arguments.end());
    return constant;
}

}  // namespace rerazuder::query::functions
