/*
 * Encodes, checks, reads and replaces the log's durable head, a 104-byte record, and hashes
 * segment files for it. A publication goes from wal_head_bytes into the spare file, is flushed,
 * and then changes places with the head by a rename, so a reader finds either the old record or
 * the new one. Reading runs the other way: the file's size is tested, then check_wal_head hands
 * out the fields only when the tag matches. Hashing goes through hash_range in chunks, so a
 * segment's size does not set the memory used. Whatever a head names has to be durable before its
 * staged file is published.
 */
#include "core/src/wal/wal_head.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/key_labels.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

using platform::load_le;
using platform::store_le;

// Reads of 1 MiB: a closed segment is hashed in tens of reads, not thousands.
constexpr size_t kDigestChunk = size_t{1} << 20;

}  // namespace

// The tag covers the label and then bytes 0 to 71, which is everything in the head before the tag
// itself. With a key it is an HMAC, without one a plain SHA-256 over the same input; both are 32
// bytes, so the layout does not depend on the key.
Digest32 wal_head_tag(std::span<const uint8_t, 72> body, OptionalKey key) {
    // The label is hashed into each tag: one of another length would give other tags, and heads
    // already on disk would no longer match.
    static_assert(kLogHeadMacLabel.size() == 21);
    if (key) {
        platform::HmacSha256 mac(*key);
        mac.update(kLogHeadMacLabel);
        mac.update(body);
        return mac.finish();
    }
    platform::Sha256Hasher hasher;
    hasher.update(kLogHeadMacLabel);
    hasher.update(body);
    return hasher.finish();
}

// Integers are little-endian. The tag starts at 72 and ends at 72 + 32 = 104, which is
// kWalHeadSize. check_wal_head reads the same offsets, so the two have to change together.
WalHeadBytes wal_head_bytes(const WalHead& head, OptionalKey key) {
    // Zeroed so that bytes 11 to 15, which nothing below writes, pass the reserved check when the
    // head is read.
    WalHeadBytes b{};
    std::memcpy(b.data(), kWalHeadMagic.data(), 8);
    store_le<uint16_t>(b, 8, head.version);
    b[10] = key ? 1 : 0;
    store_le<uint64_t>(b, 16, head.segment_number);
    store_le<uint64_t>(b, 24, head.durable_length);
    store_le<uint64_t>(b, 32, head.generation);
    std::memcpy(b.data() + 40, head.prefix_digest.data(), 32);
    // Taken last, once the 72 bytes it covers are in place.
    const Digest32 tag = wal_head_tag(std::span<const uint8_t, 72>(b.data(), 72), key);
    std::memcpy(b.data() + 72, tag.data(), 32);
    return b;
}

// The order decides which error a refused head gives: magic, version and mode are tested before
// the tag, so a head of another format or key mode is named as such rather than as failed
// authentication. The number given to corrupt_wal is the field's offset in the head, which
// read_wal_head passes on.
Result<WalHead> check_wal_head(std::span<const uint8_t, kWalHeadSize> b, OptionalKey key) {
    if (std::memcmp(b.data(), kWalHeadMagic.data(), 8) != 0) {
        return fail(Error::corrupt_wal(0, "invalid WAL head magic"));
    }
    const uint16_t version = load_le<uint16_t>(b, 8);
    if (version != kWalHeadVersion && version != kWalHeadVersionPrefixOnly) {
        return fail(Error::corrupt_wal(8, fmt::format("unsupported WAL head version {}", version)));
    }
    const bool reserved_clear = std::all_of(b.begin() + 11, b.begin() + 16, [](uint8_t x) { return x == 0; });
    // The mode byte must agree with the caller's key both ways: a keyed head is refused without a
    // key, and an unkeyed one is refused with a key.
    if (b[10] != (key ? 1 : 0) || !reserved_clear) {
        return fail(Error::corrupt_wal(10, "WAL head authentication mode or reserved bytes differ"));
    }
    const Digest32 tag = wal_head_tag(b.first<72>(), key);
    if (!platform::constant_time_equal(tag, b.subspan(72, 32))) {
        return fail(Error::corrupt_wal(72, "WAL head authentication failed"));
    }
    WalHead head;
    head.segment_number = load_le<uint64_t>(b, 16);
    head.durable_length = load_le<uint64_t>(b, 24);
    head.generation = load_le<uint64_t>(b, 32);
    // Kept from the file instead of the struct's default: a version 1 head must go on answering
    // false in commits_past_length.
    head.version = version;
    std::memcpy(head.prefix_digest.data(), b.data() + 40, 32);
    return head;
}

