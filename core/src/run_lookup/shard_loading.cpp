// Reading a shard set back. Only a complete set is accepted: a checkpoint
// writes its "-open" shard last, so a set without one as its last shard is
// what a crash during a checkpoint left, and answering from it would hide
// rows.

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

namespace fs = platform::fs;
using platform::IoErrorKind;

// Shards a load reads and decodes at once: a table of a million rows has five.
constexpr std::size_t kShardLoadThreads = 8;

ShardResult<std::vector<uint8_t>> read_shard(const DurableDir& dir, const std::string& name) {
    auto file = open_checked_durable_file_for_read(dir, name);
    if (!file) return tl::unexpected(file.error());
    // Sized by the status the open checked the shard's kind by.
    auto bytes = fs::read_whole_file_bounded(file->fd.get(), file->status, kLookupShardMaxBytes);
    if (!bytes) {
        using Refusal = fs::BoundedReadError::Kind;
        switch (bytes.error().kind) {
            case Refusal::OverLimit:
                return shard_error(IoErrorKind::InvalidData, "run-lookup shard length is out of range");
            // A shard that grew while it was read changed under the reader
            // just as one that shrank; the one text covers both.
            case Refusal::LengthChanged:
                return shard_error(IoErrorKind::InvalidData, "run-lookup shard shrank while being read");
            case Refusal::Io: break;
        }
        return tl::unexpected(std::move(*bytes.error().io));
    }
    if (bytes->size() < kLookupShardMinBytes) {
        return shard_error(IoErrorKind::InvalidData, "run-lookup shard length is out of range");
    }
    return std::move(*bytes);
}

}  // namespace

ShardResult<RunLookupDirectory> RunLookupDirectory::load_shards(const DurableDir& runs_dir,
                                                                uint64_t expected_fingerprint) {
    auto names = fs::read_directory_names(runs_dir.handle.get());
    if (!names) return tl::unexpected(names.error());
    return load_shards(runs_dir, std::move(*names), expected_fingerprint);
}

ShardResult<RunLookupDirectory> RunLookupDirectory::load_shards(const DurableDir& runs_dir,
                                                                std::vector<std::string> listing,
                                                                uint64_t expected_fingerprint) {
    std::erase_if(listing, [](const std::string& name) { return !is_lookup_shard_file_name(name); });
    std::sort(listing.begin(), listing.end());
    if (listing.empty()) return shard_error(IoErrorKind::NotFound, "no run-lookup directory shards present");
    const auto open_shards = std::count_if(listing.begin(), listing.end(),
                                           [](const std::string& name) { return is_open_shard_file_name(name); });
    if (open_shards != 1 || !is_open_shard_file_name(listing.back())) {
        // The damage is the set's, not one file's: the directory is named.
        const char* text = "run-lookup shard set is incomplete: no single open shard ends it";
        return tl::unexpected(
            platform::IoError::with_kind(IoErrorKind::InvalidData, text).in_file({runs_dir.path, std::nullopt}));
    }

    // One shard read and decoded alone: a load of several runs them on a
    // few threads at once, then appends their rows in name order. The first
    // shard in that order to fail is the one reported, as when they are
    // read one after another.
    auto decode_shard = [&](const std::string& name, RunLookupDirectory& into) -> ShardResult<void> {
        const platform::FileDamage shard_file{join_path(runs_dir.path, name), std::nullopt};
        auto bytes = read_shard(runs_dir, name);
        if (!bytes) return tl::unexpected(std::move(bytes.error()).in_file(shard_file));
        // Shards come in row-id order, so their rows append to the flat part;
        // a shard's list for a row id an earlier one gave replaces it.
        auto decoded = decode_lookup_shard(*bytes, expected_fingerprint, into);
        if (!decoded) return tl::unexpected(std::move(decoded.error()).in_file(shard_file));
        return {};
    };
    RunLookupDirectory directory;
    directory.set_fingerprint(expected_fingerprint);
    if (listing.size() == 1) {
        if (auto decoded = decode_shard(listing.front(), directory); !decoded) return tl::unexpected(decoded.error());
        directory.merge_overflow(true);
        return directory;
    }
    std::vector<RunLookupDirectory> parts(listing.size());
    std::vector<ShardResult<void>> decoded(listing.size());
    const std::size_t workers = std::min<std::size_t>(listing.size(), kShardLoadThreads);
    std::vector<std::future<void>> running;
    running.reserve(workers);
    for (std::size_t worker = 0; worker < workers; ++worker) {
        running.push_back(std::async(std::launch::async, [&, worker] {
            for (std::size_t i = worker; i < listing.size(); i += workers) {
                decoded[i] = decode_shard(listing[i], parts[i]);
                if (decoded[i]) parts[i].merge_overflow(true);
            }
        }));
    }
    for (std::future<void>& done : running) done.get();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (!decoded[i]) return tl::unexpected(std::move(decoded[i].error()));
        directory.append_rows_of(std::move(parts[i]));
    }
    directory.merge_overflow(true);
    return directory;
}

}  // namespace rerazuder::core
