#pragma once

// The Arrow type every IR expression carries, and the few questions the
// binder and the translator ask of it. Everything in binder/, plan/ and
// translate/ goes through these helpers, so the type's representation is
// decided in this one file.

#include <cstdint>
#include <string>
#include <vector>

namespace rerazuder::query::plan {

enum class TypeKind : std::uint8_t {
    Null,
    Boolean,
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float32,
    Float64,
    Decimal128,
    Utf8,
    Binary,
    FixedSizeBinary,
    Date32,
    Date64,
    Time64,
    Timestamp,  // nanoseconds, no zone
    Interval,
    FixedSizeListFloat32,  // embeddings
};

struct DataType {
    TypeKind kind = TypeKind::Null;
    std::uint8_t precision = 0;  // Decimal128
    std::int8_t scale = 0;       // Decimal128
    std::uint32_t width = 0;     // FixedSizeBinary bytes, FixedSizeList length

    static DataType of(TypeKind kind) { return DataType{kind, 0, 0, 0}; }
    static DataType decimal(std::uint8_t precision, std::int8_t scale) {
        return DataType{TypeKind::Decimal128, precision, scale, 0};
    }
    static DataType fixed_binary(std::uint32_t width) { return DataType{TypeKind::FixedSizeBinary, 0, 0, width}; }
    static DataType embedding(std::uint32_t dim) { return DataType{TypeKind::FixedSizeListFloat32, 0, 0, dim}; }

    friend bool operator==(const DataType&, const DataType&) = default;
};

inline DataType null_type() { return DataType::of(TypeKind::Null); }
inline DataType boolean_type() { return DataType::of(TypeKind::Boolean); }
inline DataType int64_type() { return DataType::of(TypeKind::Int64); }
inline DataType float64_type() { return DataType::of(TypeKind::Float64); }
inline DataType utf8_type() { return DataType::of(TypeKind::Utf8); }
inline DataType binary_type() { return DataType::of(TypeKind::Binary); }

bool is_integer(const DataType& type);
bool is_signed_integer(const DataType& type);
bool is_unsigned_integer(const DataType& type);
bool is_float(const DataType& type);
bool is_numeric(const DataType& type);  // integers, floats, decimals
bool is_temporal(const DataType& type);
// Bits of an integer type (8 ... 64); 0 for other types.
int integer_bits(const DataType& type);

// The type's display ("Int64", "Decimal128(10, 2)", "Timestamp(Nanosecond, None)").
std::string type_name(const DataType& type);

// A named, typed column of a relation or a result. Every result field is
// nullable.
struct Field {
    std::string name;
    DataType type;
    bool nullable = true;

    friend bool operator==(const Field&, const Field&) = default;
};

struct Schema {
    std::vector<Field> fields;

    friend bool operator==(const Schema&, const Schema&) = default;
};

}  // namespace rerazuder::query::plan
