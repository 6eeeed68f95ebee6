#pragma once

// The durable head `_meta/wal-head-v1`: which segment is active, how many of
// its bytes are known committed, the open generation and the digest of that
// prefix, under a tag (layout in docs/formats.md, "Log head"). The head of
// version 2 is published at rotations and now and then; the frames a sync
// makes durable past its length count as committed up to the first that
// fails its checks, whole transactions only (read_frames), so that a commit
// costs the segment's flush alone. Version 1 heads (older databases) commit
// their prefix only; an older binary refuses a version 2 head rather than
// cut the frames past it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/error.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_reader.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

inline constexpr const char* kWalHeadPath = "_meta/wal-head-v1";
// The same as a directory under the root and a name in it.
inline constexpr const char* kWalHeadDir = "_meta";
inline constexpr const char* kWalHeadName = "wal-head-v1";
// Beside the head: the head before the last one, overwritten and exchanged
// with the head at the next publication (StagedFile::open_spare). Never read.
inline constexpr const char* kWalHeadSpareName = ".wal-head-v1.spare";
inline constexpr size_t kWalHeadSize = 104;
inline constexpr std::array<uint8_t, 8> kWalHeadMagic = {'T', 'E', 'R', 'V', 'W', 'H', 'E', 'D'};
// Only the named prefix of the head's segment is committed.
inline constexpr uint16_t kWalHeadVersionPrefixOnly = 1;
// Also the frames past it (what this binary writes).
inline constexpr uint16_t kWalHeadVersion = 2;

struct WalHead {
    Digest32 prefix_digest{};
    uint64_t segment_number = 0;
    uint64_t durable_length = 0;
    uint64_t generation = 0;
    uint16_t version = kWalHeadVersion;

    // Whether frames past `durable_length` in the head's segment may hold
    // commits.
    bool commits_past_length() const { return version != kWalHeadVersionPrefixOnly; }
    bool operator==(const WalHead&) const = default;
};

using WalHeadBytes = std::array<uint8_t, kWalHeadSize>;

// The head's directory under the root, created when missing; it flushes
// file content when the root does. A log keeps it open, so that a sync
// reaches the head without walking a path.
Result<DurableDir> open_wal_head_dir(const DurableDir& db_root);

// Measures and hashes the segment's current file and publishes the head.
// `published`, when given, is set once the new head has replaced the old one:
// an error may follow that (the directory flush), and then the segment the
// new head names must stay.
Result<WalHead> write_wal_head(const DurableDir& head_dir, const DurableDir& log_dir,
                               uint64_t segment_number, uint64_t generation, OptionalKey key,
                               bool* published = nullptr);
// Publishes a head whose length and digest the caller already knows (the
// active writer hashes what it writes, so a sync need not re-read the file).
Result<WalHead> publish_wal_head(const DurableDir& head_dir, const WalHead& head, OptionalKey key,
                                 bool* published = nullptr);

// The two halves of publish_wal_head, for a sync that flushes the segment
// meanwhile: the head written into the spare beside the head file, its flush
// started but not waited for; then, once everything the head names is
// durable, the spare flushed and exchanged with the head (the commit point),
// `published` set as above.
Result<StagedFile> stage_wal_head(const DurableDir& head_dir, const WalHead& head, OptionalKey key);
Result<void> publish_staged_wal_head(StagedFile staged, bool* published = nullptr);

// The head file under `db_root`, as errors name it.
std::string wal_head_path(const DurableDir& db_root);
// Nothing when there is no head. A refused head names its file, with the
// refused field's offset where the check knows it.
Result<std::optional<WalHead>> read_wal_head(const DurableDir& db_root, OptionalKey key);
// The same, read inside `meta_dir` when given: the `_meta` an open's lease
// holds (MetaDir), so the head is not reached by a walk from the root again.
Result<std::optional<WalHead>> read_wal_head(const DurableDir& db_root, const DurableDir* meta_dir, OptionalKey key);
Result<WalHead> check_wal_head(std::span<const uint8_t, kWalHeadSize> bytes, OptionalKey key);
WalHeadBytes wal_head_bytes(const WalHead& head, OptionalKey key);
Digest32 wal_head_tag(std::span<const uint8_t, 72> body, OptionalKey key);

// Feeds the file's bytes [from, to) to `hasher` through `buffer`; a file
// that ends sooner is refused with `too_short()`.
Result<void> hash_range(int fd, platform::Sha256Hasher& hasher, std::vector<uint8_t>& buffer, uint64_t from,
                        uint64_t to, const std::function<Error()>& too_short);
// SHA-256 of the file's first `length` bytes; closes the file. A file
// shorter than that is refused naming `path` (the file as errors name it).
// `file`'s size is the one its open took.
Result<Digest32> prefix_digest(CheckedFile file, const std::string& path, uint64_t length);
// SHA-256 of the whole segment file as it stands.
Result<Digest32> segment_digest(const DurableDir& log_dir, uint64_t segment_number);

// A segment file's size and SHA-256 as they stood.
struct SegmentFileDigest {
    uint64_t size = 0;
    Digest32 digest{};
};
// prefix_digest, and in the same read the digest of the whole file.
struct PrefixAndFileDigest {
    Digest32 prefix{};
    SegmentFileDigest file;
};
Result<PrefixAndFileDigest> prefix_and_file_digest(CheckedFile file, const std::string& path,
                                                   uint64_t length);

}  // namespace rerazuder::core
