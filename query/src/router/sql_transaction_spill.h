#pragma once

// The spill file of one staging: a temporary file the system deletes when
// its last holder closes it, holding one AES-256-GCM frame per staged
// operation, from offset 0, nothing between frames:
//
//   u32 LE  N = plaintext length + 16
//   4 bytes nonce prefix (random, the same in every frame of this spill)
//   u64 BE  counter (the nonce's second part; strictly rising)
//   N bytes ciphertext, then the 16-byte tag
//
// The associated data, never stored, binds a frame to its place: a fixed
// 30-byte label, the frame index (u64 BE), N (u32 BE) and the counter (u64
// BE). The key is drawn when the spill is made and exists only in the
// cipher's contexts; nothing of one spill is reused by another. Frames are
// written and read at tracked offsets (pwrite/pread), so no reader moves a
// position the writer relies on.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/include/security/aes_gcm.h"
#include "core/include/security/user_entry.h"
#include "platform/include/files.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

inline constexpr std::uint64_t kSpillFrameLengthLimit = 67'108'880;  // 64 MiB plaintext + tag
inline constexpr std::size_t kSpillFrameHeaderSize = 16;
inline constexpr std::size_t kSpillAssociatedDataSize = 50;
inline constexpr std::size_t kSpillNoncePrefixSize = 4;

using SpillNoncePrefix = std::array<std::uint8_t, kSpillNoncePrefixSize>;

std::array<std::uint8_t, kSpillAssociatedDataSize> build_spill_associated_data(std::uint64_t frame_index,
                                                                               std::uint32_t sealed_length,
                                                                               std::uint64_t counter);

class SqlTransactionSpill {
public:
    // A new empty spill with its own key and nonce prefix. A failed random
    // source fails with its description as an InvalidQueryState text; a
    // failed file, with the engine's I/O error.
    [[nodiscard]] static QueryResult<std::shared_ptr<SqlTransactionSpill>> create();

    // Appends one frame of `plaintext`: its offset. On a failure the frame is
    // not counted and the counter it took is not given back.
    [[nodiscard]] QueryResult<std::uint64_t> write_frame(std::span<const std::uint8_t> plaintext);
    // Cuts the file at `offset`, the end of its first `frames` frames. The
    // next counter stays: later frames rise above every counter used.
    [[nodiscard]] QueryResult<void> cut_back(std::uint64_t offset, std::uint64_t frames);

    std::uint64_t end_offset() const { return end_offset_; }
    std::uint64_t frame_count() const { return frame_count_; }
    // The open file, for its readers (and for tests that damage it).
    int file() const { return file_.get(); }

private:
    friend class SpillFrameReader;
    SqlTransactionSpill(platform::fs::UniqueFd file, core::AesGcm cipher, SpillNoncePrefix prefix)
        : file_(std::move(file)), cipher_(std::move(cipher)), prefix_(prefix) {}

    platform::fs::UniqueFd file_;
    core::AesGcm cipher_;
    SpillNoncePrefix prefix_;
    std::uint64_t next_counter_ = 0;
    std::uint64_t frame_count_ = 0;
    std::uint64_t end_offset_ = 0;
};

// Reads frames in order from one offset through an 8 KiB buffer, checking
// each before it opens it: the length against the limit, the nonce prefix,
// the counter above the previous frame's, then the tag. It holds its spill,
// so the file outlives the staging while it reads.
class SpillFrameReader {
public:
    // Reading starts at `offset`, the start of frame `frame_index`.
    SpillFrameReader(std::shared_ptr<const SqlTransactionSpill> spill, std::uint64_t offset,
                     std::uint64_t frame_index);

    // The next frame's plaintext.
    [[nodiscard]] QueryResult<std::vector<std::uint8_t>> next_frame();
    // Where the next frame starts.
    std::uint64_t offset() const { return offset_; }

private:
    [[nodiscard]] QueryResult<void> read_exact(std::span<std::uint8_t> out);

    std::shared_ptr<const SqlTransactionSpill> spill_;
    std::uint64_t offset_;  // of the next byte handed out
    std::uint64_t frame_index_;
    std::optional<std::uint64_t> last_counter_;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffered_at_ = 0;  // first unread byte of `buffer_`
};

}  // namespace rerazuder::query
