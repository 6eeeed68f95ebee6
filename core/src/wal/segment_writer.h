#pragma once

// Appends frames to one segment file through a 1 MiB buffer. After any
// failure of a write, flush or fsync the writer stops: every later call fails,
// so no frame can follow one whose bytes may be half written and no sequence
// or frame counter can be reused.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/wal/running_digest.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/files.h"

namespace rerazuder::core {

class SegmentWriter {
public:
    static constexpr size_t kBufferSize = 1'048'576;
    static constexpr uint64_t kSyncThreshold = 65'536;  // unsynced bytes past which writeback starts

    // Takes an empty file open for writing; writes the header and forces it to
    // disk (skipped when `sync_files` is off: a root without durability).
    static Result<SegmentWriter> create(platform::fs::UniqueFd file, std::string path,
                                        uint64_t base_sequence, FrameCipherPtr cipher,
                                        uint64_t segment_number, const Digest32& prev_segment_digest,
                                        bool sync_files = true);
    // Takes up a plain segment's file that holds its header alone and was
    // forced to disk when it was made: the file is left as it stands when
    // its bytes are the header create() would write, else written as
    // create() writes it. The position is past the header either way.
    // `read_back`, when open, reads the same file (see read_back_).
    static Result<SegmentWriter> resume(platform::fs::UniqueFd file, std::string path, uint64_t base_sequence,
                                        uint64_t segment_number, const Digest32& prev_segment_digest,
                                        platform::fs::UniqueFd read_back = {});
    // Creates the segment's file new in the log directory, then flushes the
    // directory when the root is durable. A failure removes the new file.
    static Result<SegmentWriter> create_in_dir(const DurableDir& log_dir, uint64_t segment_number,
                                               uint64_t base_sequence, FrameCipherPtr cipher,
                                               const Digest32& prev_segment_digest);

    SegmentWriter(SegmentWriter&&) noexcept = default;
    SegmentWriter& operator=(SegmentWriter&&) noexcept = default;
    ~SegmentWriter();

    // Builds the record, seals it when there is a cipher and appends the frame;
    // returns the sequence assigned. A payload over the readers' 64 MiB limit
    // is refused before anything is assigned.
    Result<uint64_t> write_frame(uint64_t txn_id, Op op);
    // The payload length of the record's frame; InvalidArgument "wal payload
    // too large: {} bytes" when it would be over the readers' limit.
    Result<uint64_t> checked_payload_len(const WalRecord& record) const;
    // The same for `op` before it is written (it is handed back unchanged).
    Result<void> check_frame_fits(uint64_t txn_id, Op& op) const;
    // The same for a segment not yet made, whose first frame takes
    // `next_sequence`, sealed or not.
    static Result<void> check_frame_fits(uint64_t next_sequence, bool sealed, uint64_t txn_id, Op& op);

    // Writes the buffer to the file.
    Result<void> flush();
    // Writes the buffer out and starts forcing the file to disk without
    // waiting, so that the sync() which must follow overlaps with the flushes
    // of other files started meanwhile.
    Result<void> start_sync();
    // Flushes, forces the file's content and length to disk and resets
    // bytes_since_sync.
    Result<void> sync();
    // Writes zeros past the frames when little room is left there, so that
    // the small commits which follow overwrite bytes the file already holds
    // and their flushes carry no change of its length. Nothing reads past
    // the head's durable length of the active segment and the open cuts the
    // file back to it; seal() cuts the zeros before the segment is closed.
    // Called before start_sync(), whose flush then takes the zeros along.
    Result<void> reserve_tail();
    // Flushes, cuts the reserved zeros away and forces content and length to
    // disk: the file is then exactly its frames, as a closed segment's is.
    Result<void> seal();
    // Flushes (ignoring a failure), cuts the reserved zeros away and closes
    // without forcing to disk.
    void close();
    // The same without writing the buffered frames: no sync wrote them, so
    // they were never committed, and a log whose frames past its head count
    // must not find them in the file.
    void close_unflushed();

    uint64_t next_sequence() const { return next_sequence_; }
    // Test and open-path hook: the sequence the next frame gets.
    void set_next_sequence(uint64_t next) { next_sequence_ = next; }
    uint64_t segment_number() const { return segment_number_; }
    uint64_t frame_counter() const { return frame_counter_; }
    uint64_t bytes_since_sync() const { return bytes_since_sync_; }
    const Digest32& header_digest() const { return header_digest_; }
    const Digest32& prev_segment_digest() const { return prev_segment_digest_; }
    const std::string& path() const { return path_; }
    // Frames written to this segment, and its length including the buffer.
    uint64_t frames() const { return frames_; }
    uint64_t length() const { return digest_.length(); }
    // SHA-256 of the segment's bytes so far, buffered ones included, once a
    // large piece still being hashed is done; an error when one could not
    // be read back from the file.
    Result<Digest32> digest() const { return digest_.current(); }
    bool stopped() const { return stopped_; }

private:
    SegmentWriter() = default;

    // A writer of `file` at its start, about to append `header`.
    static SegmentWriter before_header(platform::fs::UniqueFd file, std::string path, uint64_t base_sequence,
                                       FrameCipherPtr cipher, uint64_t segment_number,
                                       const Digest32& prev_segment_digest, bool sync_files,
                                       const SegmentHeaderBytes& header);
    // create_in_dir for a file `name` in `log_dir`, which errors and path()
    // call `shown_path`.
    static Result<SegmentWriter> create_named(const DurableDir& log_dir, const std::string& name,
                                              std::string shown_path, uint64_t segment_number,
                                              uint64_t base_sequence, FrameCipherPtr cipher,
                                              const Digest32& prev_segment_digest);

    Result<void> append(std::span<const uint8_t> bytes);
    Result<void> write_buffer();
    Result<void> stop(platform::IoError error);
    Result<void> refuse_if_stopped() const;

    // Before the files: a move over this writer waits for the digest's
    // reads of the old file before that file is closed.
    RunningDigest digest_;
    // The segment's file opened for reading, from which the digest reads
    // back a large piece once written; without it (a writer made from a
    // bare descriptor) such a piece is hashed from memory.
    platform::fs::UniqueFd read_back_;
    std::vector<uint8_t> buffer_;
    platform::fs::UniqueFd file_;
    std::string path_;
    uint64_t next_sequence_ = 0;
    uint64_t bytes_since_sync_ = 0;
    FrameCipherPtr cipher_;
    uint64_t segment_number_ = 0;
    uint64_t frame_counter_ = 0;
    Digest32 prev_segment_digest_{};
    Digest32 header_digest_{};
    // Where the file ends: length(), or beyond it once reserve_tail() wrote
    // zeros there (once the buffer is written out).
    uint64_t file_end_ = 0;
    uint64_t frames_ = 0;
    bool sync_files_ = true;
    bool stopped_ = false;
};

}  // namespace rerazuder::core
