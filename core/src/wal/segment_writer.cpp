#include "core/src/wal/segment_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/src/durable_file/data_flush.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/durable_file/writing.h"
#include "core/src/durable_file/written_zeros.h"
#include "core/src/wal/wal_limits.h"
#include "core/src/wal/wal_record_pieces.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

using platform::IoError;
using platform::IoErrorKind;

Error sequence_exhausted() { return Error::full("WAL sequence namespace exhausted"); }

// The zeros kept ahead of the frames: more are written once less than the
// low mark is left, a chunk at a time (one flush with a length change per
// chunk instead of one per commit).
constexpr uint64_t kTailLowMark = 32'768;
constexpr uint64_t kTailChunk = 262'144;

// Writes a large piece a slice at a time, the disk started on each slice as
// the next is copied (when the file is flushed at all), so that the sync
// that follows waits for less. Starting writeback is a hint; the sync still
// reports every failure.
tl::expected<void, IoError> write_large(int fd, bool sync_files, std::span<const uint8_t> bytes) {
    constexpr std::size_t kSlice = 8 << 20;
    while (!bytes.empty()) {
        const std::span<const uint8_t> slice = bytes.first(std::min(bytes.size(), kSlice));
        if (auto ok = platform::fs::write_all(fd, slice); !ok) return ok;
        bytes = bytes.subspan(slice.size());
        if (sync_files && !bytes.empty()) (void)platform::fs::start_writeback(fd);
    }
    return {};
}

// Once a transaction's frames come to kSyncThreshold bytes not yet synced,
// each fill of the buffer written out is started on its way to the disk,
// without waiting: the commit point's sync then finds most of them there.
// Only a hint, like write_large's.
void start_writeback_past(int fd, bool sync_files, uint64_t bytes_since_sync) {
    if (sync_files && bytes_since_sync >= SegmentWriter::kSyncThreshold) (void)platform::fs::start_writeback(fd);
}

}  // namespace

SegmentWriter SegmentWriter::before_header(platform::fs::UniqueFd file, std::string path, uint64_t base_sequence,
                                           FrameCipherPtr cipher, uint64_t segment_number,
                                           const Digest32& prev_segment_digest, bool sync_files,
                                           const SegmentHeaderBytes& header) {
    SegmentWriter w;
    w.buffer_.reserve(kBufferSize);
    w.file_ = std::move(file);
    w.path_ = std::move(path);
    w.next_sequence_ = base_sequence + 1;
    w.cipher_ = std::move(cipher);
    w.segment_number_ = segment_number;
    w.prev_segment_digest_ = prev_segment_digest;
    w.sync_files_ = sync_files;
    w.header_digest_ = platform::sha256(header);
    return w;
}

Result<SegmentWriter> SegmentWriter::create(platform::fs::UniqueFd file, std::string path,
                                            uint64_t base_sequence, FrameCipherPtr cipher,
                                            uint64_t segment_number,
                                            const Digest32& prev_segment_digest, bool sync_files) {
    if (base_sequence == UINT64_MAX) return fail(sequence_exhausted());
    const SegmentHeaderBytes header =
        segment_header_bytes(cipher != nullptr, base_sequence, segment_number, prev_segment_digest);
    SegmentWriter w = before_header(std::move(file), std::move(path), base_sequence, std::move(cipher),
                                    segment_number, prev_segment_digest, sync_files, header);
    if (auto ok = w.append(header); !ok) return fail(std::move(ok.error()));
    // The header alone names nothing: under a creation's deferral of files
    // it is flushed in the round before the first head names the segment.
    Result<void> synced = w.flush();
    if (synced && w.sync_files_) {
        if (auto ok = flush_file_data(w.file_.get()); !ok) synced = w.stop(std::move(ok.error()));
    }
    if (!synced) {
        w.close();
        return fail(std::move(synced.error()));
    }
    w.bytes_since_sync_ = 0;
    return w;
}

