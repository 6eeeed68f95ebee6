#include "core/src/row_id_set/row_id_bitmap_codec.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

using platform::BinaryReader;
using platform::load_le;

constexpr uint32_t kCookieNoRuns = 12346;
constexpr uint16_t kCookieWithRuns = 12347;
constexpr uint32_t kNoOffsetThreshold = 4;     // run-format bitmaps this small carry no offsets
constexpr uint32_t kArrayMaxCardinality = 4096;
constexpr std::size_t kBitsetBytes = 8192;
constexpr uint64_t kMaxContainers = 65536;

Error corrupt(std::string_view what) { return Error::invalid_argument(fmt::format("corrupt row-id bitmap: {}", what)); }

struct ContainerHeader {
    uint16_t key;
    uint32_t cardinality;
    bool is_run;
};

// Adds one container's values under `high` to `out`, checking that they are
// strictly ascending and number exactly `header.cardinality`. Runs are added
// as ranges, so a few bytes of input never expand into a large buffer.
Result<void> read_container(BinaryReader& in, const ContainerHeader& header, Roaring& out) {
    const uint32_t high = static_cast<uint32_t>(header.key) << 16;
    if (header.is_run) {
        auto run_count = in.u16();
        if (!run_count) return tl::unexpected(corrupt("truncated run container"));
        auto runs = in.raw(std::size_t{*run_count} * 4);
        if (!runs) return tl::unexpected(corrupt("truncated run container"));
        uint32_t next_allowed = 0;
        uint64_t total = 0;
        for (std::size_t r = 0; r < *run_count; ++r) {
            const uint32_t first = load_le<uint16_t>(*runs, r * 4);
            const uint32_t last = first + load_le<uint16_t>(*runs, r * 4 + 2);
            if ((r > 0 && first < next_allowed) || last > 0xFFFF) {
                return tl::unexpected(corrupt("run container runs overlap or overflow"));
            }
            total += last - first + 1;
            next_allowed = last + 1;
        }
        if (total != header.cardinality) return tl::unexpected(corrupt("container cardinality does not match its contents"));
        for (std::size_t r = 0; r < *run_count; ++r) {
            const uint64_t first = high | load_le<uint16_t>(*runs, r * 4);
            out.addRange(first, first + load_le<uint16_t>(*runs, r * 4 + 2) + 1);
        }
        return {};
    }
    std::vector<uint32_t> values;
    values.reserve(header.cardinality);
    if (header.cardinality <= kArrayMaxCardinality) {
        auto raw = in.raw(std::size_t{header.cardinality} * 2);
        if (!raw) return tl::unexpected(corrupt("truncated array container"));
        for (std::size_t i = 0; i < header.cardinality; ++i) {
            const uint16_t v = load_le<uint16_t>(*raw, i * 2);
            if (i > 0 && v <= load_le<uint16_t>(*raw, (i - 1) * 2)) {
                return tl::unexpected(corrupt("array container values are not strictly ascending"));
            }
            values.push_back(high | v);
        }
    } else {
        auto words = in.raw(kBitsetBytes);
        if (!words) return tl::unexpected(corrupt("truncated bitset container"));
        for (std::size_t byte = 0; byte < kBitsetBytes; ++byte) {
            for (uint32_t bit = 0; bit < 8; ++bit) {
                if (((*words)[byte] >> bit) & 1U) values.push_back(high | static_cast<uint32_t>(byte * 8 + bit));
            }
        }
        if (values.size() != header.cardinality) {
            return tl::unexpected(corrupt("container cardinality does not match its contents"));
        }
    }
    out.addMany(values.size(), values.data());
    return {};
}

