#include "core/src/wal/segment_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/wal/wal_limits.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

using platform::load_le;

// The first fill reads 8 KiB (a header, or a short segment); each later one
// twice the last, up to 1 MiB, so that reading a long segment front to back
// takes a few hundred reads instead of thousands.
constexpr size_t kFirstFill = 8192;
constexpr size_t kLargestFill = size_t{1} << 20;

bool is_eof(const Error& e) {
    return e.is(ErrorKind::Io) && e.io_error()->kind() == platform::IoErrorKind::UnexpectedEof;
}

}  // namespace

Result<std::span<const uint8_t>> SegmentReader::bytes_at(uint64_t offset, size_t size) {
    if (offset >= buffer_offset_ && offset - buffer_offset_ <= buffer_.size() &&
        size <= buffer_.size() - (offset - buffer_offset_)) {
        return std::span<const uint8_t>(buffer_.data() + (offset - buffer_offset_), size);
    }
    const size_t fill = std::max(next_fill_, kFirstFill);
    if (size > fill) {
        // Larger than any fill: read on its own.
        large_.resize(size);
        if (auto ok = platform::fs::read_exact_at(file_.get(), offset, large_); !ok) {
            return fail(Error::io(std::move(ok.error())));
        }
        return std::span<const uint8_t>(large_);
    }
    // A fill reads as much of the file as there is, and no more than the
    // size found at the open: a read past it would only find the end.
    const uint64_t left = file_size_ > offset ? file_size_ - offset : 0;
    buffer_.resize(std::max<uint64_t>(size, std::min<uint64_t>(fill, left)));
    auto filled = platform::fs::read_at_most_at(file_.get(), offset, buffer_);
    if (!filled) {
        buffer_.clear();
        return fail(Error::io(std::move(filled.error())));
    }
    buffer_.resize(*filled);
    buffer_offset_ = offset;
    next_fill_ = std::min(fill * 2, kLargestFill);
    if (*filled < size) return fail(Error::io(platform::IoError::unexpected_eof()));
    return std::span<const uint8_t>(buffer_.data(), size);
}

Result<void> SegmentReader::read_at(uint64_t offset, std::span<uint8_t> out) {
    auto bytes = bytes_at(offset, out.size());
    if (!bytes) return fail(std::move(bytes.error()));
    std::memcpy(out.data(), bytes->data(), out.size());
    return {};
}

Result<SegmentReader> SegmentReader::open(platform::fs::UniqueFd file, std::string path, FrameCipherPtr cipher,
                                          bool check_number, uint64_t expected_number) {
    auto status = platform::fs::status_of(file.get());
    if (!status) return fail(Error::io(std::move(status.error())));
    return open(CheckedFile{std::move(file), *status}, std::move(path), std::move(cipher), check_number,
                expected_number);
}

Result<SegmentReader> SegmentReader::open(CheckedFile file, std::string path, FrameCipherPtr cipher,
                                          bool check_number, uint64_t expected_number) {
    SegmentReader r;
    r.file_ = std::move(file.fd);
    r.path_ = std::move(path);
    r.file_size_ = file.status.size;
    std::array<uint8_t, kSegmentHeaderSize> h;
    if (auto ok = r.read_at(0, h); !ok) return fail(r.damaged(std::move(ok.error()), 0));
    if (std::memcmp(h.data(), kSegmentMagic.data(), 8) != 0) {
        Error::Magic got;
        std::memcpy(got.data(), h.data(), 8);
        return fail(r.damaged(Error::magic_mismatch("wal", kSegmentMagic, got), 0));
    }
    r.version_ = load_le<uint16_t>(h, 8);
    if (r.version_ != kSegmentVersion) {
        return fail(r.damaged(Error::unsupported_storage_version("wal", r.version_, kSegmentVersion), 8));
    }
    if (h[10] > 1 || h[11] != 0 || h[12] != 0 || h[13] != 0) {
        return fail(r.damaged(Error::corrupt_wal(10, "invalid WAL header flags"), 10));
    }
    r.encrypted_ = h[10] == 1;
    r.base_sequence_ = load_le<uint64_t>(h, 14);
    r.segment_number_ = load_le<uint64_t>(h, 22);
    std::memcpy(r.prev_segment_digest_.data(), h.data() + 30, 32);
    if (check_number && r.segment_number_ != expected_number) {
        const std::string reason = fmt::format("WAL header segment {} does not match filename segment {}",
                                               r.segment_number_, expected_number);
        // The refused number sits at byte 22 of the header.
        return fail(r.damaged(Error::corrupt_wal(0, reason), 22));
    }
    r.header_digest_ = platform::sha256(
        segment_header_bytes(r.encrypted_, r.base_sequence_, r.segment_number_, r.prev_segment_digest_));
    if (r.encrypted_ && !cipher) {
        return fail(Error::decryption(
            "WAL is encrypted but no passphrase or key was provided. Use Table::open_encrypted or "
            "Table::open_with_key."));
    }
    r.cipher_ = std::move(cipher);
    r.position_ = kSegmentHeaderSize;
    r.end_ = r.file_size_;
    return r;
}

