#pragma once

// The run files whose digests this process verified or wrote, shared by
// every open of the process: a database closed and opened again in the same
// process opens its runs without reading them in full. A file is known by
// its table, its run id and its stamp (identity, size, modification and
// change times), so a run rewritten in place, a file replaced under the same
// name or a copy of the database elsewhere (other files) is verified afresh.
//
// An entry is ~64 bytes, one per run file verified or written in the
// process, and none is dropped (a run retired by compaction stays): the
// memory is bounded by the run files the process made or opened, each many
// times an entry's size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/validated_runs.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

// What a read of a global index file restored, kept beside its digest
// (global_index_file.h).
struct KeptGlobalIndex;

struct VerifiedRunFile {
    std::uint64_t table_id = 0;
    RunId run_id = 0;
    platform::fs::FileStamp stamp;

    friend bool operator<(const VerifiedRunFile& a, const VerifiedRunFile& b) {
        return std::tie(a.table_id, a.run_id, a.stamp) < std::tie(b.table_id, b.run_id, b.stamp);
    }
};

// Whether this process verified or wrote `file`; one lookup under a mutex.
bool verified_in_process(const VerifiedRunFile& file);
// Records `file` as verified, for every later open of the process.
void record_verified_in_process(const VerifiedRunFile& file);

// Records the run file `name` in directory `dir_fd`, which this process
// wrote as run `run_id` of table `table_id` and digested as it wrote it: in
// `verified` (the open's set, when given) and for the process, by the file's
// stamp as it is now. Called once the file is where opens find it, since a
// rename moves the change time. A file whose status cannot be taken is not
// recorded: its next open reads it in full.
void record_written_run(int dir_fd, const std::string& name, std::uint64_t table_id, RunId run_id,
                        ValidatedRuns* verified);

// A table's plain global index file this process published, known by its
// stamp as a run is, with the digest the file ends with: an open in the
// process that finds the same stamp and that digest at the file's end need
// not take the digest of its bytes again. Another process, a file replaced,
// rewritten or copied (another stamp) is digested in full. One entry per
// table and index directory: a publication replaces the entry of the file it
// renamed over, whose stamp no open can meet again.
//
// An entry may also keep what a read of its file restored (only when that
// is small: kMostIndexBytesKept bounds them all together), so a later open
// finding the same stamp and the digest at the file's end need not read the
// rest of it either. The entry's replacement drops it.
struct RecordedIndexFile {
    platform::Sha256Digest digest{};
    std::shared_ptr<const KeptGlobalIndex> kept;
    std::size_t kept_bytes = 0;
};
inline constexpr std::size_t kMostIndexBytesKept = std::size_t{64} << 20;
// The entry for the file of `stamp`, none when this process did not
// publish or verify it; one lookup under the mutex runs take.
std::optional<RecordedIndexFile> index_file_in_process(const platform::fs::FileStamp& stamp);
// Keeps `kept`, of about `bytes`, with the entry of `stamp` when it is
// there with `digest` and keeps nothing yet, and the bound leaves room.
void keep_index_restored(const platform::fs::FileStamp& stamp, const platform::Sha256Digest& digest,
                         std::shared_ptr<const KeptGlobalIndex> kept, std::size_t bytes);
// How many index reads of this process took their digest from here.
std::uint64_t index_digests_taken_in_process();
// Records the index file `name` of table `table_id` in directory `dir_fd`,
// just published with `digest` at its end, by its stamp as it is now (after
// its rename), in place of the table's entry for that directory. Nothing is
// recorded when a status cannot be taken (the file's: the table's entry is
// dropped all the same).
void record_written_index(int dir_fd, const std::string& name, std::uint64_t table_id,
                          const platform::Sha256Digest& digest);
// Records the plain index file of `stamp`, table `table_id`'s in the
// directory of identity `dir`, which a read of this process digested in full
// and found ending with `digest`: the same entry a publication records, so a
// file another process published is digested once per process, not at every
// open. Replaces the entry of that table and directory.
void record_verified_index(std::uint64_t table_id, const platform::fs::FileIdentity& dir,
                           const platform::fs::FileStamp& stamp, const platform::Sha256Digest& digest);
// How many index files the process holds a digest for.
std::size_t index_files_recorded_in_process();

// How many run files the opens that share what they verified have read in
// full for their digests in this process, and the count's step.
std::uint64_t run_files_verified_in_full();
void count_run_file_verified_in_full();

}  // namespace rerazuder::core
