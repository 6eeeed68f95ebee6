#pragma once

// A column's type. Cells (Value) do not carry it; schemas store it as JSON
// under the column's "ty" key.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {

enum class TypeKind : uint8_t {
    Bool,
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
    TimestampNanos,
    Date32,
    Date64,
    Time64,
    Interval,
    Uuid,
    Json,
    Array,
    Bytes,
    Embedding,
    Decimal128,
    Enum,
};

inline constexpr std::size_t kTypeKindCount = 23;

class TypeId {
public:
    // A kind without parameters (Bool .. Json, Bytes). Passing a kind that
    // has parameters gives it zero/empty parameters.
    explicit TypeId(TypeKind kind) : kind_(kind) {}

    // `element_type` is an 8-bit code assigned by whoever creates array columns.
    static TypeId array(uint8_t element_type);
    static TypeId embedding(uint32_t dim);
    static TypeId decimal128(uint8_t precision, int8_t scale);
    // The label list is immutable and shared between copies.
    static TypeId enumeration(std::vector<std::string> variants);

    TypeKind kind() const { return kind_; }
    uint8_t element_type() const { return kind_ == TypeKind::Array ? small_ : 0; }
    uint32_t dim() const { return dim_; }
    uint8_t precision() const { return kind_ == TypeKind::Decimal128 ? small_ : 0; }
    int8_t scale() const { return scale_; }
    const std::vector<std::string>& variants() const;

    friend bool operator==(const TypeId& a, const TypeId& b);

    // "Int8", "Array { element_type: 4 }", "Enum { variants: [\"a\", \"b\"] }".
    std::string debug() const;

    // JSON form: {"kind":"<stored name>", parameters...}.
    platform::json::JsonValue serialize() const;
    void write_json(platform::json::JsonWriter& out) const;
    void serialize_json(std::string& out) const;
    void serialize_json_pretty(std::string& out, std::string_view indent_unit,
                               std::size_t depth) const;
    static platform::json::ReadResult<TypeId> deserialize(platform::json::Node node);

private:
    TypeKind kind_;
    // element_type of Array, precision of Decimal128.
    uint8_t small_ = 0;
    int8_t scale_ = 0;
    uint32_t dim_ = 0;
    std::shared_ptr<const std::vector<std::string>> variants_;
};

}  // namespace rerazuder::core