// `done` is an absolute file offset, so one hash can be carried on over successive ranges. From 0
// to 2.5 MiB it reads 1 MiB, 1 MiB and 512 KiB; an empty range reads nothing and succeeds.
Result<void> hash_range(int fd, platform::Sha256Hasher& hasher, std::vector<uint8_t>& buffer, uint64_t from,
                        uint64_t to, const std::function<Error()>& too_short) {
    for (uint64_t done = from; done < to;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kDigestChunk, to - done));
        // The buffer only grows, so `first(n)` is needed to keep a short last chunk from hashing
        // old bytes behind it.
        if (buffer.size() < n) buffer.resize(n);
        const auto chunk = std::span(buffer).first(n);
        if (auto ok = platform::fs::read_exact_at(fd, done, chunk); !ok) {
            // A file cut after its size was taken ends early here. That is reported as damage of
            // the log, other read failures as I/O errors.
            if (ok.error().kind() == platform::IoErrorKind::UnexpectedEof) return fail(too_short());
            return fail(Error::io(std::move(ok.error())));
        }
        hasher.update(chunk);
        done += chunk.size();
    }
    return {};
}

namespace {

// The file's first `length` bytes fed to `hasher`; returns the file's size,
// as its open found it. A file shorter than that is refused naming `path`.
Result<uint64_t> hash_prefix(const CheckedFile& file, const std::string& path, uint64_t length,
                             platform::Sha256Hasher& hasher, std::vector<uint8_t>& buffer) {
    const auto too_short = [&] {
        return Error::corrupt_wal(length, "WAL file is shorter than its durable head").in_file({path, length});
    };
    if (file.status.size < length) return fail(too_short());
    if (auto ok = hash_range(file.fd.get(), hasher, buffer, 0, length, too_short); !ok) {
        return fail(std::move(ok.error()));
    }
    return file.status.size;
}

}  // namespace

Result<Digest32> prefix_digest(CheckedFile file, const std::string& path, uint64_t length) {
    platform::Sha256Hasher hasher;
    std::vector<uint8_t> buffer;
    if (auto hashed = hash_prefix(file, path, length, hasher, buffer); !hashed) return fail(std::move(hashed.error()));
    return hasher.finish();
}

// One pass gives both digests. For a length of 300 in a file of 1000 bytes, bytes 0 to 299 give
// `prefix`, and 300 to 999 are then added for `file`. When the length equals the size, the second
// range is empty and the two digests are equal.
Result<PrefixAndFileDigest> prefix_and_file_digest(CheckedFile file, const std::string& path,
                                                   uint64_t length) {
    platform::Sha256Hasher hasher;
    std::vector<uint8_t> buffer;
    auto size = hash_prefix(file, path, length, hasher, buffer);
    if (!size) return fail(std::move(size.error()));
    PrefixAndFileDigest out;
    // current() and not finish(), because the hasher still has to take the bytes past `length`.
    out.prefix = hasher.current();
    const auto too_short = [&] {
        return Error::corrupt_wal(length, "WAL file is shorter than its durable head").in_file({path, length});
    };
    // Stops at the size the open found, so bytes appended since are left out and the digest
    // belongs to the size stored with it.
    if (auto ok = hash_range(file.fd.get(), hasher, buffer, length, *size, too_short); !ok) {
        return fail(std::move(ok.error()));
    }
    out.file = SegmentFileDigest{*size, hasher.finish()};
    return out;
}

Result<Digest32> segment_digest(const DurableDir& log_dir, uint64_t segment_number) {
    const std::string name = segment_file_name(segment_number);
    auto file = open_checked_durable_file_for_read(log_dir, name);
    if (!file) return fail(Error::io(std::move(file.error())));
    const uint64_t size = file->status.size;
    return prefix_digest(std::move(*file), join_path(log_dir.path, name), size);
}

std::string wal_head_path(const DurableDir& db_root) { return join_path(db_root.path, kWalHeadPath); }

Result<DurableDir> open_wal_head_dir(const DurableDir& db_root) {
    auto dir = create_dir_all_durable(db_root, kWalHeadDir);
    if (!dir) return fail(Error::io(std::move(dir.error())));
    // stage_wal_head looks at this flag to decide whether to start the writeback.
    dir->sync = db_root.sync;
    return std::move(*dir);
}

namespace {

// Why the spare could not be opened or made. A missing or resized spare is
// replaced by open_spare itself; what it cannot replace is something other
// than a file under the spare's name, which is damage of the root and is
// named as such. Looked at only after a failure, so a sync pays nothing.
Error spare_refusal(const DurableDir& head_dir, platform::IoError failure) {
    auto status = platform::fs::status_at(head_dir.handle.get(), kWalHeadSpareName);
    // When the spare is missing, cannot be examined or is a regular file, its kind does not
    // explain the failure, so the original error is passed on.
    if (!status || status->kind == platform::fs::FileKind::Regular) return Error::io(std::move(failure));
    const std::string path = join_path(head_dir.path, kWalHeadSpareName);
    const char* what = status->kind == platform::fs::FileKind::Directory ? "a directory"
                       : status->kind == platform::fs::FileKind::Symlink ? "a link"
                                                                         : "not a regular file";
    return Error::io(platform::IoError::with_kind(platform::IoErrorKind::InvalidData,
                                                  fmt::format("WAL head spare {} is {}", path, what))
                         .in_file({path, std::nullopt}));
}

}  // namespace