Result<std::optional<WalRecord>> SegmentReader::next_frame() {
    const uint64_t start = position_;
    auto frame = read_frame(start);
    if (!frame) return fail(damaged(std::move(frame.error()), start));
    return frame;
}

Result<std::optional<WalRecord>> SegmentReader::read_frame(uint64_t start) {
    if (start == end_) return std::optional<WalRecord>();
    if (start > end_ || end_ - start < 4) return fail(Error::torn_write(start));

    auto len_bytes = bytes_at(start, 4);
    if (!len_bytes) {
        if (is_eof(len_bytes.error())) return fail(Error::torn_write(start));
        return fail(std::move(len_bytes.error()));
    }
    const uint64_t payload_len = load_le<uint32_t>(*len_bytes);
    if (payload_len == 0) return fail(Error::corrupt_wal(start, "zero-length WAL frames are not valid"));
    if (payload_len > kMaxFramePayload) {
        return fail(Error::corrupt_wal(start, fmt::format("WAL frame length {} exceeds limit", payload_len)));
    }
    // The frame must lie within the bytes that belong to the log.
    if (end_ - start < kFrameHeaderSize + payload_len) return fail(Error::torn_write(start));
    // A view of the reader's buffer, valid until the next read.
    auto read_rest = bytes_at(start + 4, 20 + payload_len);
    if (!read_rest) {
        if (is_eof(read_rest.error())) return fail(Error::torn_write(start));
        return fail(std::move(read_rest.error()));
    }
    const std::span<const uint8_t> rest = *read_rest;
    const uint32_t stored_crc = load_le<uint32_t>(rest, 0);
    const std::span<const uint8_t> covered = rest.subspan(4);
    if (platform::crc32c(covered) != stored_crc) return fail(Error::corrupt_wal(start, "crc mismatch"));
    const uint64_t sequence = load_le<uint64_t>(rest, 4);
    const uint64_t txn_id = load_le<uint64_t>(rest, 12);
    std::span<const uint8_t> stored = rest.subspan(20, payload_len);

    std::vector<uint8_t> opened;
    if (encrypted_) {
        if (!cipher_) return fail(Error::decryption("WAL is encrypted but no cipher was provided"));
        if (payload_len <= 15) return fail(Error::corrupt_wal(start, "encrypted frame too short"));
        if (frame_counter_ >= kFrameCounterLimit) {
            return fail(Error::corrupt_wal(start, "WAL frame counter exceeds u32"));
        }
        const auto counter = static_cast<uint32_t>(frame_counter_);
        const FrameAad aad = frame_aad(header_digest_, segment_number_, counter, sequence, txn_id, payload_len);
        auto plain = cipher_->decrypt_aad(frame_nonce(segment_number_, counter), stored, aad);
        if (!plain) {
            return fail(Error::decryption(fmt::format(
                "WAL frame decryption failed \xE2\x80\x94 wrong passphrase or key? ({})", plain.error().text())));
        }
        opened = std::move(*plain);
        stored = opened;
    }
    auto record = decode_wal_record(stored, record_bytes_);
    if (!record) {
        return fail(Error::corrupt_wal(start, fmt::format("WAL record decode failed: {}", record.error().message)));
    }
    if (record->sequence != sequence || record->txn_id != txn_id) {
        return fail(Error::corrupt_wal(start, "WAL outer and authenticated record identity differ"));
    }
    frame_counter_ += 1;
    position_ = start + kFrameHeaderSize + payload_len;
    return std::optional<WalRecord>(std::move(*record));
}

Result<SegmentReader> open_segment_reader(const DurableDir& log_dir, uint64_t segment_number,
                                          const FrameCipherPtr& cipher) {
    const std::string name = segment_file_name(segment_number);
    auto file = open_checked_durable_file_for_read(log_dir, name);
    if (!file) return fail(Error::io(std::move(file.error())));
    return SegmentReader::open(std::move(*file), join_path(log_dir.path, name), cipher, true, segment_number);
}

Result<SegmentReader> open_segment_reader(const DurableDir& log_dir, uint64_t segment_number,
                                          OptionalKey key) {
    FrameCipherPtr cipher;
    if (key) {
        auto made = new_frame_cipher(*key);
        if (!made) return fail(std::move(made.error()));
        cipher = std::move(*made);
    }
    return open_segment_reader(log_dir, segment_number, cipher);
}

}  // namespace rerazuder::core
