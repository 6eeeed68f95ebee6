#include "core/src/sorted_run/run_records.h"

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {
platform::CodecResult<PageStat> decode_page_stat(platform::BinaryReader& in);
using platform::BinaryReader;
using platform::CodecResult;

template <class Sink>
void put_optional_bytes(Sink& out, const std::optional<std::vector<uint8_t>>& bytes) {
    out.put_option_marker(bytes.has_value());
    if (bytes) out.put_bytes(*bytes);
}

CodecResult<std::optional<std::vector<uint8_t>>> read_optional_bytes(BinaryReader& in) {
    return platform::read_option<std::vector<uint8_t>>(in, [](BinaryReader& r) -> CodecResult<std::vector<uint8_t>> {
        auto bytes = r.bytes();
        if (!bytes) return tl::make_unexpected(bytes.error());
        return std::vector<uint8_t>(bytes->begin(), bytes->end());
    });
}

template <class Sink>
void put_header(Sink& out, const RunHeader& h) {
    out.put_raw(h.magic);
    out.put_u16(h.version);
    out.put_u16(h.revision);
    out.put_u128(h.run_id);
    out.put_raw(h.content_hash);
    out.put_u64(h.schema_id);
    out.put_u64(h.epoch_created);
    out.put_u8(h.level);
    out.put_u8(h.flags);
    out.put_u16(h.row_id_column);
    out.put_u64(h.row_count);
    out.put_u64(h.min_row_id);
    out.put_u64(h.max_row_id);
    out.put_u64(h.column_count);
    out.put_u64(h.directory_offset);
    out.put_u64(h.row_id_index_offset);
    out.put_u64(h.descriptor_offset);
    out.put_u64(h.footer_offset);
    out.put_u64(h.stats_envelope_offset);
    out.put_u64(h.stats_envelope_len);
}

template <class Sink>
void put_page_stat(Sink& out, const PageStat& p) {
    out.put_u64(p.first_row_id);
    out.put_u64(p.last_row_id);
    out.put_u64(p.null_count);
    out.put_u32(p.row_count);
    put_optional_bytes(out, p.min);
    put_optional_bytes(out, p.max);
    out.put_u64(p.offset);
    out.put_u32(p.compressed_len);
    out.put_u32(p.uncompressed_len);
}

template <class Sink>
void put_directory(Sink& out, const ColumnDirectory& directory) {
    out.put_len(directory.size());
    for (const ColumnPageHeader& c : directory) {
        out.put_u16(c.column_id);
        out.put_u16(c.type_code);
        out.put_u8(c.encoding);
        out.put_u8(c.encrypted);
        out.put_u32(c.page_count);
        out.put_u64(c.region_offset);
        out.put_u64(c.region_len);
        out.put_len(c.pages.size());
        for (const PageStat& p : c.pages) put_page_stat(out, p);
    }
}

template <class Sink>
void put_envelope(Sink& out, const std::vector<StatsEnvelopeEntry>& entries) {
    out.put_len(entries.size());
    for (const StatsEnvelopeEntry& e : entries) {
        out.put_u16(e.column_id);
        out.put_len(e.pages.size());
        for (const auto& [min, max] : e.pages) {
            put_optional_bytes(out, min);
            put_optional_bytes(out, max);
        }
    }
}

CodecResult<ColumnPageHeader> read_column(BinaryReader& in) {
    ColumnPageHeader c;
    TRY_READ_INTO(in, c.column_id);
    TRY_READ_INTO(in, c.type_code);
    TRY_READ_INTO(in, c.encoding);
    TRY_READ_INTO(in, c.encrypted);
    TRY_READ_INTO(in, c.page_count);
    TRY_READ_INTO(in, c.region_offset);
    TRY_READ_INTO(in, c.region_len);
    TRY_READ_INTO(in, c.pages, decode_page_stat);
    return c;
}

}  // namespace

std::vector<uint8_t> encode_run_header(const RunHeader& header) {
    return platform::encode_exact([&](auto& out) { put_header(out, header); });
}

CodecResult<RunHeader> decode_run_header(std::span<const uint8_t> bytes) {
    BinaryReader in(bytes);
    RunHeader h;
    TRY_READ_INTO(in, h.magic);
    TRY_READ_INTO(in, h.version);
    TRY_READ_INTO(in, h.revision);
    TRY_READ_INTO(in, h.run_id);
    TRY_READ_INTO(in, h.content_hash);
    TRY_READ_INTO(in, h.schema_id);
    TRY_READ_INTO(in, h.epoch_created);
    TRY_READ_INTO(in, h.level);
    TRY_READ_INTO(in, h.flags);
    TRY_READ_INTO(in, h.row_id_column);
    uint64_t* tail[] = {&h.row_count,           &h.min_row_id,        &h.max_row_id,
                        &h.column_count,        &h.directory_offset,  &h.row_id_index_offset,
                        &h.descriptor_offset,   &h.footer_offset,     &h.stats_envelope_offset,
                        &h.stats_envelope_len};
    for (uint64_t* field : tail) {
        TRY_READ_INTO(in, *field);
    }
    return h;
}

namespace {

CodecResult<PageStat> decode_page_stat(BinaryReader& in) {
    PageStat p;
    TRY_READ_INTO(in, p.first_row_id);
    TRY_READ_INTO(in, p.last_row_id);
    TRY_READ_INTO(in, p.null_count);
    TRY_READ_INTO(in, p.row_count);
    TRY_READ_INTO(in, p.min, read_optional_bytes);
    TRY_READ_INTO(in, p.max, read_optional_bytes);
    TRY_READ_INTO(in, p.offset);
    TRY_READ_INTO(in, p.compressed_len);
    TRY_READ_INTO(in, p.uncompressed_len);
    return p;
}

}  // namespace

std::vector<uint8_t> encode_column_directory(const ColumnDirectory& directory) {
    return platform::encode_exact([&](auto& out) { put_directory(out, directory); });
}

CodecResult<ColumnDirectory> decode_column_directory(std::span<const uint8_t> bytes) {
    BinaryReader in(bytes);
    return platform::read_list<ColumnPageHeader>(in, read_column);
}

std::vector<uint8_t> encode_stats_envelope(const std::vector<StatsEnvelopeEntry>& entries) {
    return platform::encode_exact([&](auto& out) { put_envelope(out, entries); });
}

CodecResult<std::vector<StatsEnvelopeEntry>> decode_stats_envelope(std::span<const uint8_t> bytes) {
    BinaryReader in(bytes);
    using Pair = std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::vector<uint8_t>>>;
    return platform::read_list<StatsEnvelopeEntry>(in, [](BinaryReader& r) -> CodecResult<StatsEnvelopeEntry> {
        TRY_READ(id, r.u16());
        TRY_READ(pages, platform::read_list<Pair>(r, [](BinaryReader& rr) -> CodecResult<Pair> {
                     TRY_READ(min, read_optional_bytes(rr));
                     TRY_READ(max, read_optional_bytes(rr));
                     return Pair{std::move(min), std::move(max)};
                 }));
        return StatsEnvelopeEntry{id, std::move(pages)};
    });
}

}  // namespace rerazuder::core
