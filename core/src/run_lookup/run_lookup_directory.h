#pragma once

// The row-id-to-run directory of one table: for each row id, the runs that
// hold versions of it, newest first. It is valid only for the run set whose
// fingerprint it carries; on disk it is a set of shard files in `_runs`.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/error.h"
#include "core/src/run_lookup/run_locator.h"
#include "core/src/run_lookup/shard_result.h"

namespace rerazuder::core {

// The version envelope of each row a run holds, by ascending row id.
using RowVersionEnvelopes = std::map<uint64_t, VersionEnvelope>;
// Opens one run, reads its rows' envelopes and closes it again.
using RunEnvelopeReader = std::function<Result<RowVersionEnvelopes>(platform::uint128 run_id)>;

using LookupEntries = std::map<uint64_t, std::vector<RunLocator>>;

// The shard budget the table maintenance step asks for.
inline constexpr uint64_t kRunLookupShardBudget = 16'777'216;

struct RunLookupDirectory {
    std::optional<uint64_t> fingerprint;
    // Every list is non-empty and ordered by locator_outranks.
    LookupEntries entries;

    // Reads the runs one at a time, in order. A reader error is returned
    // unchanged; an invalid envelope fails the whole build with InvalidArgument.
    static Result<RunLookupDirectory> build_from_runs(std::span<const platform::uint128> runs,
                                                      const RunEnvelopeReader& read_envelopes);

    void insert_locator(uint64_t row_id, const RunLocator& locator);

    // The runs holding versions of the row, newest first; nullptr for none.
    const std::vector<RunLocator>* lookup(uint64_t row_id) const;

    // Replaces the shard set in `runs_dir` with this directory's shards.
    ShardResult<void> checkpoint(const std::string& runs_dir, uint64_t shard_budget) const;

    // Reads a complete shard set written for `expected_fingerprint`. Any bad,
    // foreign or missing shard fails the whole load.
    static ShardResult<RunLookupDirectory> load_shards(const std::string& runs_dir,
                                                       uint64_t expected_fingerprint);
};

}  // namespace rerazuder::core
