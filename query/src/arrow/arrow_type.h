#pragma once

// The SQL layer's column types, in the Arrow columnar format's terms: the
// logical type of every IR expression, result field and array. A type is a
// small value (code plus parameters); equality compares both.

#include <cstdint>
#include <string>

namespace rerazuder::query::arrow {

// One byte per type family the SQL layer tells apart. The values are
// stable: they travel as the leading type-constant argument of every
// function call the translator emits (high bit set for a literal), so they
// stay below 0x80 and are never renumbered. Float16, Duration, List, Struct
// and Other have no ArrowType of ours; the type constant still names them.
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
    Time64 = 19,         // nanoseconds since midnight
    Timestamp = 20,      // nanoseconds since the epoch, no time zone
    Duration = 21,
    Interval = 22,       // months, days, nanoseconds
    FixedSizeList = 23,  // of nullable Float32 items
    List = 24,
    Struct = 25,
    // Any other type (maps, unions, dictionaries and the like).
    Other = 26,
};

inline constexpr std::uint8_t kTypeCodeCount = 27;

constexpr bool is_signed_integer(TypeCode code) {
    return code == TypeCode::Int8 || code == TypeCode::Int16 || code == TypeCode::Int32 || code == TypeCode::Int64;
}
constexpr bool is_unsigned_integer(TypeCode code) {
    return code == TypeCode::UInt8 || code == TypeCode::UInt16 || code == TypeCode::UInt32 ||
           code == TypeCode::UInt64;
}
constexpr bool is_integer(TypeCode code) { return is_signed_integer(code) || is_unsigned_integer(code); }
constexpr bool is_float(TypeCode code) {
    return code == TypeCode::Float16 || code == TypeCode::Float32 || code == TypeCode::Float64;
}

inline constexpr std::uint8_t kMaxDecimalPrecision = 38;
inline constexpr std::int8_t kMaxDecimalScale = 38;

// How the values of a type are laid out in memory.
enum class Layout : std::uint8_t {
    NullOnly,     // no buffers at all
    Bitmap,       // validity + one bit per value
    FixedWidth,   // validity + byte_width() bytes per value
    VarBinary,    // validity + int32 offsets (length + 1) + data
    FixedList,    // validity + one Float32 child array of length * list_size
};

class ArrowType {
public:
    // Null.
    constexpr ArrowType() = default;

    static constexpr ArrowType null() { return ArrowType(TypeCode::Null); }
    static constexpr ArrowType boolean() { return ArrowType(TypeCode::Boolean); }
    static constexpr ArrowType int8() { return ArrowType(TypeCode::Int8); }
    static constexpr ArrowType int16() { return ArrowType(TypeCode::Int16); }
    static constexpr ArrowType int32() { return ArrowType(TypeCode::Int32); }
    static constexpr ArrowType int64() { return ArrowType(TypeCode::Int64); }
    static constexpr ArrowType uint8() { return ArrowType(TypeCode::UInt8); }
    static constexpr ArrowType uint16() { return ArrowType(TypeCode::UInt16); }
    static constexpr ArrowType uint32() { return ArrowType(TypeCode::UInt32); }
    static constexpr ArrowType uint64() { return ArrowType(TypeCode::UInt64); }
    static constexpr ArrowType float32() { return ArrowType(TypeCode::Float32); }
    static constexpr ArrowType float64() { return ArrowType(TypeCode::Float64); }
    static constexpr ArrowType utf8() { return ArrowType(TypeCode::Utf8); }
    static constexpr ArrowType binary() { return ArrowType(TypeCode::Binary); }
    static constexpr ArrowType date32() { return ArrowType(TypeCode::Date32); }
    static constexpr ArrowType date64() { return ArrowType(TypeCode::Date64); }
    static constexpr ArrowType time64_ns() { return ArrowType(TypeCode::Time64); }
    static constexpr ArrowType timestamp_ns() { return ArrowType(TypeCode::Timestamp); }
    static constexpr ArrowType interval_month_day_nano() { return ArrowType(TypeCode::Interval); }
    // `width` bytes per value (a Uuid is 16).
    static constexpr ArrowType fixed_size_binary(std::int32_t width) {
        ArrowType t(TypeCode::FixedSizeBinary);
        t.size_ = width;
        return t;
    }
    // Not validated here: see decimal_parameters_error().
    static constexpr ArrowType decimal128(std::uint8_t precision, std::int8_t scale) {
        ArrowType t(TypeCode::Decimal128);
        t.precision_ = precision;
        t.scale_ = scale;
        return t;
    }
    // An embedding of `dim` components: the child field is "item", Float32,
    // nullable.
    static constexpr ArrowType fixed_size_list_float32(std::int32_t dim) {
        ArrowType t(TypeCode::FixedSizeList);
        t.size_ = dim;
        return t;
    }

