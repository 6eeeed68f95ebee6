#include "core/src/table/mount_prefetch.h"

#include <algorithm>
#include <utility>


namespace rerazuder::core {

namespace {

bool same_file(const platform::fs::FileStatus& a, const platform::fs::FileStatus& b) {
    return a.identity == b.identity && a.size == b.size;
}

class PrefetchingGlobalIndexCheck final : public GlobalIndexCheck {
public:
    explicit PrefetchingGlobalIndexCheck(std::shared_ptr<MountPrefetch> prefetch) : prefetch_(std::move(prefetch)) {}

    Result<void> check_readable(const DurableDir& table_dir, uint64_t table_id, const Schema& schema,
                                std::optional<KeyView> subkey, const DurableDir* index_dir) const override {
        // A sealed file's digest is of its opened bytes, taken once opened.
        auto read = read_global_index_file_checked(table_dir, !subkey, index_dir);
        if (!read) return fail(std::move(read.error()));
        if (*read) prefetch_->start_global_index(table_id, std::move(**read), schema, subkey, index_dir != nullptr);
        return {};
    }

private:
    std::shared_ptr<MountPrefetch> prefetch_;
};

}  // namespace

void MountPrefetch::set_run_caches(std::shared_ptr<RawPageCache> raw, std::shared_ptr<DecodedPageCache> decoded) {
    std::lock_guard lock(mutex_);
    run_caches_ = RunPageCaches{std::move(raw), std::move(decoded), 0};
}

std::optional<RunPageCaches> MountPrefetch::run_caches(uint64_t table_id) const {
    std::lock_guard lock(mutex_);
    if (!run_caches_) return std::nullopt;
    RunPageCaches caches = *run_caches_;
    caches.cache_namespace = table_id;
    return caches;
}

void MountPrefetch::keep_runs(uint64_t table_id, RunsKeptOpen runs) {
    std::lock_guard lock(mutex_);
    runs_.insert_or_assign(table_id, std::move(runs));
}

std::optional<RunsKeptOpen> MountPrefetch::take_runs(uint64_t table_id) {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(table_id);
    if (found == runs_.end()) return std::nullopt;
    std::optional<RunsKeptOpen> runs(std::move(found->second));
    runs_.erase(found);
    return runs;
}

void MountPrefetch::start_global_index(uint64_t table_id, CheckedGlobalIndexFile read, const Schema& schema,
                                       std::optional<KeyView> subkey, bool through_swept_dir) {
    const uint64_t size = read.bytes.size();
    const bool large = size >= kLeastPrefetchBytes;
    {
        std::lock_guard lock(mutex_);
        if (large) {
            if (indexes_started_ == kMostReadsAhead) return;
            ++indexes_started_;
        } else {
            if (size > kMostSmallBytesKept - small_bytes_kept_) return;
            small_bytes_kept_ += size;
        }
    }
    std::optional<SecretKey> key;
    if (subkey) key.emplace(*subkey);
    const platform::fs::FileStatus file = read.status;
    // The read is one capture, so its digest stops before its bytes go.
    GlobalIndexParse parse = std::async(
        std::launch::deferred,
        [read = std::move(read), table_id, schema, key = std::move(key)]() {
            if (read.kept) return Result<std::optional<GlobalIndexSnapshot>>(kept_global_index_snapshot(*read.kept, table_id));
            std::optional<GlobalIndexSnapshot> snapshot =
                parse_global_index_bytes(read.bytes, table_id, schema,
                                         key ? std::optional<KeyView>(key->view()) : std::nullopt,
                                         read.prefix_digest.get(), read.recorded_digest);
            if (snapshot && !key && read.bytes.size() >= kGlobalIndexDigestBytes) {
                // Restored without a recorded digest, a plain file's digest
                // was taken in full and held.
                if (!read.recorded_digest && read.dir) {
                    record_global_index_verified(table_id, *read.dir, read.status, read.bytes);
                }
                keep_global_index_restored(table_id, schema, read.status, global_index_ending(read.bytes), *snapshot);
            }
            return Result<std::optional<GlobalIndexSnapshot>>(std::move(snapshot));
        });
    std::lock_guard lock(mutex_);
    indexes_.insert_or_assign(table_id, IndexRead{file, through_swept_dir, schema, std::move(parse)});
}

std::optional<GlobalIndexParse> MountPrefetch::take_global_index(uint64_t table_id, const DurableDir& index_dir,
                                                                 const Schema& schema, bool swept_dir) {
    std::optional<IndexRead> read;
    {
        std::lock_guard lock(mutex_);
        auto found = indexes_.find(table_id);
        if (found == indexes_.end()) return std::nullopt;
        read.emplace(std::move(found->second));
        indexes_.erase(found);
    }
    if (!(read->schema == schema)) return std::nullopt;
    // Read beneath the very handle the mount now holds: the sweep hands each
    // directory on once, the planning gave it back after its read, and the
    // table is not mounted yet, so nothing of this process wrote in `_idx`
    // since; under the root's lease no other process does. The read's own
    // status was taken of the descriptor it opened, after any rename before
    // it. So the name still holds the file read.
    if (swept_dir && read->through_swept_dir) return std::move(read->parse);
    // The name's own status (a link is seen as itself): a file not the one
    // read, or not there now, is read by the mount, which reports why.
    auto status = platform::fs::status_at(index_dir.handle.get(), std::string(kGlobalIndexFileName));
    if (!status || status->kind != platform::fs::FileKind::Regular || !same_file(*status, read->file)) {
        return std::nullopt;
    }
    return std::move(read->parse);
}

void MountPrefetch::start_shards(uint64_t table_id, const DurableDir& runs_dir, uint64_t fingerprint) {
    {
        std::lock_guard lock(mutex_);
        if (shards_started_ == kMostReadsAhead) return;
        ++shards_started_;
    }
    auto dir = runs_dir.duplicate();
    if (!dir) return;
    RunLookupShardLoad load =
        std::async(std::launch::deferred, [dir = std::move(*dir), fingerprint]() {
            return RunLookupDirectory::load_shards(dir, fingerprint);
        });
    std::lock_guard lock(mutex_);
    shards_.insert_or_assign(table_id, ShardRead{fingerprint, std::move(load)});
}

std::optional<RunLookupShardLoad> MountPrefetch::take_shards(uint64_t table_id, uint64_t fingerprint) {
    std::optional<ShardRead> read;
    {
        std::lock_guard lock(mutex_);
        auto found = shards_.find(table_id);
        if (found == shards_.end()) return std::nullopt;
        read.emplace(std::move(found->second));
        shards_.erase(found);
    }
    if (read->fingerprint != fingerprint) return std::nullopt;
    return std::move(read->load);
}

std::shared_ptr<const GlobalIndexCheck> prefetching_global_index_check(std::shared_ptr<MountPrefetch> prefetch) {
    return std::make_shared<const PrefetchingGlobalIndexCheck>(std::move(prefetch));
}

}  // namespace rerazuder::core
