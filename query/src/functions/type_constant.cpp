#include "query/src/functions/type_constant.h"

#include "platform/include/expected.h"

namespace rerazuder::query::functions {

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
