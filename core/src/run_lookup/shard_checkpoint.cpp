// Writing a directory out as a shard set.
//
// A crash may stop a checkpoint anywhere, so the order of its steps keeps
// every state it can leave behind without an "-open" shard until the new set
// is complete: the old "-open" shard goes first (durably), the new one is
// written last, after the directory holds every closed shard. The loader
// refuses a set without it.

#include <algorithm>
#include <limits>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;

constexpr uint64_t kMinShardBudget = 1'048'576;
constexpr uint64_t kShardBaseEstimate = 16;
// What a span costs as written: its row ids and locator count as the close
// rows of one shard give them, and each locator at its largest. A row that
// continues the span before it costs nothing.
constexpr uint64_t kEntryEstimate = 13;
constexpr uint64_t kLocatorEstimate = 67;

// Removes the old set and the staging files a crash may have left. A shard
// that stays behind would make the new set unloadable, so a failed removal
// fails the checkpoint.
ShardResult<void> remove_old_shards(const DurableDir& dir) {
    auto names = platform::fs::read_directory_names(dir.handle.get());
    if (!names) return tl::unexpected(names.error());
    std::vector<std::string> open_shards;
    std::vector<std::string> others;
    for (std::string& name : *names) {
        if (is_open_shard_file_name(name)) {
            open_shards.push_back(std::move(name));
        } else if (is_lookup_shard_file_name(name) || is_shard_staging_file_name(name)) {
            others.push_back(std::move(name));
        }
    }
    // The open shard marks a set complete: it must be gone, on disk, before
    // any closed shard of its set is.
    if (auto removed = remove_durable_files_in(dir, open_shards); !removed) return removed;
    return remove_durable_files_in(dir, others);
}

}  // namespace

ShardResult<void> RunLookupDirectory::checkpoint(const DurableDir& runs_dir, uint64_t shard_budget) const {
    if (!fingerprint_) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup directory has no fingerprint; refusing to checkpoint");
    }
    if (auto removed = remove_old_shards(runs_dir); !removed) return removed;

    const uint64_t budget = std::max(shard_budget, kMinShardBudget);
    constexpr uint64_t kMostEntryRows = std::numeric_limits<uint32_t>::max();
    std::vector<LookupEntryView> shard;
    uint64_t estimate = kShardBaseEstimate;
    ShardResult<void> written;
    // Rows row_id .. row_id + rows - 1, all listing `locators`.
    const auto add_rows = [&](uint64_t row_id, uint64_t rows, std::span<const RunLocator> locators) {
        while (rows > 0 && written) {
            // The rows of one span join its entry: a shard holds an entry a span.
            if (!shard.empty()) {
                LookupEntryView& last = shard.back();
                if (row_id - last.row_id == last.rows && last.rows < kMostEntryRows &&
                    same_locator_list(last.locators, locators)) {
                    const uint64_t joined = std::min(rows, kMostEntryRows - last.rows);
                    last.rows += joined;
                    row_id += joined;
                    rows -= joined;
                    continue;
                }
            }
            const uint64_t cost = kEntryEstimate + kLocatorEstimate * locators.size();
            if (!shard.empty() && estimate + cost > budget) {
                const LookupEntryView& last = shard.back();
                written = write_lookup_shard(runs_dir, shard_name(shard.front().row_id, last.row_id + (last.rows - 1)),
                                             shard, *fingerprint_);
                shard.clear();
                estimate = kShardBaseEstimate;
                if (!written) return;
            }
            shard.push_back({row_id, locators});
            estimate += cost;
            ++row_id;
            --rows;
        }
    };
    if (overflow_.empty()) {
        // A flat span at once, rather than a call per row.
        for (const FlatSpan& span : spans_) add_rows(span.first, span.rows, distinct_list(span.list));
        if (tail_row_) add_rows(*tail_row_, 1, tail_);
    } else {
        for_each_row([&](uint64_t row_id, std::span<const RunLocator> locators) { add_rows(row_id, 1, locators); });
    }
    if (!written) return written;

    // Each closed shard's publication flushed the directory, so every one of
    // them is durable before the open shard is written.
    const uint64_t first = shard.empty() ? 0 : shard.front().row_id;
    return write_lookup_shard(runs_dir, shard_name(first), shard, *fingerprint_);
}

}  // namespace rerazuder::core
