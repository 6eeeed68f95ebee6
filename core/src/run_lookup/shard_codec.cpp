#include "core/src/run_lookup/shard_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;

// The row form: an entry per row. Still read; no longer written.
constexpr std::array<uint8_t, 4> kRowFormMagic = {'T', 'L', 'K', 'P'};
// The span form: an entry per stretch of consecutive row ids with one list,
// which is what a table's rows loaded or flushed together are.
constexpr std::array<uint8_t, 4> kSpanFormMagic = {'T', 'L', 'K', 'S'};
// A span's rows fit the directory's own span, so that a few bytes never
// stand for more than a couple of the directory's spans.
constexpr uint64_t kMostSpanRows = std::numeric_limits<uint32_t>::max();
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kChecksumBytes = 4;
// run id, two epochs and the three one-byte flags of a locator without timestamps.
constexpr std::size_t kLocatorMinBytes = 35;
// A present timestamp after its presence byte: physical u64, logical u32, node u32.
constexpr std::size_t kHlcBodyBytes = 16;

void put_hlc(platform::BinaryWriter& out, const std::optional<types::HlcTimestamp>& hlc) {
    out.put_u8(hlc ? 1 : 0);
    if (!hlc) return;
    out.put_u64(hlc->physical_micros);
    out.put_u32(hlc->logical);
    out.put_u32(hlc->node_tiebreaker);
}

// Walks the entry bytes between the header and the checksum. Each step makes
// sure its fixed-width fields are all there before reading them, so that a
// cut names the field it cut and the reads themselves cannot fail.
class EntryCursor {
public:
    explicit EntryCursor(std::span<const uint8_t> body) : body_(body), in_(body) {}

    std::size_t left() const { return in_.remaining(); }

    // The entry's row id: `from` and the delta it starts with.
    ShardResult<uint64_t> row_id_after(uint64_t from) {
        entry_start_ = at();
        auto delta = varint();
        if (!delta) return delta;
        if (*delta > std::numeric_limits<uint64_t>::max() - from) {
            return shard_error(IoErrorKind::InvalidData, "run-lookup shard varint overflows u64");
        }
        return from + *delta;
    }

    // Most varints are one byte: the ids of a shard's rows lie close, and
    // most spans are short or hold a few rows.
    ShardResult<uint64_t> varint() {
        if (const std::span<const uint8_t> rest = in_.rest(); !rest.empty() && rest[0] < 0x80) {
            (void)in_.raw(1);
            return rest[0];
        }
        auto varint = decode_lookup_varint(in_.rest());
        if (!varint) return tl::unexpected(varint.error());
        (void)in_.raw(varint->len);  // the bytes just decoded
        return varint->value;
    }

    // The entry's locators, in place of what `out` held. An entry whose
    // encoded locators are byte for byte the previous entry's (the rows of
    // one commit in one run) decodes to the same list: `out` is kept as it
    // is and its bytes are skipped, so each distinct list is decoded and
    // checked once. True for such an entry.
    ShardResult<bool> locators(std::vector<RunLocator>& out) {
        const std::span<const uint8_t> rest = in_.rest();
        if (!previous_.empty() && rest.size() >= previous_.size() &&
            std::equal(previous_.begin(), previous_.end(), rest.begin())) {
            (void)in_.raw(previous_.size());
            return true;
        }
        if (auto read = decode_locators(out); !read) return tl::unexpected(read.error());
        previous_ = rest.first(rest.size() - in_.remaining());
        return false;
    }