Result<StagedFile> stage_wal_head(const DurableDir& head_dir, const WalHead& head, OptionalKey key) {
    auto staged = StagedFile::open_spare(head_dir, kWalHeadName, kWalHeadSpareName, kWalHeadSize);
    if (!staged) return fail(spare_refusal(head_dir, std::move(staged.error())));
    const WalHeadBytes bytes = wal_head_bytes(head, key);
    if (auto written = platform::fs::write_all(staged->fd(), bytes); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    // This only gives the later flush less to wait for; durability still comes from the flush in
    // publish_staged_wal_head.
    if (head_dir.sync) {
        if (auto started = platform::fs::start_writeback(staged->fd()); !started) {
            return fail(Error::io(std::move(started.error())));
        }
    }
    return std::move(*staged);
}

Result<void> publish_staged_wal_head(StagedFile staged, bool* published) {
    // The flush has to come before the exchange: otherwise a crash could leave the head's name on
    // a file whose bytes never reached the disk.
    if (auto flushed = staged.flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    auto renamed = staged.publish(platform::fs::RenameMode::Exchange, [published] {
        if (published != nullptr) *published = true;
    });
    if (!renamed) return fail(Error::io(std::move(renamed.error())));
    return {};
}

// Nothing flushes the segment between the two halves, so what `head` names must be durable before
// this call.
Result<WalHead> publish_wal_head(const DurableDir& head_dir, const WalHead& head, OptionalKey key,
                                 bool* published) {
    auto staged = stage_wal_head(head_dir, head, key);
    if (!staged) return fail(std::move(staged.error()));
    if (auto ok = publish_staged_wal_head(std::move(*staged), published); !ok) return fail(std::move(ok.error()));
    return head;
}

// The size taken at the open is also the number of bytes hashed, so length and digest describe the
// same bytes. An error before the exchange leaves `published` untouched; the caller has to set it
// to false first.
Result<WalHead> write_wal_head(const DurableDir& head_dir, const DurableDir& log_dir,
                               uint64_t segment_number, uint64_t generation, OptionalKey key,
                               bool* published) {
    const std::string name = segment_file_name(segment_number);
    auto file = open_checked_durable_file_for_read(log_dir, name);
    if (!file) return fail(Error::io(std::move(file.error())));
    WalHead head;
    head.segment_number = segment_number;
    head.durable_length = file->status.size;
    head.generation = generation;
    auto digest = prefix_digest(std::move(*file), join_path(log_dir.path, name), head.durable_length);
    if (!digest) return fail(std::move(digest.error()));
    head.prefix_digest = *digest;
    return publish_wal_head(head_dir, head, key, published);
}

Result<std::optional<WalHead>> read_wal_head(const DurableDir& db_root, OptionalKey key) {
    return read_wal_head(db_root, nullptr, key);
}

Result<std::optional<WalHead>> read_wal_head(const DurableDir& db_root, const DurableDir* meta_dir, OptionalKey key) {
    // Opened without asking first whether it is there: a missing head (or
    // _meta) is the open's NotFound, and a link or non-file in its place is
    // refused by the open as the existence check refused it.
    auto file = meta_dir != nullptr ? open_checked_durable_file_for_read(*meta_dir, name_in_meta(kWalHeadPath))
                                    : open_checked_durable_file_for_read(db_root, kWalHeadPath);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return std::optional<WalHead>();
        return fail(Error::io(std::move(file.error())));
    }
    // Errors name the path from the root even when the file was opened in `meta_dir`.
    const std::string path = wal_head_path(db_root);
    // The size must match exactly: a shorter file cannot fill the record, and a longer one would
    // carry bytes the tag does not cover.
    if (file->status.size != kWalHeadSize) {
        return fail(Error::corrupt_wal(0, fmt::format("WAL head is {} bytes, expected {}", file->status.size, kWalHeadSize))
                        .in_file({path, std::nullopt}));
    }
    WalHeadBytes bytes{};
    if (auto ok = platform::fs::read_exact(file->fd.get(), bytes); !ok) {
        return fail(Error::io(std::move(ok.error()).in_file({path, std::nullopt})));
    }
    auto head = check_wal_head(bytes, key);
    // The check's offsets are the refused field's place in the head.
    if (!head) return fail(std::move(head.error()).in_file({path, head.error().offset()}));
    return std::optional<WalHead>(*head);
}

}  // namespace rerazuder::core
