#include "core/src/columnar/page_compression.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <lz4.h>
#include <zstd.h>

#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr std::size_t kInitialOutput = 1 << 20;
constexpr uint64_t kMaxStatedGrowth = 32;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

// Bytes per row of the fixed-width forms; 0 for the variable-width types.
uint64_t row_width(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool:
        case TypeKind::Int8:
        case TypeKind::UInt8: return 1;
        case TypeKind::Int16:
        case TypeKind::UInt16: return 2;
        case TypeKind::Int32:
        case TypeKind::UInt32:
        case TypeKind::Float32:
        case TypeKind::Date32: return 4;
        case TypeKind::Int64:
        case TypeKind::UInt64:
        case TypeKind::Float64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
        case TypeKind::Array: return 8;
        case TypeKind::Uuid:
        case TypeKind::Decimal128: return 16;
        case TypeKind::Interval: return 20;
        case TypeKind::Embedding: return sat_mul(8, type.dim());
        case TypeKind::Json:
        case TypeKind::Bytes:
        case TypeKind::Enum: return 0;
    }
    return 0;
}

// Level 1: on a page of a column's values (up to 65,536 rows) it takes about
// two thirds of level 3's work on integers and nine tenths on texts, and its
// frames come out as small or smaller for integer and key columns (a little
// larger for texts and reals). Any level writes the same frame format, read
// by the one decoder, so pages written at level 3 read as before.
constexpr int kZstdLevel = 1;

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

}  // namespace

uint64_t page_limit(const TypeId& type, uint64_t rows, uint8_t algo) {
    const uint64_t bitmap = sat_add(4, rows / 8 + (rows % 8 != 0 ? 1 : 0));
    if (algo == 2 || algo == 5) return kMaxPagePayload;
    if (algo == 3 || algo == 6) return std::min(kMaxPagePayload, sat_add(bitmap, sat_mul(8, rows)));
    const uint64_t width = row_width(type);
    if (width == 0) return kMaxPagePayload;
    return std::min(kMaxPagePayload, sat_add(bitmap, sat_mul(rows, width)));
}

Result<std::vector<uint8_t>> compress_zstd_page(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    if (auto appended = append_zstd_frame(payload, out); !appended) return fail(std::move(appended.error()));
    return out;
}

std::size_t zstd_frame_bound(std::size_t payload_len) { return ZSTD_compressBound(payload_len); }

namespace {

// A frame starting past its payload's start is made by a context of its
// own, set once a thread. At level 1 (the fast strategy) a frame that starts
// among small big-endian integers holds to the first match it finds, a run
// of their zero bytes one back, and comes out over twice the size a page's
// one frame had (whose validity run leads it into the slots' own period);
// the lazy strategy, with the least search, weighs the longer match a byte
// on and keeps each frame about as small as the one frame was. A window of
// 16 KiB keeps zstd on its hash-chain search, which costs a third less here
// than the row search it picks for a larger window, at about the same size.
ZSTD_CCtx* within_context() {
    thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx = [] {
        std::unique_ptr<ZSTD_CCtx, CCtxDeleter> made(ZSTD_createCCtx());
        if (!made) return made;
        const std::pair<ZSTD_cParameter, int> settings[] = {
            {ZSTD_c_strategy, ZSTD_lazy}, {ZSTD_c_windowLog, 14}, {ZSTD_c_hashLog, 12},
            {ZSTD_c_chainLog, 6},         {ZSTD_c_searchLog, 1},  {ZSTD_c_minMatch, 6},
        };
        for (const auto& [parameter, value] : settings) {
            if (ZSTD_isError(ZSTD_CCtx_setParameter(made.get(), parameter, value))) {
                made.reset();
                break;
            }
        }
        return made;
    }();
    return ctx.get();
}

}  // namespace

