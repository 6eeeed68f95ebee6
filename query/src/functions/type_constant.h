#pragma once

// The leading constant of every call of our functions. SQLite hands a body
// only storage classes (an INTEGER may be a Boolean, a date or an Int32; a
// BLOB a decimal or a UUID), so the translator passes, as the call's first
// argument, a bound BLOB with one byte per further argument: the argument's
// type code in the low seven bits, the high bit set when the argument is a
// literal of the statement. The adapter takes the constant off before the
// body sees the arguments; the bridge and the translator share this
// encoder and decoder and nothing else spells the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/arrow/arrow_type.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// The codes are the Arrow folder's.
using arrow::arrow_type_of;
using arrow::is_float;
using arrow::is_integer;
using arrow::is_signed_integer;
using arrow::is_unsigned_integer;
using arrow::kTypeCodeCount;
using arrow::type_code_name;
using arrow::TypeCode;

inline constexpr std::uint8_t kLiteralBit = 0x80;
// The type constant takes one argument slot of SQLite's 127.
inline constexpr std::size_t kMaxCallArguments = 126;

inline TypeCode type_code_of(const arrow::ArrowType& type) { return type.code(); }

// One argument's entry in the constant.
struct ArgumentType {
    TypeCode code = TypeCode::Null;
    bool literal = false;

    friend bool operator==(const ArgumentType&, const ArgumentType&) = default;
};

// The constant's bytes for a call's arguments (without the constant itself).
// More than kMaxCallArguments is a binder fault: the binder refuses such calls.
std::string encode_type_constant(std::span<const ArgumentType> arguments);

// The decoded constant. Decoding checks every byte, so a body never reads a
// code outside the enumeration.
class TypeConstant {
public:
    TypeConstant() = default;

    // QueryEngine "malformed function type constant" for a byte whose code is
    // unknown; the constant comes from our translator, so this is a fault of
    // ours, reported rather than trusted.
    static QueryResult<TypeConstant> decode(std::string_view bytes);
    static TypeConstant of(std::span<const ArgumentType> arguments);

    std::size_t size() const { return entries_.size(); }
    // Argument i's type; Null for an index beyond the constant (a body asking
    // for an argument the call did not pass).
    TypeCode code(std::size_t i) const { return i < entries_.size() ? entries_[i].code : TypeCode::Null; }
    bool literal(std::size_t i) const { return i < entries_.size() && entries_[i].literal; }

private:
    std::vector<ArgumentType> entries_;
};

}  // namespace rerazuder::query::functions
