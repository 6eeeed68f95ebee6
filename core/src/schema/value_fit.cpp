#include "core/src/schema/value_fit.h"

#include <array>

namespace rerazuder::core {

namespace {

constexpr bool kind_fits(ValueKind kind, TypeKind t) {
    switch (kind) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return t == TypeKind::Bool;
        case ValueKind::Int64:
            return t == TypeKind::Int8 || t == TypeKind::Int16 || t == TypeKind::Int32 ||
                   t == TypeKind::Int64 || t == TypeKind::TimestampNanos || t == TypeKind::Date32 ||
                   t == TypeKind::Date64 || t == TypeKind::Time64;
        case ValueKind::Float64: return t == TypeKind::Float32 || t == TypeKind::Float64;
        case ValueKind::Bytes:
            return t == TypeKind::Date64 || t == TypeKind::Time64 || t == TypeKind::Uuid ||
                   t == TypeKind::Json || t == TypeKind::Bytes || t == TypeKind::Enum;
        case ValueKind::Embedding:
        case ValueKind::GeneratedEmbedding: return t == TypeKind::Embedding;
        case ValueKind::Decimal: return t == TypeKind::Decimal128;
        case ValueKind::Interval: return t == TypeKind::Interval;
        case ValueKind::Uuid: return t == TypeKind::Uuid;
        case ValueKind::Json: return t == TypeKind::Json;
    }
    return false;
}

// Each type kind's fitting value kinds as bits, worked out at compile time
// from the rule above.
constexpr std::array<std::uint32_t, kTypeKindCount> kFittingKinds = [] {
    std::array<std::uint32_t, kTypeKindCount> out{};
    for (std::size_t t = 0; t < kTypeKindCount; ++t) {
        for (std::uint32_t kind = 0; kind < kValueKindCount; ++kind) {
            if (kind_fits(static_cast<ValueKind>(kind), static_cast<TypeKind>(t))) out[t] |= 1u << kind;
        }
    }
    return out;
}();

}  // namespace

bool value_fits_type(const Value& value, const TypeId& type) { return kind_fits_type(value.kind(), type); }

bool kind_fits_type(ValueKind kind, const TypeId& type) { return kind_fits(kind, type.kind()); }

std::uint32_t kinds_fitting_type(const TypeId& type) {
    const auto t = static_cast<std::size_t>(type.kind());
    return t < kTypeKindCount ? kFittingKinds[t] : 1u << static_cast<std::uint32_t>(ValueKind::Null);
}

}  // namespace rerazuder::core