Result<std::size_t> write_zstd_frame(std::span<const uint8_t> payload, std::span<uint8_t> out, ZstdFrameStart start) {
    // A context per thread, reused frame after frame: the same frame as a
    // fresh one makes, without its allocation each page.
    thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> fast(ZSTD_createCCtx());
    ZSTD_CCtx* ctx = start == ZstdFrameStart::PayloadStart ? fast.get() : within_context();
    if (ctx == nullptr) return fail(Error::invalid_argument("zstd compress: cannot create a compression context"));
    const std::size_t written =
        start == ZstdFrameStart::PayloadStart
            ? ZSTD_compressCCtx(ctx, out.data(), out.size(), payload.data(), payload.size(), kZstdLevel)
            : ZSTD_compress2(ctx, out.data(), out.size(), payload.data(), payload.size());
    if (ZSTD_isError(written)) {
        return fail(Error::invalid_argument(fmt::format("zstd compress: {}", ZSTD_getErrorName(written))));
    }
    return written;
}

Result<void> append_zstd_frame(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
    const std::size_t before = out.size();
    out.resize(before + zstd_frame_bound(payload.size()));
    auto written = write_zstd_frame(payload, std::span(out).subspan(before));
    if (!written) {
        out.resize(before);
        return fail(std::move(written.error()));
    }
    out.resize(before + *written);
    return {};
}

namespace {

// Calls `each(body_at, body_len, stated)` for every frame of `body` in turn,
// each stating its payload's size; false when a frame does not (or the
// frames leave bytes over, or `each` says no).
template <class Each>
bool each_stated_frame(std::span<const uint8_t> body, Each each) {
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t len = ZSTD_findFrameCompressedSize(body.data() + at, body.size() - at);
        if (ZSTD_isError(len) || len == 0 || len > body.size() - at) return false;
        const unsigned long long stated = ZSTD_getFrameContentSize(body.data() + at, len);
        if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated == 0) return false;
        if (!each(at, len, static_cast<uint64_t>(stated))) return false;
        at += len;
    }
    return at != 0;
}

// Whether a payload of `stated` bytes may be given its room at once: within
// the cap, and within kMaxStatedGrowth times the body's bytes (or
// kInitialOutput, the room given anyway).
bool stated_fits(uint64_t stated, uint64_t cap, std::size_t body_len) {
    return stated <= cap && (stated <= kInitialOutput || stated / kMaxStatedGrowth <= body_len);
}

}  // namespace

Result<std::size_t> decompress_zstd_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out) {
    // A context per thread, reset for each page: a fresh one allocates its
    // tables and window again every page.
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx(ZSTD_createDCtx());
    if (!ctx) return fail(Error::invalid_argument("zstd decompress: cannot create a decompression context"));
    ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
    // Decoding stops once one byte more than the limit came out.
    const uint64_t cap = limit == kMax ? kMax : limit + 1;
    // A frame whose header states its size gets that room at once, so it
    // decodes in one pass straight into `out` rather than through the
    // context's window. The stated size is taken only as stated_fits allows;
    // otherwise the room grows with what comes out.
    // The room, not the length `out` already has, bounds what zstd may
    // write: a buffer left long by a larger page gives a damaged frame no
    // more than its own page's cap.
    // A body of several frames is given the sum of their sizes, so each
    // frame too decodes straight into its place.
    uint64_t stated = 0;
    const bool stated_all = each_stated_frame(body, [&](std::size_t, std::size_t, uint64_t size) {
        stated = sat_add(stated, size);
        return stated <= cap;
    });
    const bool fits = stated_all && stated_fits(stated, cap, body.size());
    auto room = static_cast<std::size_t>(fits ? stated : std::min<uint64_t>(cap, kInitialOutput));
    if (out.size() < room) out.resize(room);
    std::size_t produced = 0;
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    std::size_t pending = 1;
    while (true) {
        if (produced == room) {
            if (produced >= cap) break;
            room = static_cast<std::size_t>(std::min<uint64_t>(cap, uint64_t{room} * 2));
            if (out.size() < room) out.resize(room);
        }
        ZSTD_outBuffer ob{out.data(), room, produced};
        pending = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(pending)) {
            return fail(Error::invalid_argument(fmt::format("zstd decompress: {}", ZSTD_getErrorName(pending))));
        }
        const bool progressed = ob.pos != produced;
        produced = ob.pos;
        if (in.pos == in.size && pending == 0) break;
        if (in.pos == in.size && !progressed && produced < room) {
            return fail(Error::invalid_argument("zstd decompress: truncated zstd frame"));
        }
    }
    if (produced > limit) {
        return fail(Error::invalid_argument(fmt::format("zstd output {} exceeds page limit {}", produced, limit)));
    }
    return produced;
}

