// Writing a directory out as a shard set.
//
// A crash may stop a checkpoint anywhere, so the order of its steps keeps
// every state it can leave behind without an "-open" shard until the new set
// is complete: the old "-open" shard goes first (durably), the new one is
// written last, after the directory holds every closed shard. The loader
// refuses a set without it.

#include <algorithm>
#include <vector>

#include "core/src/durable_file/absolute_paths.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/open.h"
#include "platform/src/fs/read_dir.h"

namespace rerazuder::core {
namespace {

namespace fs = platform::fs;
using platform::IoErrorKind;

constexpr uint64_t kMinShardBudget = 1'048'576;
constexpr uint64_t kShardBaseEstimate = 16;
// The largest encoded sizes: a row id and its locator count, and one locator.
constexpr uint64_t kEntryEstimate = 13;
constexpr uint64_t kLocatorEstimate = 67;

ShardResult<void> flush_directory(const std::string& dir) {
    auto handle = fs::open_directory_following_links(dir);
    if (!handle) return tl::unexpected(handle.error());
    return fs::sync_fd(handle->get());
}

ShardResult<void> remove_old_shards(const std::string& runs_dir) {
    if (!exists(runs_dir)) return {};
    auto handle = fs::open_directory_following_links(runs_dir);
    if (!handle) return tl::unexpected(handle.error());
    auto names = fs::read_directory_names(handle->get());
    if (!names) return tl::unexpected(names.error());
    std::erase_if(*names, [](const std::string& name) { return !is_lookup_shard_file_name(name); });
    // The open shard marks a set complete: it must be gone, on disk, before
    // any closed shard of its set is.
    auto closed = std::stable_partition(names->begin(), names->end(),
                                        [](const std::string& name) { return is_open_shard_file_name(name); });
    for (auto it = names->begin(); it != closed; ++it) {
        auto removed = fs::remove_at(handle->get(), *it, fs::RemoveKind::NonDirectory);
        if (!removed && removed.error().kind() != IoErrorKind::NotFound) return removed;
    }
    if (closed != names->begin()) {
        if (auto synced = fs::sync_fd(handle->get()); !synced) return synced;
    }
    for (auto it = closed; it != names->end(); ++it) {
        (void)fs::remove_at(handle->get(), *it, fs::RemoveKind::NonDirectory);
    }
    return {};
}

}  // namespace

ShardResult<void> RunLookupDirectory::checkpoint(const std::string& runs_dir, uint64_t shard_budget) const {
    if (!fingerprint) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup directory has no fingerprint; refusing to checkpoint");
    }
    if (auto removed = remove_old_shards(runs_dir); !removed) return removed;

    const uint64_t budget = std::max(shard_budget, kMinShardBudget);
    std::vector<LookupEntryView> shard;
    uint64_t estimate = kShardBaseEstimate;
    for (const auto& [row_id, locators] : entries) {
        const uint64_t cost = kEntryEstimate + kLocatorEstimate * locators.size();
        if (!shard.empty() && estimate + cost > budget) {
            auto written = write_lookup_shard(shard_path(runs_dir, shard.front().row_id, shard.back().row_id), shard,
                                              *fingerprint);
            if (!written) return written;
            shard.clear();
            estimate = kShardBaseEstimate;
        }
        shard.push_back({row_id, locators});
        estimate += cost;
    }

    // Every closed shard must be in the directory before the open one can be.
    if (auto synced = flush_directory(runs_dir); !synced) return synced;
    const uint64_t first = shard.empty() ? 0 : shard.front().row_id;
    if (auto written = write_lookup_shard(shard_path(runs_dir, first), shard, *fingerprint); !written) return written;
    (void)flush_directory(runs_dir);
    return {};
}

}  // namespace rerazuder::core
