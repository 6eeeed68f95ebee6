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

platform::CodecResult<std::vector<CachedColumn>> decode_column_batch_items(platform::BinaryReader& in) {
    return platform::read_list<CachedColumn>(in, [](platform::BinaryReader& r) -> platform::CodecResult<CachedColumn> {
        auto id = r.u16();
        if (!id) return tl::make_unexpected(id.error());
        auto column = NativeColumn::decode(r);
        if (!column) return tl::make_unexpected(column.error());
        return CachedColumn{*id, std::move(*column)};
    });
}

}  // namespace rerazuder::core