Result<SegmentWriter> SegmentWriter::resume(platform::fs::UniqueFd file, std::string path,
                                            uint64_t base_sequence, uint64_t segment_number,
                                            const Digest32& prev_segment_digest, platform::fs::UniqueFd read_back) {
    if (base_sequence == UINT64_MAX) return fail(sequence_exhausted());
    const SegmentHeaderBytes header = segment_header_bytes(false, base_sequence, segment_number, prev_segment_digest);
    SegmentHeaderBytes found{};
    auto read = platform::fs::read_exact(file.get(), found);
    if (read && found == header) {
        SegmentWriter w = before_header(std::move(file), std::move(path), base_sequence, FrameCipherPtr(),
                                        segment_number, prev_segment_digest, true, header);
        w.digest_.update(header);
        w.read_back_ = std::move(read_back);
        return w;
    }
    if (auto rewound = platform::fs::seek_to_start(file.get()); !rewound) return fail(Error::io(std::move(rewound.error())));
    auto created = create(std::move(file), std::move(path), base_sequence, FrameCipherPtr(), segment_number,
                          prev_segment_digest);
    if (created) created->read_back_ = std::move(read_back);
    return created;
}

Result<SegmentWriter> SegmentWriter::create_in_dir(const DurableDir& log_dir, uint64_t segment_number,
                                                   uint64_t base_sequence, FrameCipherPtr cipher,
                                                   const Digest32& prev_segment_digest) {
    const std::string name = segment_file_name(segment_number);
    return create_named(log_dir, name, join_path(log_dir.path, name), segment_number, base_sequence,
                        std::move(cipher), prev_segment_digest);
}

Result<SegmentWriter> SegmentWriter::create_named(const DurableDir& log_dir, const std::string& name,
                                                  std::string shown_path, uint64_t segment_number,
                                                  uint64_t base_sequence, FrameCipherPtr cipher,
                                                  const Digest32& prev_segment_digest) {
    if (base_sequence == UINT64_MAX) return fail(sequence_exhausted());
    auto file = create_durable_file(log_dir, name);
    if (!file) return fail(Error::io(std::move(file.error())));
    // Only a saving: without it the writer hashes large pieces from memory.
    auto read_back = open_durable_file_for_read(log_dir, name);
    auto writer = create(std::move(*file), std::move(shown_path), base_sequence, std::move(cipher), segment_number,
                         prev_segment_digest, log_dir.sync);
    if (writer && read_back) writer->read_back_ = std::move(*read_back);
    Result<void> synced = writer ? Result<void>() : fail(writer.error());
    if (synced && log_dir.sync) {
        if (auto ok = sync_durable_path(log_dir, name); !ok) synced = fail(Error::io(std::move(ok.error())));
    }
    if (!synced) {
        // A partial segment would block every later open; take it away again.
        if (writer) writer->close();
        (void)remove_durable_file(log_dir, name);
        return fail(std::move(synced.error()));
    }
    return writer;
}

SegmentWriter::~SegmentWriter() { close(); }

Result<void> SegmentWriter::refuse_if_stopped() const {
    if (!stopped_) return {};
    return fail(Error::io(IoError::with_kind(
        IoErrorKind::Other, "wal writer stopped after an earlier write failure; reopen the database")));
}

Result<void> SegmentWriter::stop(IoError error) {
    stopped_ = true;
    return fail(Error::io(std::move(error)));
}

Result<void> SegmentWriter::write_buffer() {
    if (buffer_.empty()) return {};
    auto ok = platform::fs::write_all(file_.get(), buffer_);
    buffer_.clear();
    if (!ok) return stop(std::move(ok.error()));
    return {};
}

