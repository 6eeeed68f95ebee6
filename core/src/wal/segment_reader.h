#pragma once

// Reads one segment file from the front, one frame at a time, up to its end
// or a shorter durable length. Nothing read is trusted: every length is
// bounded, every frame is checked (CRC, sealing, record identity).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// The log key, or nothing for a database without encryption.
using OptionalKey = std::optional<KeyView>;

class SegmentReader {
public:
    // Reads and checks the header. `check_number`: the header's segment number
    // must equal `expected_number`. `path` is the file as errors name it: a
    // refused header or frame names it with the byte offset of the refusal.
    static Result<SegmentReader> open(platform::fs::UniqueFd file, std::string path, FrameCipherPtr cipher,
                                      bool check_number, uint64_t expected_number);
    // The same for a file whose open already took its status: sized by it.
    static Result<SegmentReader> open(CheckedFile file, std::string path, FrameCipherPtr cipher,
                                      bool check_number, uint64_t expected_number);

    // The next record; nothing at the exact end. A refused frame leaves the
    // position at its start, which the error names as its offset.
    Result<std::optional<WalRecord>> next_frame();

    const std::string& path() const { return path_; }

    uint64_t position() const { return position_; }
    uint64_t end() const { return end_; }
    void set_end(uint64_t end) { end_ = end; }
    // Frames starting at `offset` or later lie past the durable head's
    // length: the first of them that fails a check marks where the writer
    // stopped, not damage (read_frames).
    void set_unpublished_from(uint64_t offset) { unpublished_from_ = offset; }
    // What the records read keep of their byte strings (decode_wal_record);
    // every frame is checked the same either way.
    void set_record_bytes(RecordBytes bytes) { record_bytes_ = bytes; }
    std::optional<uint64_t> unpublished_from() const { return unpublished_from_; }
    uint64_t file_size() const { return file_size_; }
    uint64_t segment_number() const { return segment_number_; }
    uint64_t base_sequence() const { return base_sequence_; }
    uint64_t frame_counter() const { return frame_counter_; }
    bool encrypted() const { return encrypted_; }
    uint16_t version() const { return version_; }
    const Digest32& prev_segment_digest() const { return prev_segment_digest_; }
    const Digest32& header_digest() const { return header_digest_; }
    // The file, for whatever reads it next once this reader is done; every
    // read here is at an offset, so the file's position is where it was.
    platform::fs::UniqueFd take_file() && { return std::move(file_); }

private:
    SegmentReader() = default;

    // `size` bytes from `offset`, viewed in the buffer (refilled from
    // `offset` when they are not all in it) or, when larger than a fill, read
    // on their own; the view lasts until the next read.
    Result<std::span<const uint8_t>> bytes_at(uint64_t offset, size_t size);
    Result<void> read_at(uint64_t offset, std::span<uint8_t> out);
    Result<std::optional<WalRecord>> read_frame(uint64_t start);
    // `error`, naming this segment's file at `offset`.
    Error damaged(Error error, uint64_t offset) const { return std::move(error).in_file({path_, offset}); }

    platform::fs::UniqueFd file_;
    std::string path_;
    Digest32 prev_segment_digest_{};
    Digest32 header_digest_{};
    FrameCipherPtr cipher_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    uint64_t file_size_ = 0;
    uint64_t segment_number_ = 0;
    uint64_t base_sequence_ = 0;
    uint64_t frame_counter_ = 0;
    std::optional<uint64_t> unpublished_from_;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_offset_ = 0;
    size_t next_fill_ = 0;
    // A frame larger than a fill.
    std::vector<uint8_t> large_;
    uint16_t version_ = 0;
    RecordBytes record_bytes_ = RecordBytes::Kept;
    bool encrypted_ = false;
};

// Opens the segment's file in the log directory with the header's number
// checked against the name; the cipher is built from the key when given.
Result<SegmentReader> open_segment_reader(const DurableDir& log_dir, uint64_t segment_number,
                                          OptionalKey key);
Result<SegmentReader> open_segment_reader(const DurableDir& log_dir, uint64_t segment_number,
                                          const FrameCipherPtr& cipher);

}  // namespace rerazuder::core