    // How many of the next entries, up to `most`, repeat the entry just read
    // byte for byte, when its delta was the one byte 1: each such entry is
    // the next row id with the same locators. They are skipped. A table's
    // rows loaded together are long stretches of these, so whole blocks of
    // entries are compared with the block one entry before them at once.
    std::size_t skip_repeats(std::size_t most) {
        const std::size_t stride = at() - entry_start_;
        if (stride < 2 || body_[entry_start_] != 1) return 0;
        most = std::min(most, left() / stride);
        constexpr std::size_t kBlockEntries = 64;
        const uint8_t* next = body_.data() + at();
        std::size_t skipped = 0;
        while (skipped < most) {
            const std::size_t block = std::min(most - skipped, kBlockEntries);
            if (std::memcmp(next, next - stride, block * stride) != 0) {
                // The first entry that differs ends the stretch.
                for (; skipped < most && std::memcmp(next, next - stride, stride) == 0; ++skipped) next += stride;
                break;
            }
            skipped += block;
            next += block * stride;
        }
        (void)in_.raw(skipped * stride);
        entry_start_ = at() - stride;
        return skipped;
    }

private:
    std::size_t at() const { return body_.size() - in_.remaining(); }

    ShardResult<void> decode_locators(std::vector<RunLocator>& out) {
        if (left() < 4) return shard_error(IoErrorKind::UnexpectedEof, "run-lookup shard truncates locator count");
        const uint32_t count = *in_.u32();
        out.clear();
        out.reserve(std::min<std::size_t>(count, left() / kLocatorMinBytes));
        for (uint32_t i = 0; i < count; ++i) {
            auto locator = next_locator();
            if (!locator) return tl::unexpected(locator.error());
            out.push_back(*locator);
        }
        return {};
    }

    ShardResult<RunLocator> next_locator() {
        if (left() < kLocatorMinBytes) {
            return shard_error(IoErrorKind::UnexpectedEof, "run-lookup shard truncates locator fields");
        }
        RunLocator locator;
        locator.run_id = *in_.u128();
        locator.min_epoch = *in_.u64();
        locator.max_epoch = *in_.u64();
        auto min_hlc = hlc();
        if (!min_hlc) return tl::unexpected(min_hlc.error());
        locator.min_hlc = *min_hlc;
        if (left() == 0) {
            return shard_error(IoErrorKind::UnexpectedEof, "run-lookup checkpoint truncates hlc presence flag");
        }
        auto max_hlc = hlc();
        if (!max_hlc) return tl::unexpected(max_hlc.error());
        locator.max_hlc = *max_hlc;
        if (left() == 0) return shard_error(IoErrorKind::UnexpectedEof, "run-lookup shard truncates unstamped flag");
        locator.unstamped = *in_.u8() != 0;
        if (auto reason = check_version_envelope(locator)) {
            return tl::unexpected(platform::IoError::with_kind(
                IoErrorKind::InvalidData, fmt::format("run-lookup locator metadata invalid: {}", name(*reason))));
        }
        return locator;
    }

    // The presence byte is known to be there.
    ShardResult<std::optional<types::HlcTimestamp>> hlc() {
        if (*in_.u8() == 0) return std::nullopt;
        if (left() < kHlcBodyBytes) {
            return shard_error(IoErrorKind::UnexpectedEof, "run-lookup checkpoint truncates hlc body");
        }
        types::HlcTimestamp ts;
        ts.physical_micros = *in_.u64();
        ts.logical = *in_.u32();
        ts.node_tiebreaker = *in_.u32();
        return ts;
    }

    std::span<const uint8_t> body_;
    platform::BinaryReader in_;
    // Where the entry read last begins in body_.
    std::size_t entry_start_ = 0;
    // The bytes the last decoded list came from.
    std::span<const uint8_t> previous_;
};

}  // namespace

void encode_lookup_varint(uint64_t value, std::vector<uint8_t>& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

ShardResult<LookupVarint> decode_lookup_varint(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
        const uint8_t byte = bytes[i];
        if (i == 9) {
            if (byte & 0x80) break;
            return LookupVarint{value | (static_cast<uint64_t>(byte & 1) << 63), 10};
        }
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return LookupVarint{value, i + 1};
    }
    return shard_error(IoErrorKind::InvalidData, "run-lookup varint is truncated or too long");
}