namespace {

// The parts' inflater's context, one per thread and apart from the whole
// page's: it writes straight into the caller's room (the stable-output
// mode), which the whole page's growing room cannot be.
ZSTD_DCtx* prefix_context() {
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx = [] {
        std::unique_ptr<ZSTD_DCtx, DCtxDeleter> made(ZSTD_createDCtx());
        if (made && ZSTD_isError(ZSTD_DCtx_setParameter(made.get(), ZSTD_d_experimentalParam2, 1))) made.reset();
        return made;
    }();
    return ctx.get();
}

// Body bytes offered to the inflater at a time: a few per block, so that
// it stops within about a block of the bytes asked for.
constexpr std::size_t kPrefixFeed = std::size_t{16} << 10;

}  // namespace

ZstdPageParts::ZstdPageParts(std::span<const uint8_t> body, uint64_t limit, FrameRoom& room) : body_(body) {
    if (prefix_context() == nullptr) return;
    uint64_t stated = 0;
    const bool stated_all = each_stated_frame(body, [&](std::size_t at, std::size_t len, uint64_t size) {
        if (size > limit - stated) return false;
        // Frames of one size, the last no larger: as written, and a damaged
        // size in any header but the last two shows.
        if (!frames_.empty()) {
            const std::size_t first = frames_.front().payload_len;
            if (frames_.back().payload_len != first || size > first) return false;
        }
        frames_.push_back(Frame{at, len, static_cast<std::size_t>(stated), static_cast<std::size_t>(size), 0});
        stated += size;
        return true;
    });
    if (!stated_all || !stated_fits(stated, limit, body.size())) {
        frames_.clear();
        return;
    }
    stated_ = static_cast<std::size_t>(stated);
    out_ = room.at_least(stated_).first(stated_);
    ready_ = true;
}

bool ZstdPageParts::stream(Frame& frame, std::size_t wanted) {
    ZSTD_DCtx* ctx = prefix_context();
    const auto index = static_cast<std::size_t>(&frame - frames_.data());
    if (streaming_ != index) {
        // A frame left part way is inflated again from its start.
        ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
        streaming_ = index;
        offered_ = 0;
        consumed_ = 0;
        frame.produced = 0;
    }
    const std::span<const uint8_t> body = body_.subspan(frame.body_at, frame.body_len);
    uint8_t* const out = out_.data() + frame.payload_at;
    while (frame.produced < wanted) {
        if (consumed_ == offered_) {
            if (offered_ == body.size()) return false;
            offered_ = std::min(body.size(), offered_ + kPrefixFeed);
        }
        // The same room every call, as the stable-output mode checks.
        ZSTD_outBuffer ob{out, frame.payload_len, frame.produced};
        ZSTD_inBuffer in{body.data(), offered_, consumed_};
        const std::size_t pending = ZSTD_decompressStream(ctx, &ob, &in);
        if (ZSTD_isError(pending)) return false;
        if (ob.pos == frame.produced && in.pos == consumed_) return false;
        frame.produced = ob.pos;
        consumed_ = in.pos;
        if (pending == 0 && frame.produced != frame.payload_len) return false;
    }
    return true;
}

