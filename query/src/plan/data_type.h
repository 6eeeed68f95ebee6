#pragma once

// The Arrow type every IR expression carries, its fields and schemas.
// Until the Arrow folder lands this file stands in with the same shape
// (ArrowType, TypeCode, Field, Schema); then it becomes aliases of those.

#include <cstdint>
#include <string>
#include <vector>

namespace rerazuder::query::plan {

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
    Float32 = 10,
    Float64 = 11,
    Utf8 = 12,
    Binary = 13,
    FixedSizeBinary = 14,
    Date32 = 15,
    Date64 = 16,
    Time64 = 17,
    Timestamp = 18,
    Decimal128 = 19,
    FixedSizeList = 20,
    Interval = 21,
};

class DataType {
public:
    constexpr DataType() = default;
    static constexpr DataType null() { return DataType(TypeCode::Null); }
    static constexpr DataType boolean() { return DataType(TypeCode::Boolean); }
    static constexpr DataType int8() { return DataType(TypeCode::Int8); }
    static constexpr DataType int16() { return DataType(TypeCode::Int16); }
    static constexpr DataType int32() { return DataType(TypeCode::Int32); }
    static constexpr DataType int64() { return DataType(TypeCode::Int64); }
    static constexpr DataType uint8() { return DataType(TypeCode::UInt8); }
    static constexpr DataType uint16() { return DataType(TypeCode::UInt16); }
    static constexpr DataType uint32() { return DataType(TypeCode::UInt32); }
    static constexpr DataType uint64() { return DataType(TypeCode::UInt64); }
    static constexpr DataType float32() { return DataType(TypeCode::Float32); }
    static constexpr DataType float64() { return DataType(TypeCode::Float64); }
    static constexpr DataType utf8() { return DataType(TypeCode::Utf8); }
    static constexpr DataType binary() { return DataType(TypeCode::Binary); }
    static constexpr DataType date32() { return DataType(TypeCode::Date32); }
    static constexpr DataType date64() { return DataType(TypeCode::Date64); }
    static constexpr DataType time64_ns() { return DataType(TypeCode::Time64); }
    static constexpr DataType timestamp_ns() { return DataType(TypeCode::Timestamp); }
    static constexpr DataType interval_month_day_nano() { return DataType(TypeCode::Interval); }
    static constexpr DataType fixed_size_binary(std::int32_t width) {
        DataType t(TypeCode::FixedSizeBinary);
        t.size_ = width;
        return t;
    }
    static constexpr DataType decimal128(std::uint8_t precision, std::int8_t scale) {
        DataType t(TypeCode::Decimal128);
        t.precision_ = precision;
        t.scale_ = scale;
        return t;
    }
    static constexpr DataType fixed_size_list_float32(std::int32_t dim) {
        DataType t(TypeCode::FixedSizeList);
        t.size_ = dim;
        return t;
    }

    constexpr TypeCode code() const { return code_; }
    constexpr std::int32_t binary_width() const { return code_ == TypeCode::FixedSizeBinary ? size_ : 0; }
    constexpr std::int32_t list_size() const { return code_ == TypeCode::FixedSizeList ? size_ : 0; }
    constexpr std::uint8_t precision() const { return precision_; }
    constexpr std::int8_t scale() const { return scale_; }

    bool is_null() const { return code_ == TypeCode::Null; }
    bool is_signed_integer() const;
    bool is_unsigned_integer() const;
    bool is_integer() const { return is_signed_integer() || is_unsigned_integer(); }
    bool is_floating() const { return code_ == TypeCode::Float32 || code_ == TypeCode::Float64; }
    bool is_temporal() const;
    std::string to_string() const;

    friend constexpr bool operator==(const DataType& a, const DataType& b) {
        return a.code_ == b.code_ && a.size_ == b.size_ && a.precision_ == b.precision_ && a.scale_ == b.scale_;
    }

private:
    explicit constexpr DataType(TypeCode code) : code_(code) {}

    TypeCode code_ = TypeCode::Null;
    std::uint8_t precision_ = 0;
    std::int8_t scale_ = 0;
    std::int32_t size_ = 0;
};

struct Field {
    std::string name;
    DataType type;
    bool nullable = true;

    friend bool operator==(const Field&, const Field&) = default;
};

class Schema {
public:
    Schema() = default;
    explicit Schema(std::vector<Field> fields) : fields_(std::move(fields)) {}
    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    const Field& field(std::size_t i) const { return fields_[i]; }
    friend bool operator==(const Schema&, const Schema&) = default;

private:
    std::vector<Field> fields_;
};

}  // namespace rerazuder::query::plan

namespace rerazuder::query::plan {

// The questions the binder asks, over either representation.
inline bool is_integer(const DataType& t) { return t.is_integer(); }
inline bool is_signed_integer(const DataType& t) { return t.is_signed_integer(); }
inline bool is_unsigned_integer(const DataType& t) { return t.is_unsigned_integer(); }
inline bool is_float(const DataType& t) { return t.is_floating(); }
inline bool is_numeric(const DataType& t) { return t.is_integer() || t.is_floating() || t.code() == TypeCode::Decimal128; }
// Bits of an integer type (8 ... 64); 0 for other types.
int integer_bits(const DataType& type);
inline std::string type_name(const DataType& t) { return t.to_string(); }

}  // namespace rerazuder::query::plan
