#include "query/src/translate/function_spelling.h"

#include "query/src/functions/aggregates.h"
#include "query/src/functions/casts.h"

namespace rerazuder::query::translate {

using functions::TypeCode;
using plan::DataType;

TypeCode function_type_code(const DataType& type) {
    switch (type.code()) {
        case plan::TypeCode::Null: return TypeCode::Null;
        case plan::TypeCode::Boolean: return TypeCode::Boolean;
        case plan::TypeCode::Int8: return TypeCode::Int8;
        case plan::TypeCode::Int16: return TypeCode::Int16;
        case plan::TypeCode::Int32: return TypeCode::Int32;
        case plan::TypeCode::Int64: return TypeCode::Int64;
        case plan::TypeCode::UInt8: return TypeCode::UInt8;
        case plan::TypeCode::UInt16: return TypeCode::UInt16;
        case plan::TypeCode::UInt32: return TypeCode::UInt32;
        case plan::TypeCode::UInt64: return TypeCode::UInt64;
        case plan::TypeCode::Float32: return TypeCode::Float32;
        case plan::TypeCode::Float64: return TypeCode::Float64;
        case plan::TypeCode::Utf8: return TypeCode::Utf8;
        case plan::TypeCode::Binary: return TypeCode::Binary;
        case plan::TypeCode::FixedSizeBinary: return TypeCode::FixedSizeBinary;
        case plan::TypeCode::Date32: return TypeCode::Date32;
        case plan::TypeCode::Date64: return TypeCode::Date64;
        case plan::TypeCode::Time64: return TypeCode::Time64;
        case plan::TypeCode::Timestamp: return TypeCode::Timestamp;
        case plan::TypeCode::Decimal128: return TypeCode::Decimal128;
        case plan::TypeCode::FixedSizeList: return TypeCode::FixedSizeList;
        case plan::TypeCode::Interval: return TypeCode::Interval;
    }
    return TypeCode::Other;
}

DataType arrow_type_of(TypeCode code) {
    switch (code) {
        case TypeCode::Boolean: return DataType::boolean();
        case TypeCode::Int8: return DataType::int8();
        case TypeCode::Int16: return DataType::int16();
        case TypeCode::Int32: return DataType::int32();
        case TypeCode::Int64: return DataType::int64();
        case TypeCode::UInt8: return DataType::uint8();
        case TypeCode::UInt16: return DataType::uint16();
        case TypeCode::UInt32: return DataType::uint32();
        case TypeCode::UInt64: return DataType::uint64();
        case TypeCode::Float32: return DataType::float32();
        case TypeCode::Float64: return DataType::float64();
        case TypeCode::Utf8: return DataType::utf8();
        case TypeCode::Binary: return DataType::binary();
        case TypeCode::Date32: return DataType::date32();
        case TypeCode::Date64: return DataType::date64();
        case TypeCode::Time64: return DataType::time64_ns();
        case TypeCode::Timestamp: return DataType::timestamp_ns();
        case TypeCode::Interval: return DataType::interval_month_day_nano();
        default: return DataType::null();
    }
}

std::string encode_argument_types(const std::vector<const plan::Expr*>& args) {
    std::vector<functions::ArgumentType> types;
    types.reserve(args.size());
    for (const auto* a : args) types.push_back({function_type_code(a->type), a->is<plan::Literal>()});
    return functions::encode_type_constant(types);
}

plan::Value cast_spec(const DataType& from, const DataType& to) {
    auto cast_type = [](const DataType& t) {
        return functions::CastType{function_type_code(t), t.precision(), t.scale()};
    };
    return plan::Value{functions::encode_cast_spec({cast_type(from), cast_type(to)})};
}

plan::Value string_agg_sort_spec(const std::vector<bool>& descending, const std::vector<bool>& nulls_first) {
    std::vector<functions::SortKeySpec> keys;
    for (std::size_t i = 0; i < descending.size(); ++i) keys.push_back({descending[i], nulls_first[i]});
    return plan::Value{plan::Blob{functions::encode_sort_spec(keys)}};
}

}  // namespace rerazuder::query::translate