bool same_locator_list(std::span<const RunLocator> a, std::span<const RunLocator> b) {
    return (a.data() == b.data() && a.size() == b.size()) || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// Rows first .. first + rows - 1 with one list: one entry of the span form.
struct ShardSpan {
    uint64_t first = 0;
    uint64_t rows = 0;
    std::span<const RunLocator> locators;
};

std::size_t varint_bytes(uint64_t value) {
    return std::max<std::size_t>(1, (static_cast<std::size_t>(std::bit_width(value)) + 6) / 7);
}

// The entries as spans: each joins the span before it when it starts on the
// row after that span's last with an equal list.
ShardResult<std::vector<ShardSpan>> spans_of(std::span<const LookupEntryView> entries) {
    std::vector<ShardSpan> spans;
    uint64_t last = 0;
    for (const LookupEntryView& entry : entries) {
        if (entry.rows == 0) return shard_error(IoErrorKind::InvalidInput, "run-lookup entry holds no rows");
        if (entry.rows - 1 > std::numeric_limits<uint64_t>::max() - entry.row_id) {
            return shard_error(IoErrorKind::InvalidInput, "run-lookup entry runs past the largest row id");
        }
        if (!spans.empty() && entry.row_id < last) {
            return shard_error(IoErrorKind::InvalidData, "run-lookup row_id sequence is not non-decreasing");
        }
        if (entry.locators.size() > std::numeric_limits<uint32_t>::max()) {
            return shard_error(IoErrorKind::InvalidInput, "run-lookup entry holds more locators than its count can say");
        }
        uint64_t first = entry.row_id;
        uint64_t rows = entry.rows;
        if (!spans.empty() && first == last + 1 && same_locator_list(spans.back().locators, entry.locators)) {
            const uint64_t joined = std::min(rows, kMostSpanRows - spans.back().rows);
            spans.back().rows += joined;
            first += joined;
            rows -= joined;
        }
        while (rows > 0) {
            const uint64_t taken = std::min(rows, kMostSpanRows);
            spans.push_back({first, taken, entry.locators});
            first += taken;
            rows -= taken;
        }
        last = entry.row_id + (entry.rows - 1);
    }
    if (spans.size() > std::numeric_limits<uint32_t>::max()) {
        return shard_error(IoErrorKind::InvalidInput, "run-lookup shard holds more entries than its count can say");
    }
    return spans;
}

}  // namespace

ShardResult<std::vector<uint8_t>> encode_lookup_shard(std::span<const LookupEntryView> entries,
                                                      uint64_t fingerprint) {
    auto spans = spans_of(entries);
    if (!spans) return tl::unexpected(spans.error());
    // The exact size first, so that the shard is written into one buffer.
    std::size_t size = kHeaderBytes + kChecksumBytes;
    uint64_t last = 0;
    for (const ShardSpan& span : *spans) {
        size += varint_bytes(span.first - last) + varint_bytes(span.rows - 1) + 4;
        for (const RunLocator& locator : span.locators) {
            size += kLocatorMinBytes + kHlcBodyBytes * ((locator.min_hlc ? 1 : 0) + (locator.max_hlc ? 1 : 0));
        }
        last = span.first + (span.rows - 1);
    }
    platform::BinaryWriter out(size);
    out.put_raw(kSpanFormMagic);
    out.put_u64(fingerprint);
    out.put_u32(static_cast<uint32_t>(spans->size()));
    std::vector<uint8_t> varint;
    // Spans apart that share one list of the directory (rows between them
    // gone) have its bytes encoded once and copied.
    std::vector<uint8_t> list_bytes;
    std::optional<std::span<const RunLocator>> listed;
    last = 0;
    for (const ShardSpan& span : *spans) {
        varint.clear();
        encode_lookup_varint(span.first - last, varint);
        encode_lookup_varint(span.rows - 1, varint);
        out.put_raw(varint);
        last = span.first + (span.rows - 1);
        if (listed && listed->data() == span.locators.data() && listed->size() == span.locators.size()) {
            out.put_raw(list_bytes);
            continue;
        }
        const std::size_t list_start = out.size();
        out.put_u32(static_cast<uint32_t>(span.locators.size()));
        for (const RunLocator& locator : span.locators) {
            out.put_u128(locator.run_id);
            out.put_u64(locator.min_epoch);
            out.put_u64(locator.max_epoch);
            put_hlc(out, locator.min_hlc);
            put_hlc(out, locator.max_hlc);
            out.put_u8(locator.unstamped ? 1 : 0);
        }
        list_bytes.assign(out.bytes().begin() + static_cast<std::ptrdiff_t>(list_start), out.bytes().end());
        listed = span.locators;
    }
    out.put_u32(platform::crc32c(out.bytes()));
    return out.take();
}