// One 32-bit portable bitmap from the reader's position.
Result<Roaring> read_portable32(BinaryReader& in) {
    const std::size_t base = in.position();
    auto cookie = in.u32();
    if (!cookie) return tl::unexpected(corrupt("truncated header"));
    uint32_t count = 0;
    std::optional<std::span<const uint8_t>> run_flags;
    bool has_offsets = true;
    if ((*cookie & 0xFFFF) == kCookieWithRuns) {
        count = (*cookie >> 16) + 1;
        auto flags = in.raw((count + 7) / 8);
        if (!flags) return tl::unexpected(corrupt("truncated run flags"));
        run_flags = *flags;
        has_offsets = count >= kNoOffsetThreshold;
    } else if (*cookie == kCookieNoRuns) {
        auto n = in.u32();
        if (!n) return tl::unexpected(corrupt("truncated header"));
        if (*n > kMaxContainers) return tl::unexpected(corrupt("too many containers"));
        count = *n;
    } else {
        return tl::unexpected(corrupt(fmt::format("unknown cookie {}", *cookie)));
    }
    // Each container needs at least its 4-byte header.
    if (count > in.remaining() / 4) return tl::unexpected(corrupt("truncated container headers"));

    std::vector<ContainerHeader> headers;
    headers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto key = in.u16();
        auto card_minus_one = in.u16();
        if (!key || !card_minus_one) return tl::unexpected(corrupt("truncated container headers"));
        if (i > 0 && *key <= headers.back().key) {
            return tl::unexpected(corrupt("container keys are not strictly ascending"));
        }
        const bool is_run = run_flags && (((*run_flags)[i / 8] >> (i % 8)) & 1U);
        headers.push_back({*key, uint32_t{*card_minus_one} + 1, is_run});
    }
    std::vector<uint32_t> offsets;
    if (has_offsets) {
        offsets.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto offset = in.u32();
            if (!offset) return tl::unexpected(corrupt("truncated offset header"));
            offsets.push_back(*offset);
        }
    }

    Roaring bitmap;
    for (uint32_t i = 0; i < count; ++i) {
        if (has_offsets && in.position() - base != offsets[i]) {
            return tl::unexpected(corrupt("container offset does not match the layout"));
        }
        if (auto r = read_container(in, headers[i], bitmap); !r) return tl::unexpected(std::move(r.error()));
    }
    return bitmap;
}

}  // namespace

std::vector<uint8_t> serialize_roaring32(const Roaring& bitmap) {
    Roaring plain = bitmap;
    plain.removeRunCompression();
    std::vector<uint8_t> out(plain.getSizeInBytes(true));
    out.resize(plain.write(reinterpret_cast<char*>(out.data()), true));
    return out;
}

Result<Roaring> deserialize_roaring32(std::span<const uint8_t> bytes) {
    BinaryReader in(bytes);
    auto bitmap = read_portable32(in);
    if (!bitmap) return tl::unexpected(std::move(bitmap.error()));
    if (in.remaining() != 0) return tl::unexpected(corrupt("trailing bytes"));
    return std::move(*bitmap);
}

std::vector<uint8_t> serialize_row_id_bitmap(const RowIdBitmap& bitmap) {
    platform::BinaryWriter out;
    out.put_u64(bitmap.buckets().size());
    std::vector<uint8_t> portable;
    for (const auto& [high, low] : bitmap.buckets()) {
        out.put_u32(high);
        portable.resize(low.getSizeInBytes(true));
        portable.resize(low.write(reinterpret_cast<char*>(portable.data()), true));
        out.put_raw(portable);
    }
    return out.take();
}

Result<RowIdBitmap> deserialize_row_id_bitmap(std::span<const uint8_t> bytes) {
    BinaryReader in(bytes);
    auto buckets = in.u64();
    if (!buckets) return tl::unexpected(corrupt("truncated bucket count"));
    // Each bucket takes at least 12 bytes, which bounds any honest count.
    if (*buckets > in.remaining() / 12) return tl::unexpected(corrupt("bucket count exceeds the input"));
    RowIdBitmap result;
    std::optional<uint32_t> previous_key;
    for (uint64_t b = 0; b < *buckets; ++b) {
        auto key = in.u32();
        if (!key) return tl::unexpected(corrupt("truncated bucket key"));
        if (previous_key && *key <= *previous_key) {
            return tl::unexpected(corrupt("bucket keys are not strictly ascending"));
        }
        previous_key = *key;
        auto low = read_portable32(in);
        if (!low) return tl::unexpected(std::move(low.error()));
        result.add_bucket(*key, std::move(*low));
    }
    if (in.remaining() != 0) return tl::unexpected(corrupt("trailing bytes"));
    return result;
}

}  // namespace rerazuder::core
