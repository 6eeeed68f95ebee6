#pragma once

// The side files of a large table (its global index file, its run-lookup
// shards), as the planning read or found them, taken by the mount instead of
// reading them again and decoded then, on the mount's own thread: a thread
// started for each open waits to be scheduled, which on a busy machine costs
// an open more than the decoding it would take off (a 1M-row table's keys);
// the runs the planning opened and checked, kept open for the mount. The planning reads the global index file at
// the place it reports the file's I/O errors, so those keep their place
// among its refusals; the mount takes a read only for the same file
// (identity and size) and the same schema, and the shards only for the run
// set it computes, else it reads them itself.

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_recovery.h"
#include "platform/include/files.h"

namespace rerazuder::core {

using GlobalIndexParse = std::future<Result<std::optional<GlobalIndexSnapshot>>>;
using RunLookupShardLoad = std::future<ShardResult<RunLookupDirectory>>;

class MountPrefetch {
public:
    // Files from this size up count against kMostReadsAhead, smaller ones
    // against kMostSmallBytesKept. Keys loaded in order take two bytes
    // each, so this is the size of a file of some 65,536 rows.
    static constexpr uint64_t kLeastPrefetchBytes = uint64_t{128} << 10;
    // Reads of each kind kept at most: past them the mount reads as
    // before, so an open of many large tables does not hold the files of
    // all of them at once.
    static constexpr std::size_t kMostReadsAhead = 8;
    // The small files' bytes kept at most, all tables together: past it the
    // mount reads the rest again.
    static constexpr uint64_t kMostSmallBytesKept = uint64_t{64} << 20;

    // Table `table_id`'s file as the planning read it, kept to be parsed
    // when the mount takes it (unless kMostReadsAhead large ones or
    // kMostSmallBytesKept of small ones are kept).
    // `through_swept_dir`: read beneath the `_idx` handle the open's sweep
    // handed on (swept_dirs.h).
    void start_global_index(uint64_t table_id, CheckedGlobalIndexFile read, const Schema& schema,
                            std::optional<KeyView> subkey, bool through_swept_dir = false);
    // The parse of the file in `index_dir` when it is the one the planning
    // read for `schema`; none otherwise (and the prefetch is dropped). The
    // file's status is asked for, to compare it, only when a read was kept
    // for the table and `index_dir` is not the swept handle it was read
    // beneath (`swept_dir`: the mount took it from the sweep).
    std::optional<GlobalIndexParse> take_global_index(uint64_t table_id, const DurableDir& index_dir,
                                                      const Schema& schema, bool swept_dir = false);

    // The shards in `runs_dir`, loaded for `fingerprint` when the mount
    // takes them (unless kMostReadsAhead were kept): a few KiB, less than a
    // thread's start.
    void start_shards(uint64_t table_id, const DurableDir& runs_dir, uint64_t fingerprint);
    // The load started for table `table_id` when it was for `fingerprint`;
    // none otherwise (and the prefetch is dropped).
    std::optional<RunLookupShardLoad> take_shards(uint64_t table_id, uint64_t fingerprint);

    // The page caches the mounted tables' runs read through, known before
    // the planning opens the runs: only then does it keep them for the
    // mount (run_caches is none before).
    void set_run_caches(std::shared_ptr<RawPageCache> raw, std::shared_ptr<DecodedPageCache> decoded);
    // Table `table_id`'s runs' caches, in its own namespace.
    std::optional<RunPageCaches> run_caches(uint64_t table_id) const;
    // The runs the planning opened and checked for table `table_id`, and the
    // `_runs` handle it opened them beneath, held
    // only until this open's mount takes them (or the open ends): within
    // the open, under the root's lease, no run file is replaced.
    void keep_runs(uint64_t table_id, RunsKeptOpen runs);
    std::optional<RunsKeptOpen> take_runs(uint64_t table_id);

private:
    struct IndexRead {
        platform::fs::FileStatus file;
        bool through_swept_dir = false;
        Schema schema;
        GlobalIndexParse parse;
    };
    struct ShardRead {
        uint64_t fingerprint = 0;
        RunLookupShardLoad load;
    };
    mutable std::mutex mutex_;
    std::optional<RunPageCaches> run_caches_;
    std::map<uint64_t, RunsKeptOpen> runs_;
    std::map<uint64_t, IndexRead> indexes_;
    std::map<uint64_t, ShardRead> shards_;
    std::size_t indexes_started_ = 0;
    uint64_t small_bytes_kept_ = 0;
    std::size_t shards_started_ = 0;
};

// The file check of table_recovery.h that hands each large file it read to
// `prefetch`; its refusals are the plain check's.
std::shared_ptr<const GlobalIndexCheck> prefetching_global_index_check(std::shared_ptr<MountPrefetch> prefetch);

}  // namespace rerazuder::core
