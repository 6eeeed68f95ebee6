#pragma once

// `_idx/global.idx`: a cache of all of one table's in-memory indexes, so an
// open need not rebuild them from the rows. Plain layout: the magic
// "TERVAIDX", the body (global_idx_body.h), the magic again and the SHA-256
// of everything before it; an encrypted table seals the whole plain file
// under its global-index subkey, so nothing of it reads without the key.
//
// A missing, damaged, stale or foreign file is never a failure: the readers
// answer none and the indexes are rebuilt. Every part of the file is checked
// before anything is restored from it (frame, digest, body, each record
// against the schema, each payload through its own decoder), and only an I/O
// failure or a refused object at the file's place is an error.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/index/ann/ann_record.h"
#include "core/src/index/index_kinds.h"
#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/index/minhash/minhash_index.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/global_index/global_idx_body.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/primary_key_index.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

inline constexpr std::string_view kGlobalIndexDirName = "_idx";
inline constexpr std::string_view kGlobalIndexFileName = "global.idx";
inline constexpr std::string_view kGlobalIndexMagic = "TERVAIDX";
// The SHA-256 of everything before it ends a plain file.
inline constexpr std::size_t kGlobalIndexDigestBytes = 32;
// Magic, body, magic, digest: a plain file is the body's length plus this.
inline constexpr std::size_t kGlobalIndexFrameBytes = 8 + 8 + kGlobalIndexDigestBytes;

// The digest a global index file's bytes end with; `bytes` holds at least
// kGlobalIndexDigestBytes.
inline platform::Sha256Digest global_index_ending(std::span<const uint8_t> bytes) {
    platform::Sha256Digest digest{};
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(kGlobalIndexDigestBytes), bytes.end(), digest.begin());
    return digest;
}
// From this size up a file's digest is taken on a thread of its own, beside
// the decoding of its body (or while its bytes are read).
inline constexpr std::size_t kGlobalIndexDigestThreadBytes = std::size_t{1} << 20;
inline constexpr uint8_t kPrimaryKeyRecordKind = 1;
using index::kAnnRecordKind;
using index::kMinHashRecordKind;
// The primary keys when every one is eight bytes long (integer keys), in
// place of kind 1.
inline constexpr uint8_t kEightBytePrimaryKeyRecordKind = 12;

// What a trusted file restores: the primary keys (one flat layer, keys
// ascending, none removed) and each kind's indexes by column id, none with
// frozen layers, at the epoch the file was written for.
// The in-memory kinds' indexes are the base's maps, each filled by its
// kind's row.
struct GlobalIndexSnapshot : index::TableIndexes {
    uint64_t epoch = 0;
    PrimaryKeyLayer primary_keys;
    index::LearnedRangeMap learned_range;
};

// The kind-1 payload: u64 count, then per entry the u64-length-prefixed key
// and the u64 row id, keys ascending. `entries` holds no removal.
std::vector<uint8_t> encode_primary_key_entries(const PrimaryKeyLayer& entries);
std::vector<uint8_t> encode_primary_key_entries(const std::map<KeyBytes, uint64_t>& entries);
// Keys must ascend strictly and name a row; counts are checked against the
// bytes there. Read straight into one flat layer.
Result<PrimaryKeyLayer> decode_primary_key_entries(std::span<const uint8_t> payload);

// The kind-12 payload, for keys all eight bytes long: u64 count, then per
// entry the key's distance from the key before (the first: from 0) and its
// row id's distance from the row after the entry before's (the first: from
// 0) zigzag-coded, both LEB128. Keys loaded in order with their rows take
// two bytes an entry. None when a key is of another length.
std::optional<std::vector<uint8_t>> encode_eight_byte_primary_keys(const PrimaryKeyLayer& entries);
// The same checks as decode_primary_key_entries; every entry takes at least
// two bytes, which bounds the count before anything is sized by it.
Result<PrimaryKeyLayer> decode_eight_byte_primary_keys(std::span<const uint8_t> payload);
// The record the writer stores the keys in: kind 12 when it can, else kind 1.
GlobalIdxBody::Record primary_key_record(const PrimaryKeyLayer& entries);

// The file's bytes for `body`: framed and digested, sealed under `key` when
// given (the sealing error as it is).
Result<std::vector<uint8_t>> encode_global_index_file(const GlobalIdxBody& body, std::optional<KeyView> key);