namespace {

// The entries of either form. Row form: an entry a row, its distance from
// the row before, then its list. Span form: an entry a span, the first
// row's distance from the last row of the span before (from 0 for the
// first), the rows after the first, then the list they all have.
ShardResult<void> decode_entries(EntryCursor& cursor, uint32_t count, bool span_form, RunLookupDirectory& into) {
    std::vector<RunLocator> locators;
    // The last row decoded.
    uint64_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto first = cursor.row_id_after(last);
        if (!first) return tl::unexpected(first.error());
        uint64_t more = 0;
        if (span_form) {
            auto rows_after = cursor.varint();
            if (!rows_after) return tl::unexpected(rows_after.error());
            if (*rows_after >= kMostSpanRows) {
                return shard_error(IoErrorKind::InvalidData, "run-lookup shard span holds more rows than a span may");
            }
            if (*rows_after > std::numeric_limits<uint64_t>::max() - *first) {
                return shard_error(IoErrorKind::InvalidData, "run-lookup shard varint overflows u64");
            }
            more = *rows_after;
        }
        auto repeated = cursor.locators(locators);
        if (!repeated) return tl::unexpected(repeated.error());
        // The previous entry's list went to the row before: a following row
        // with the same list only joins it.
        if (!*repeated || !into.append_row_sharing_tail(*first)) into.assign_locators(*first, locators);
        if (!span_form) {
            // The row ids that follow one by one with the same locators join
            // together; a step past the largest row id is left to the check
            // above.
            more = cursor.skip_repeats(
                std::min<uint64_t>(count - i - 1, std::numeric_limits<uint64_t>::max() - *first));
            i += static_cast<uint32_t>(more);
        }
        if (more > 0 && !into.append_row_sharing_tail(*first + 1, more)) {
            // Only a directory already holding rows past these takes them one by one.
            for (uint64_t r = 1; r <= more; ++r) into.assign_locators(*first + r, locators);
        }
        last = *first + more;
    }
    return {};
}

}  // namespace

ShardResult<void> decode_lookup_shard(std::span<const uint8_t> bytes, uint64_t expected_fingerprint,
                                      RunLookupDirectory& into) {
    if (bytes.size() < kChecksumBytes) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard body too short");
    }
    const std::size_t body_end = bytes.size() - kChecksumBytes;
    if (platform::crc32c(bytes.first(body_end)) != platform::load_le<uint32_t>(bytes, body_end)) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard CRC mismatch");
    }
    if (bytes.size() < kLookupShardMinBytes) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard body too short");
    }
    const bool row_form = std::equal(kRowFormMagic.begin(), kRowFormMagic.end(), bytes.begin());
    if (!row_form && !std::equal(kSpanFormMagic.begin(), kSpanFormMagic.end(), bytes.begin())) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard magic mismatch");
    }
    if (platform::load_le<uint64_t>(bytes, 4) != expected_fingerprint) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard fingerprint does not match active run set");
    }
    const uint32_t count = platform::load_le<uint32_t>(bytes, 12);
    EntryCursor cursor(bytes.subspan(kHeaderBytes, body_end - kHeaderBytes));
    auto decoded = decode_entries(cursor, count, !row_form, into);
    if (!decoded) return decoded;
    if (cursor.left() != 0) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard has trailing bytes after declared key count");
    }
    return {};
}

}  // namespace rerazuder::core
