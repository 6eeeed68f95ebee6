#include "core/src/schema/value_fit.h"

namespace rerazuder::core {

bool value_fits_type(const Value& value, const TypeId& type) { return kind_fits_type(value.kind(), type); }

bool kind_fits_type(ValueKind kind, const TypeId& type) {
    const TypeKind t = type.kind();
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

}  // namespace rerazuder::core
