#include "core/src/sorted_run/verified_run_files.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace rerazuder::core {

namespace {

// Whose index file an entry is: a table in one index directory, so that two
// roots of one process holding tables of the same id keep an entry each.
struct IndexFileOwner {
    std::uint64_t table_id = 0;
    platform::fs::FileIdentity index_dir;

    friend auto operator<=>(const IndexFileOwner&, const IndexFileOwner&) = default;
};

struct ProcessFiles {
    std::mutex mutex;
    std::set<VerifiedRunFile> files;
    // The lookup by stamp and the one entry an owner holds in it, changed
    // together under the mutex.
    std::map<platform::fs::FileStamp, RecordedIndexFile> index_files;
    std::map<IndexFileOwner, platform::fs::FileStamp> index_owners;
    // What the entries' kept restorations take, all together.
    std::size_t kept_bytes = 0;
    std::atomic<std::uint64_t> verified_in_full{0};
    std::atomic<std::uint64_t> index_digests_taken{0};
};

ProcessFiles& process_files() {
    // Never destroyed: an open on another thread may outlive static
    // destruction at exit.
    static auto* files = new ProcessFiles();
    return *files;
}

}  // namespace

bool verified_in_process(const VerifiedRunFile& file) {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    return known.files.count(file) != 0;
}

void record_verified_in_process(const VerifiedRunFile& file) {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    known.files.insert(file);
}

void record_written_run(int dir_fd, const std::string& name, std::uint64_t table_id, RunId run_id,
                        ValidatedRuns* verified) {
    auto stamp = platform::fs::stamp_at(dir_fd, name);
    if (!stamp) return;
    if (verified != nullptr) verified->insert(ValidatedRunKey{table_id, run_id, stamp->identity});
    record_verified_in_process(VerifiedRunFile{table_id, run_id, *stamp});
}

std::optional<RecordedIndexFile> index_file_in_process(const platform::fs::FileStamp& stamp) {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    auto found = known.index_files.find(stamp);
    if (found == known.index_files.end()) return std::nullopt;
    known.index_digests_taken.fetch_add(1, std::memory_order_relaxed);
    return found->second;
}

void keep_index_restored(const platform::fs::FileStamp& stamp, const platform::Sha256Digest& digest,
                         std::shared_ptr<const KeptGlobalIndex> kept, std::size_t bytes) {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    auto found = known.index_files.find(stamp);
    if (found == known.index_files.end() || found->second.digest != digest || found->second.kept) return;
    if (bytes > kMostIndexBytesKept - known.kept_bytes) return;
    known.kept_bytes += bytes;
    found->second.kept = std::move(kept);
    found->second.kept_bytes = bytes;
}

std::uint64_t index_digests_taken_in_process() {
    return process_files().index_digests_taken.load(std::memory_order_relaxed);
}

namespace {

void erase_index_file(ProcessFiles& known, const platform::fs::FileStamp& stamp) {
    auto found = known.index_files.find(stamp);
    if (found == known.index_files.end()) return;
    known.kept_bytes -= found->second.kept_bytes;
    known.index_files.erase(found);
}

// `stamp`, when taken, as the one entry of `owner`.
void record_index_entry(const IndexFileOwner& owner, const std::optional<platform::fs::FileStamp>& stamp,
                        const platform::Sha256Digest& digest) {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    if (auto held = known.index_owners.find(owner); held != known.index_owners.end()) {
        erase_index_file(known, held->second);
        known.index_owners.erase(held);
    }
    if (!stamp) return;
    // A stamp another owner held (its file moved here) is that owner's no
    // longer.
    if (known.index_files.count(*stamp) != 0) {
        std::erase_if(known.index_owners, [&](const auto& entry) { return entry.second == *stamp; });
        erase_index_file(known, *stamp);
    }
    known.index_files.emplace(*stamp, RecordedIndexFile{digest, nullptr, 0});
    known.index_owners.emplace(owner, *stamp);
}

}  // namespace

void record_written_index(int dir_fd, const std::string& name, std::uint64_t table_id,
                          const platform::Sha256Digest& digest) {
    auto dir = platform::fs::stamp_of(dir_fd);
    if (!dir) return;
    auto stamp = platform::fs::stamp_at(dir_fd, name);
    record_index_entry(IndexFileOwner{table_id, dir->identity},
                       stamp ? std::optional<platform::fs::FileStamp>(*stamp) : std::nullopt, digest);
}

void record_verified_index(std::uint64_t table_id, const platform::fs::FileIdentity& dir,
                           const platform::fs::FileStamp& stamp, const platform::Sha256Digest& digest) {
    record_index_entry(IndexFileOwner{table_id, dir}, stamp, digest);
}

std::size_t index_files_recorded_in_process() {
    ProcessFiles& known = process_files();
    std::lock_guard lock(known.mutex);
    return known.index_files.size();
}

std::uint64_t run_files_verified_in_full() {
    return process_files().verified_in_full.load(std::memory_order_relaxed);
}

void count_run_file_verified_in_full() { process_files().verified_in_full.fetch_add(1, std::memory_order_relaxed); }

}  // namespace rerazuder::core