Result<void> SegmentWriter::append(std::span<const uint8_t> bytes) {
    if (bytes.size() > kBufferSize) {
        if (auto ok = write_buffer(); !ok) {
            digest_.update(bytes);
            return ok;
        }
        start_writeback_past(file_.get(), sync_files_, bytes_since_sync_);
        // A large piece (a bulk load's rows) is hashed here while another
        // thread writes it, a slice at a time; what is left once the write
        // ends is read back from the file by the digest's own thread, so
        // that the next frame, and the sync, go on meanwhile. A piece after
        // another large one since the last sync is read back whole: its
        // hash would wait here for the one before. The buffer is empty, so
        // the file's position is the length hashed so far.
        const uint64_t offset = digest_.length();
        const bool hashed_while_written = !read_back_.valid() || bytes_since_sync_ < kBufferSize;
        constexpr size_t kSlice = size_t{1} << 20;
        std::atomic<bool> done{false};
        tl::expected<void, IoError> written;
        std::optional<std::thread> writer;
        try {
            writer.emplace([&] {
                written = write_large(file_.get(), sync_files_, bytes);
                done.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the piece is written here, then hashed.
        }
        size_t hashed = 0;
        if (writer) {
            while (hashed_while_written && hashed < bytes.size() && !done.load(std::memory_order_acquire)) {
                const size_t n = std::min(kSlice, bytes.size() - hashed);
                digest_.update(bytes.subspan(hashed, n));
                hashed += n;
            }
            writer->join();
        } else {
            written = write_large(file_.get(), sync_files_, bytes);
        }
        const std::span<const uint8_t> rest = bytes.subspan(hashed);
        if (!written || !read_back_.valid()) {
            digest_.update(rest);
            if (!written) return stop(std::move(written.error()));
            return {};
        }
        if (!rest.empty()) digest_.update_written(rest, read_back_.get(), offset + hashed);
        return {};
    }
    digest_.update(bytes);
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (auto ok = write_buffer(); !ok) return ok;
        start_writeback_past(file_.get(), sync_files_, bytes_since_sync_);
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

namespace {

Result<uint64_t> frame_payload_len(const WalRecord& record, bool sealed) {
    const uint64_t payload_len = wal_record_encoded_len(record) + (sealed ? kFrameTagSize : 0);
    // Readers refuse larger frames at recovery; refusing here keeps every
    // acknowledged record readable.
    if (payload_len > kMaxFramePayload) {
        return fail(Error::invalid_argument(fmt::format("wal payload too large: {} bytes", payload_len)));
    }
    return payload_len;
}

}  // namespace

Result<uint64_t> SegmentWriter::checked_payload_len(const WalRecord& record) const {
    return frame_payload_len(record, cipher_ != nullptr);
}

Result<void> SegmentWriter::check_frame_fits(uint64_t txn_id, Op& op) const {
    return check_frame_fits(next_sequence_, cipher_ != nullptr, txn_id, op);
}

Result<void> SegmentWriter::check_frame_fits(uint64_t next_sequence, bool sealed, uint64_t txn_id, Op& op) {
    WalRecord record{next_sequence, txn_id, std::move(op)};
    auto checked = frame_payload_len(record, sealed);
    op = std::move(record.op);
    if (!checked) return fail(std::move(checked.error()));
    return {};
}

Result<uint64_t> SegmentWriter::write_frame(uint64_t txn_id, Op op) {
    if (auto ok = refuse_if_stopped(); !ok) return fail(std::move(ok.error()));
    if (next_sequence_ == UINT64_MAX) return fail(sequence_exhausted());
    WalRecord record{next_sequence_, txn_id, std::move(op)};
    auto checked_len = checked_payload_len(record);
    if (!checked_len) return fail(std::move(checked_len.error()));
    const uint64_t payload_len = *checked_len;
    // A plain frame's payload is written in its two pieces, the rows from
    // where the record holds them; a sealed one is the cipher's output.
    WalRecordPieces payload;
    if (cipher_) {
        if (frame_counter_ >= kFrameCounterLimit) {
            return fail(Error::full("wal segment frame counter exhausted (2^32); rotate the segment"));
        }
        const auto counter = static_cast<uint32_t>(frame_counter_);
        const FrameAad aad =
            frame_aad(header_digest_, segment_number_, counter, record.sequence, txn_id, payload_len);
        auto sealed =
            cipher_->encrypt_aad(frame_nonce(segment_number_, counter), encode_wal_record(record), aad);
        if (!sealed) return fail(std::move(sealed.error()));
        frame_counter_ += 1;
        payload.head = std::move(*sealed);
    } else {
        payload = encode_wal_record_pieces(record, payload_len);
    }
    std::array<uint8_t, kFrameHeaderSize> header{};
    // Within kMaxFramePayload, checked above.
    platform::store_le<uint32_t>(header, 0, static_cast<uint32_t>(payload.size()));
    platform::store_le<uint64_t>(header, 8, record.sequence);
    platform::store_le<uint64_t>(header, 16, txn_id);
    uint32_t crc = platform::crc32c(std::span<const uint8_t>(header).subspan(8, 16));
    crc = platform::crc32c_extend(crc, payload.head);
    crc = platform::crc32c_extend(crc, payload.tail);
    platform::store_le<uint32_t>(header, 4, crc);
    if (auto ok = append(header); !ok) return fail(std::move(ok.error()));
    if (auto ok = append(payload.head); !ok) return fail(std::move(ok.error()));
    if (auto ok = append(payload.tail); !ok) return fail(std::move(ok.error()));
    frames_ += 1;
    // No sync here: no frame is committed before its transaction's marker,
    // and the commit point's sync covers every frame before it. A large
    // transaction's frames are started on their way to the disk as they go
    // out (start_writeback_past), so that the one sync waits for little,
    // and the log's lock is not held across a wait for the disk.
    bytes_since_sync_ += payload.size() + kFrameHeaderSize;
    next_sequence_ += 1;
    return record.sequence;
}

Result<void> SegmentWriter::flush() {
    if (auto ok = refuse_if_stopped(); !ok) return ok;
    return write_buffer();
}

Result<void> SegmentWriter::start_sync() {
    if (auto ok = flush(); !ok) return ok;
    if (sync_files_) {
        if (auto ok = platform::fs::start_writeback(file_.get()); !ok) return stop(std::move(ok.error()));
    }
    return {};
}

Result<void> SegmentWriter::sync() {
    if (auto ok = flush(); !ok) return ok;
    // The segment's times are never read; its length is, and is flushed.
    if (sync_files_) {
        if (auto ok = platform::fs::sync_data_fd(file_.get()); !ok) return stop(std::move(ok.error()));
    }
    bytes_since_sync_ = 0;
    return {};
}

Result<void> SegmentWriter::reserve_tail() {
    if (auto ok = refuse_if_stopped(); !ok) return ok;
    // A segment no frame was written to has no commit to make cheap: the
    // sync of an open that appended nothing (its close) reserves nothing,
    // and the first frame's sync reserves as before.
    if (frames_ == 0) return {};
    // Also without flushes (a root without durability), so that every log
    // has the same shape on disk, whatever its root.
    const uint64_t end = length();
    if (file_end_ >= end + kTailLowMark) return {};
    const uint64_t from = std::max(file_end_, end);
    const uint64_t to = end + kTailChunk;
    // Only a saving: a failure (a full disk) leaves the frames as they are,
    // and the next frame write meets the same fault and stops the writer.
    // Zeros may then lie anywhere up to `to`, which seal() and close() cut.
    (void)write_zeros_at(file_.get(), from, to - from);
    file_end_ = to;
    return {};
}

Result<void> SegmentWriter::seal() {
    if (auto ok = flush(); !ok) return ok;
    if (file_end_ > length()) {
        if (auto cut = platform::fs::set_file_length(file_.get(), length()); !cut) return stop(std::move(cut.error()));
        file_end_ = length();
    }
    if (sync_files_) {
        if (auto ok = platform::fs::sync_fd(file_.get()); !ok) return stop(std::move(ok.error()));
    }
    bytes_since_sync_ = 0;
    return {};
}

void SegmentWriter::close() {
    if (!file_.valid()) return;
    if (!stopped_) {
        // A segment left behind is its frames alone, as before the zeros:
        // what the next open finds, when nothing crashed, is exactly that.
        if (write_buffer() && file_end_ > length()) (void)platform::fs::set_file_length(file_.get(), length());
    }
    // A piece still being read back needs the file open.
    digest_.settle();
    read_back_.reset();
    file_.reset();
    cipher_.reset();
}

void SegmentWriter::close_unflushed() {
    buffer_.clear();
    close();
}

}  // namespace rerazuder::core
