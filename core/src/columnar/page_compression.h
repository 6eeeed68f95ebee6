#pragma once

// Compressed page bodies and the page limit: the most bytes a page's payload
// may decompress to, worked out from the column type and row count, so that
// a damaged size can never make a reader allocate or inflate without bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/type_id.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxPagePayload = 67108864;  // 64 MiB

// Saturating; `algo` is the algo byte with its byte-order bit cleared.
uint64_t page_limit(const TypeId& type, uint64_t rows, uint8_t algo);

// One zstd frame at level 1. Failure: InvalidArgument "zstd compress: {}".
Result<std::vector<uint8_t>> compress_zstd_page(std::span<const uint8_t> payload);
// The same frame appended to `out` (left as it was on failure).
Result<void> append_zstd_frame(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
// The most bytes the frame of a payload of `payload_len` bytes takes.
std::size_t zstd_frame_bound(std::size_t payload_len);
// Where a frame's bytes start in the payload it is a part of. A frame that
// starts past the payload's start is made another way (see the source), as
// a frame of the fast strategy starting among a page's slots compresses
// them far worse than the page's one frame did; any frame reads alike.
enum class ZstdFrameStart : uint8_t { PayloadStart, WithinPayload };
// A payload written as frames of this many bytes each (the last no longer)
// is inflated in part by the frames holding the bytes a reader asks for.
inline constexpr std::size_t kZstdFrameBytes = std::size_t{32} << 10;
// The same frame written from the start of `out`, which holds at least
// zstd_frame_bound(payload.size()) bytes: a buffer reused frame after frame
// is not cleared for each. Returns the frame's length.
Result<std::size_t> write_zstd_frame(std::span<const uint8_t> payload, std::span<uint8_t> out,
                                     ZstdFrameStart start = ZstdFrameStart::PayloadStart);
// Both inflaters write the payload from the start of `out` and return its
// length; `out` is only ever lengthened, never cleared, so a buffer reused
// page after page costs no zeroing of bytes the inflater writes anyway. The
// bytes past the returned length are not the page's.
// Never produces more than limit + 1 bytes, nor lengthens `out` past them.
Result<std::size_t> decompress_zstd_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out);
// Room for bytes written in order, not cleared when it is made: a frame is
// written only up to its length, far short of its bound for most pages, and
// a payload inflated in part only up to the bytes a reader asks for; the
// room past them is never touched (nor made resident). Grown, it holds
// nothing of what it held.
struct FrameRoom {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t size = 0;

    std::span<uint8_t> at_least(std::size_t n) {
        if (size < n) {
            bytes.reset();
            bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
            size = n;
        }
        return {bytes.get(), size};
    }
};

// Parts of a zstd page body's payload, inflated only as a reader asks for
// them: the frames are found by their headers, each stating its size, and a
// reader of some rows inflates only the frames holding their bytes (of a
// body of one frame, its bytes up to theirs, as a payload comes out in
// order). Only for a body whose every frame states its size, of one size
// but the last (no larger), the sizes' sum within `limit` and within
// kMaxStatedGrowth times the body (ready() is false otherwise): `room` is
// made to hold that whole sum at once, uncleared, and each frame comes out
// straight into its place in it. A frame's stated size is trusted only to
// place the frames after it; one inflated must hold just what it states.
// Any fault (a damaged or short frame, one that states another size than it
// holds) reads as bytes not reached: the caller then inflates the page
// whole, which reports it. One at a time on a thread.
class ZstdPageParts {
public:
    ZstdPageParts(std::span<const uint8_t> body, uint64_t limit, FrameRoom& room);
    ZstdPageParts(const ZstdPageParts&) = delete;
    ZstdPageParts& operator=(const ZstdPageParts&) = delete;

    bool ready() const { return ready_; }
    // Inflates until the payload's bytes [begin, end) are out; false when
    // they cannot be (see above).
    bool reach(uint64_t begin, uint64_t end);
    // After reach(begin, end): the bytes out around them, from where the
    // run of bytes out that holds them starts to where it ends.
    std::pair<uint64_t, uint64_t> out_around(uint64_t begin, uint64_t end) const;
    // The payload's size, as the frames state it.
    std::size_t stated() const { return stated_; }
    // The payload, laid out whole: only the bytes reached are the page's.
    std::span<const uint8_t> payload() const { return out_; }

private:
    struct Frame {
        std::size_t body_at = 0;
        std::size_t body_len = 0;
        std::size_t payload_at = 0;
        std::size_t payload_len = 0;
        std::size_t produced = 0;  // of its payload, out so far
    };
    bool stream(Frame& frame, std::size_t wanted);

    std::span<const uint8_t> body_;
    std::span<uint8_t> out_;
    std::vector<Frame> frames_;
    std::size_t stated_ = 0;
    std::size_t streaming_ = SIZE_MAX;  // the frame the inflater is in
    std::size_t offered_ = 0;           // of its body, offered to the inflater
    std::size_t consumed_ = 0;          // of those, taken in
    bool ready_ = false;
    bool failed_ = false;
};

// A payload of at most 2 GiB as decompress_lz4_page reads it, appended to
// `out`: its u32 little-endian size, then one LZ4 block at the default
// (fastest) acceleration. InvalidArgument "lz4 compress: {}" beyond that size.
Result<void> append_lz4_page(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
// The u32 little-endian size, then one LZ4 block; the size is checked against
// the limit before anything is allocated.
Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out);
// The same into room the caller holds: a declared size beyond `out` is
// refused as beyond the limit.
Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, std::span<uint8_t> out);

}  // namespace rerazuder::core
