#include "query/src/functions/type_constant.h"

#include "platform/src/invariant.h"

namespace rerazuder::query::functions {

bool is_signed_integer(TypeCode code) {
    return code == TypeCode::Int8 || code == TypeCode::Int16 || code == TypeCode::Int32 || code == TypeCode::Int64;
}

bool is_unsigned_integer(TypeCode code) {
    return code == TypeCode::UInt8 || code == TypeCode::UInt16 || code == TypeCode::UInt32 ||
           code == TypeCode::UInt64;
}

bool is_integer(TypeCode code) { return is_signed_integer(code) || is_unsigned_integer(code); }

bool is_float(TypeCode code) { return code == TypeCode::Float32 || code == TypeCode::Float64; }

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
        if (code >= arrow::kTypeCodeCount) return fail(QueryError::query_engine("malformed function type constant"));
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