bool ZstdPageParts::reach(uint64_t begin, uint64_t end) {
    if (!ready_ || failed_ || begin > end || end > stated_) return false;
    if (begin == end) return true;
    // Every frame but the last holds the first one's size.
    const std::size_t size = frames_.front().payload_len;
    for (auto i = static_cast<std::size_t>(begin / size); i < frames_.size(); ++i) {
        Frame& frame = frames_[i];
        if (frame.payload_at >= end) break;
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(end - frame.payload_at, frame.payload_len));
        if (frame.produced < wanted && !stream(frame, wanted)) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

std::pair<uint64_t, uint64_t> ZstdPageParts::out_around(uint64_t begin, uint64_t end) const {
    // Nothing asked for: no frame to look in (an empty range may sit at the
    // payload's end, past the last frame).
    if (begin == end) return {begin, end};
    const std::size_t size = frames_.front().payload_len;
    auto first = static_cast<std::size_t>(begin / size);
    auto last = static_cast<std::size_t>(end == begin ? first : (end - 1) / size);
    while (first > 0 && frames_[first - 1].produced == frames_[first - 1].payload_len) --first;
    while (last + 1 < frames_.size() && frames_[last].produced == frames_[last].payload_len &&
           frames_[last + 1].produced > 0) {
        ++last;
    }
    return {frames_[first].payload_at, frames_[last].payload_at + frames_[last].produced};
}

Result<void> append_lz4_page(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
    if (payload.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        return fail(Error::invalid_argument(fmt::format("lz4 compress: {} bytes is too large a block", payload.size())));
    }
    const int source = static_cast<int>(payload.size());
    const int bound = LZ4_compressBound(source);
    // Compressed into room never cleared, then copied at its length: the
    // bound is not zeroed for each block.
    const auto room = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bound));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(payload.data()), room.get(), source, bound);
    if (written <= 0 && source > 0) return fail(Error::invalid_argument("lz4 compress: the block did not compress"));
    std::array<uint8_t, 4> size{};
    platform::store_le<uint32_t>(size, 0, static_cast<uint32_t>(payload.size()));
    out.reserve(out.size() + 4 + static_cast<std::size_t>(written));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), room.get(), room.get() + written);
    return {};
}

namespace {

// The declared size of an LZ4 page within `limit`, and its block.
Result<std::pair<uint32_t, std::span<const uint8_t>>> lz4_page_parts(std::span<const uint8_t> body, uint64_t limit) {
    platform::BinaryReader in(body);
    const auto size = in.u32();
    if (!size) return fail(Error::invalid_argument("lz4 page truncated"));
    const uint32_t declared = *size;
    if (declared > limit) {
        return fail(Error::invalid_argument(fmt::format("lz4 declared size {} exceeds page limit {}", declared, limit)));
    }
    const auto block = body.subspan(in.position());
    if (block.empty()) return fail(Error::invalid_argument("lz4 decompress: missing block"));
    if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        declared > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return fail(Error::invalid_argument("lz4 decompress: block too large"));
    }
    return std::pair(declared, block);
}

// The declared size, checked against the room, is all the block may write.
Result<std::size_t> inflate_lz4_block(std::span<const uint8_t> block, uint32_t declared, uint8_t* out) {
    const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out),
                                            static_cast<int>(block.size()), static_cast<int>(declared));
    if (written < 0) {
        return fail(Error::invalid_argument(
            fmt::format("lz4 decompress: malformed block (error at input byte {})", -written - 1)));
    }
    return static_cast<std::size_t>(written);
}

}  // namespace

Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out) {
    auto parts = lz4_page_parts(body, limit);
    if (!parts) return fail(std::move(parts.error()));
    if (out.size() < parts->first) out.resize(parts->first);
    return inflate_lz4_block(parts->second, parts->first, out.data());
}

Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, std::span<uint8_t> out) {
    auto parts = lz4_page_parts(body, out.size());
    if (!parts) return fail(std::move(parts.error()));
    return inflate_lz4_block(parts->second, parts->first, out.data());
}

}  // namespace rerazuder::core