// The snapshot the body describes for `schema` when it is of this format
// version, of table `expected_table_id`, and every record is of a known
// kind, unique per (kind, column), declared by an index of that kind on its
// column and restorable; none at the first defect.
std::optional<GlobalIndexSnapshot> restore_global_index(const GlobalIdxBody& body, uint64_t expected_table_id,
                                                        const Schema& schema);

// Reads the whole open file (one allocation of its status length) and
// restores it. Io when its status or bytes cannot be read; none for any
// defect, a length that changed while reading included.
Result<std::optional<GlobalIndexSnapshot>> parse_global_index(const platform::fs::UniqueFd& file,
                                                              uint64_t expected_table_id, const Schema& schema,
                                                              std::optional<KeyView> key);

// The snapshot of a whole file's bytes, as parse_global_index restores it
// once read (its seal, frame and digest checked, its body read in place
// without copying a payload); none for any defect. `prefix_digest`, for a
// plain file: the digest of all of `bytes` but the last 32, already being
// taken, which the trailing digest is then held to. `recorded_digest`, for a
// plain file read without one: global_index_digest_recorded's answer for
// the file read; a file ending with it is not digested again.
std::optional<GlobalIndexSnapshot> parse_global_index_bytes(
    std::span<const uint8_t> bytes, uint64_t expected_table_id, const Schema& schema, std::optional<KeyView> key,
    platform::Sha256Follower* prefix_digest = nullptr,
    std::optional<platform::Sha256Digest> recorded_digest = std::nullopt);

// The entry of a plain file this process published or verified (the digest
// it ended with, and what a read of it restored when that was kept), when
// the file's status, taken of its open descriptor, holds the stamp it had
// then; none otherwise (a file of another process, replaced, rewritten or
// copied since).
std::optional<RecordedIndexFile> global_index_digest_recorded(const platform::fs::FileStatus& status);

// What the process keeps of a plain file whose body held the primary keys
// alone, as stretches (a table loaded in key order: a few bytes where the
// file takes two a key). Such a body restores the same for any schema, so
// the file of the same stamp ending with the same digest restores to it.
struct KeptGlobalIndex {
    uint64_t table_id = 0;
    uint64_t epoch = 0;
    PrimaryKeyLayer primary_keys;
};
// Keeps `snapshot`, restored for table `table_id` and `schema` from the
// plain file of `status` whose bytes end with `digest`, with that file's
// entry, when it is of that shape; otherwise nothing.
void keep_global_index_restored(uint64_t table_id, const Schema& schema, const platform::fs::FileStatus& status,
                                const platform::Sha256Digest& digest, const GlobalIndexSnapshot& snapshot);
// The snapshot a kept restoration gives table `table_id`: the one its file
// restores, none for a table of another id, as the file's body answers it.
std::optional<GlobalIndexSnapshot> kept_global_index_snapshot(const KeptGlobalIndex& kept, uint64_t table_id);
// Records, for the opens of this process, the plain file of `status` that
// table `table_id`'s read from the directory of identity `dir` digested in
// full and restored from `bytes`: the digest they end with.
void record_global_index_verified(uint64_t table_id, const platform::fs::FileIdentity& dir,
                                  const platform::fs::FileStatus& status, std::span<const uint8_t> bytes);

// The openers: none when the file (or `_idx`) does not exist. A directory or
// other non-regular object, or a link, at the file's place is refused with
// an Io error ("refuses non-regular file {}" / "refuses reparse point {}").
// `index_dir`: an open `_idx`.
Result<std::optional<GlobalIndexSnapshot>> read_global_index_at(const DurableDir& index_dir,
                                                                uint64_t expected_table_id, const Schema& schema,
                                                                std::optional<KeyView> key);
// `dir`, then `prefix`, `_idx` and the file under it.
Result<std::optional<GlobalIndexSnapshot>> read_global_index_under(const DurableDir& dir, std::string_view prefix,
                                                                   uint64_t expected_table_id, const Schema& schema,
                                                                   std::optional<KeyView> key);

// Publishes the file for `records` (in the writer's kind order) atomically
// in the open `_idx`, a plain one recorded for global_index_digest_recorded. Serialization for a body the reader would refuse (more
// than 65,536 records), the sealing error, Io for the publication; nothing
// is left behind by a failure.
Result<void> write_global_index(const DurableDir& index_dir, uint64_t table_id, uint64_t epoch,
                                std::vector<GlobalIdxBody::Record> records, std::optional<KeyView> key);

// Removes the file from an open `_idx`; every error is ignored.
void remove_global_index_file_at(const DurableDir& index_dir);

}  // namespace rerazuder::core
