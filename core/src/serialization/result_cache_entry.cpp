#include "core/src/serialization/result_cache_entry.h"

#include <algorithm>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

template <class Sink>
void encode_into(const CachedResult& entry, Sink& out) {
    out.put_len(entry.condition_cols.size());
    for (uint16_t column : entry.condition_cols) out.put_u16(column);
    out.put_len(entry.footprint_bits.size());
    for (uint32_t member : entry.footprint_bits) out.put_u32(member);
    std::visit(platform::Overloaded{[&](const std::vector<Row>& rows) {
                                        out.put_variant(kCachedDataRowsVariant);
                                        out.put_len(rows.size());
                                        for (const Row& row : rows) row.encode(out);
                                    },
                                    [&](const std::vector<CachedColumn>& columns) {
                                        encode_column_batch(columns, out);
                                    }},
               entry.data);
}

bool validity_fits(std::span<const uint8_t> validity, std::size_t rows) {
    return validity.empty() || validity.size() == (rows + 7) / 8;
}

bool column_well_formed(const NativeColumn& column) {
    return std::visit(platform::Overloaded{[](const NativeBytes& c) {
                                               // One offset more than the rows, so never none.
                                               if (c.offsets.empty()) return false;
                                               const std::size_t rows = c.offsets.size() - 1;
                                               return validity_fits(c.validity, rows) &&
                                                      std::is_sorted(c.offsets.begin(), c.offsets.end()) &&
                                                      c.offsets.back() <= c.values.size();
                                           },
                                           [](const auto& c) { return validity_fits(c.validity, c.data.size()); }},
                      column.storage());
}

}  // namespace

std::vector<uint8_t> encode_result_cache_entry(const CachedResult& entry) {
    return platform::encode_exact([&](auto& sink) { encode_into(entry, sink); });
}

platform::CodecResult<CachedResult> decode_result_cache_entry(std::span<const uint8_t> bytes) {
    platform::BinaryReader in(bytes);
    CachedResult entry;
    auto columns = platform::read_list<uint16_t>(in, [](platform::BinaryReader& r) { return r.u16(); });
    if (!columns) return tl::make_unexpected(columns.error());
    entry.condition_cols = std::move(*columns);
    auto footprint = platform::read_list<uint32_t>(in, [](platform::BinaryReader& r) { return r.u32(); });
    if (!footprint) return tl::make_unexpected(footprint.error());
    entry.footprint_bits = std::move(*footprint);
    auto variant = in.variant(2);
    if (!variant) return tl::make_unexpected(variant.error());
    if (*variant == kCachedDataRowsVariant) {
        auto rows = Row::decode_list(in);
        if (!rows) return tl::make_unexpected(rows.error());
        entry.data = std::move(*rows);
    } else {
        auto batch = decode_column_batch_items(in);
        if (!batch) return tl::make_unexpected(batch.error());
        entry.data = std::move(*batch);
    }
    if (auto end = in.expect_end(); !end) return tl::make_unexpected(end.error());
    return entry;
}

bool cached_columns_well_formed(std::span<const CachedColumn> columns) {
    return std::ranges::all_of(columns, [](const CachedColumn& c) { return column_well_formed(c.second); });
}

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
