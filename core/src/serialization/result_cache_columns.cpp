#include "core/src/serialization/result_cache_columns.h"

namespace rerazuder::core {
namespace {

template <class Sink>
void encode_into(std::span<const CachedColumn> columns, Sink& out) {
    out.put_variant(kCachedDataColumnsVariant);
    out.put_len(columns.size());
    for (const auto& [id, column] : columns) {
        out.put_u16(id);
        column.encode(out);
    }
}

}  // namespace

void encode_column_batch(std::span<const CachedColumn> columns, platform::BinaryWriter& out) {
    encode_into(columns, out);
}

void encode_column_batch(std::span<const CachedColumn> columns, platform::BinarySizer& out) {
    encode_into(columns, out);
}

}  // namespace rerazuder::core
