#include "core/src/wal/segment_digests.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/src/durable_file/reading.h"
#include "core/src/wal/wal_head.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// A closed segment is up to 64 MiB: a few threads hash a long log several
// times faster, more would only contend with the open's own reads.
constexpr size_t kDigestThreads = 4;

// Fewer bytes than this are digested by the one asking, sooner than a
// thread could start: the head segment of a log closed cleanly holds a few
// frames. A closed segment's whole file is read on the threads.
constexpr uint64_t kLeastThreadedBytes = uint64_t{1} << 20;

// The head segment's file is asked for its size only when its prefix is
// short: it may hold frames past the prefix, read with the whole file. A
// file that cannot be looked at is left to the job, which reports why.
bool worth_a_thread(const DurableDir& log_dir, const SegmentDigestJob& job) {
    if (!job.length || *job.length >= kLeastThreadedBytes) return true;
    if (!job.whole_file_too) return false;
    auto status = platform::fs::status_at(log_dir.handle.get(), segment_file_name(job.segment_number));
    return !status || status->size >= kLeastThreadedBytes;
}

// A job of a segment this process wrote is given the digest its writer
// computed over the bytes as it appended them, which are the bytes the file
// holds: hashing them again would only catch damage done on disk since,
// which the next open's check of the log still catches, and the caller
// still reads every frame under its own checks. A file no longer of the
// length written is hashed as it stands.
Result<Digest32> run_prefix_job(const DurableDir& log_dir, const SegmentDigestJob& job,
                                std::optional<SegmentFileDigest>& whole_file) {
    const bool known_prefix = job.known && job.length && !job.whole_file_too && *job.length == job.known->length;
    if (known_prefix) return job.known->digest;
    if (!job.length && !job.known) return segment_digest(log_dir, job.segment_number);
    const std::string name = segment_file_name(job.segment_number);
    auto file = open_checked_durable_file_for_read(log_dir, name);
    if (!file) return fail(Error::io(std::move(file.error())));
    if (!job.length) {
        const uint64_t size = file->status.size;
        if (size == job.known->length) return job.known->digest;
        return prefix_digest(std::move(*file), join_path(log_dir.path, name), size);
    }
    if (!job.whole_file_too) return prefix_digest(std::move(*file), join_path(log_dir.path, name), *job.length);
    auto both = prefix_and_file_digest(std::move(*file), join_path(log_dir.path, name), *job.length);
    if (!both) return fail(std::move(both.error()));
    whole_file = both->file;
    return both->prefix;
}

}  // namespace

SegmentDigests::SegmentDigests(const DurableDir& log_dir, std::vector<SegmentDigestJob> jobs)
    : log_dir_(&log_dir),
      jobs_(std::move(jobs)),
      promises_(jobs_.size()),
      taken_(jobs_.size(), false),
      whole_files_(jobs_.size()) {
    futures_.reserve(promises_.size());
    for (auto& promise : promises_) futures_.push_back(promise.get_future());
    const bool threaded = std::any_of(jobs_.begin(), jobs_.end(),
                                      [&](const SegmentDigestJob& job) { return worth_a_thread(log_dir, job); });
    const size_t wanted = threaded ? std::min(jobs_.size(), kDigestThreads) : 0;
    try {
        for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads: the ones started run every job. With none, every
        // digest is computed by the one asking for it.
    }
}

SegmentDigests::~SegmentDigests() {
    // Jobs not yet started are not wanted any more.
    next_.store(jobs_.size());
    for (std::thread& thread : threads_) thread.join();
}

void SegmentDigests::work() {
    for (size_t i = next_.fetch_add(1); i < jobs_.size(); i = next_.fetch_add(1)) {
        try {
            std::optional<SegmentFileDigest> whole_file;
            Result<Digest32> digest = run_prefix_job(*log_dir_, jobs_[i], whole_file);
            promises_[i].set_value(Digests{std::move(digest), whole_file});
        } catch (...) {
            promises_[i].set_exception(std::current_exception());
        }
    }
}

std::optional<Result<Digest32>> SegmentDigests::take(uint64_t segment_number, std::optional<uint64_t> length) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
        if (taken_[i] || jobs_[i].segment_number != segment_number || jobs_[i].length != length) continue;
        taken_[i] = true;
        // No thread runs the jobs: this one, here, where it would wait.
        if (threads_.empty()) return run_prefix_job(*log_dir_, jobs_[i], whole_files_[i]);
        Digests got = futures_[i].get();
        whole_files_[i] = got.whole_file;
        return std::move(got.digest);
    }
    return std::nullopt;
}

std::optional<SegmentFileDigest> SegmentDigests::take_whole_file(uint64_t segment_number) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
        if (taken_[i] && jobs_[i].segment_number == segment_number && whole_files_[i]) return whole_files_[i];
    }
    return std::nullopt;
}

Result<Digest32> whole_segment_digest(const DurableDir& log_dir, uint64_t segment_number, SegmentDigests* ahead) {
    if (ahead != nullptr) {
        if (auto digest = ahead->take(segment_number, std::nullopt)) return std::move(*digest);
    }
    return segment_digest(log_dir, segment_number);
}

}  // namespace rerazuder::core
