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

// One byte per Arrow type family the SQL layer tells apart. The values are
// part of the translated text's parameters only, never persisted, but the
// translator and bridge must agree, so they are fixed here.
enum class TypeCode : std::uint8_t {
    Null = 0,
    Boolean = 1,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Int64 = 5,
    UInt8 = 6,
    UInt16 = 7,
    UInt32 = 8,
    UInt64 = 9,
    Float16 = 10,
    Float32 = 11,
    Float64 = 12,
    Decimal128 = 13,
    Utf8 = 14,
    Binary = 15,
    FixedSizeBinary = 16,
    Date32 = 17,
    Date64 = 18,
    Time64 = 19,
    Timestamp = 20,
    Duration = 21,
    Interval = 22,
    FixedSizeList = 23,
    List = 24,
    Struct = 25,
    // Any other type (maps, unions, dictionaries and the like).
    Other = 26,
};

inline constexpr std::uint8_t kTypeCodeCount = 27;
inline constexpr std::uint8_t kLiteralBit = 0x80;
// The type constant takes one argument slot of SQLite's 127.
inline constexpr std::size_t kMaxCallArguments = 126;

// The type's name as messages show it: "Int32", "Float64", "Utf8", "Decimal128", ...
std::string_view type_code_name(TypeCode code);

bool is_signed_integer(TypeCode code);
bool is_unsigned_integer(TypeCode code);
bool is_integer(TypeCode code);
bool is_float(TypeCode code);

// The code of an Arrow type, and the type a code stands for (Decimal128
// without its parameters is (38, 10), FixedSizeBinary 16 bytes wide; codes
// with no SQL type give Null).
TypeCode type_code_of(const arrow::ArrowType& type);
arrow::ArrowType arrow_type_of(TypeCode code);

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
