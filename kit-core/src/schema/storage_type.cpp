#include "kit-core/src/schema/storage_type.h"

namespace rerazuder::kit {

core::TypeId engine_type_of(StorageType type, uint32_t embedding_dim) {
    using core::TypeId;
    using core::TypeKind;
    switch (type) {
        case StorageType::Bool: return TypeId(TypeKind::Bool);
        case StorageType::Int8:
        case StorageType::Int16:
        case StorageType::Int32:
        case StorageType::Int64:
        case StorageType::TimestampNanos: return TypeId(TypeKind::Int64);
        case StorageType::Float32:
        case StorageType::Float64: return TypeId(TypeKind::Float64);
        case StorageType::Text:
        case StorageType::Bytes:
        case StorageType::Json:
        case StorageType::Date:
        case StorageType::DateTime:
        case StorageType::Sparse: return TypeId(TypeKind::Bytes);
        case StorageType::Date64: return TypeId(TypeKind::Date64);
        case StorageType::Time64: return TypeId(TypeKind::Time64);
        case StorageType::Interval: return TypeId(TypeKind::Interval);
        case StorageType::Decimal128: return TypeId::decimal128(38, 2);
        case StorageType::Uuid: return TypeId(TypeKind::Uuid);
        case StorageType::JsonNative: return TypeId(TypeKind::Json);
        case StorageType::Array: return TypeId::array(0);
        case StorageType::Embedding: return TypeId::embedding(embedding_dim);
    }
    return TypeId(TypeKind::Bytes);
}

}  // namespace rerazuder::kit