    constexpr TypeCode code() const { return code_; }
    // FixedSizeBinary's width, else 0.
    constexpr std::int32_t binary_width() const { return code_ == TypeCode::FixedSizeBinary ? size_ : 0; }
    // FixedSizeList's item count per entry, else 0.
    constexpr std::int32_t list_size() const { return code_ == TypeCode::FixedSizeList ? size_ : 0; }
    constexpr std::uint8_t precision() const { return precision_; }
    constexpr std::int8_t scale() const { return scale_; }

    Layout layout() const;
    // Bytes per value of a FixedWidth layout; 0 for every other layout.
    std::int32_t byte_width() const;

    bool is_null() const { return code_ == TypeCode::Null; }
    bool is_signed_integer() const { return arrow::is_signed_integer(code_); }
    bool is_unsigned_integer() const { return arrow::is_unsigned_integer(code_); }
    bool is_integer() const { return arrow::is_integer(code_); }
    bool is_floating() const { return is_float(code_); }
    // Date32, Date64, Time64, Timestamp, Interval.
    bool is_temporal() const;

    // The type's text in messages and EXPLAIN: "Int64", "Utf8",
    // "FixedSizeBinary(16)", "Decimal128(10, 2)", "Timestamp(Nanosecond, None)",
    // "Time64(Nanosecond)", "Interval(MonthDayNano)", "FixedSizeList(Float32, 3)".
    std::string to_string() const;

    friend constexpr bool operator==(const ArrowType& a, const ArrowType& b) {
        return a.code_ == b.code_ && a.size_ == b.size_ && a.precision_ == b.precision_ && a.scale_ == b.scale_;
    }

private:
    explicit constexpr ArrowType(TypeCode code) : code_(code) {}

    TypeCode code_ = TypeCode::Null;
    std::uint8_t precision_ = 0;
    std::int8_t scale_ = 0;
    std::int32_t size_ = 0;
};

// The name of the code alone: "Int64", "FixedSizeBinary", "Decimal128", ...
const char* type_code_name(TypeCode code);

// The type a code stands for: Decimal128 without its parameters is (38, 10),
// FixedSizeBinary 16 bytes wide; codes with no SQL type give Null.
ArrowType arrow_type_of(TypeCode code);

// Nothing for a Decimal128 type whose precision is 1..38, scale at most 38
// and a positive scale not above the precision (and for every other type);
// else the refusal's text, e.g. "precision cannot be 0, has to be between
// [1, 38]" or "scale 5 is greater than precision 3".
std::string decimal_parameters_error(const ArrowType& type);

// One Interval entry (months, days, nanoseconds), as the format lays
// it out: 16 bytes, little-endian.
struct MonthDayNano {
    std::int32_t months = 0;
    std::int32_t days = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const MonthDayNano&, const MonthDayNano&) = default;
};
static_assert(sizeof(MonthDayNano) == 16);

}  // namespace rerazuder::query::arrow
