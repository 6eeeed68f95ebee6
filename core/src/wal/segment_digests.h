#pragma once

// The SHA-256 digests the validation of a log's layout compares (each closed
// segment's whole file, the head segment's durable prefix), computed on a
// few threads of their own while the caller reads the segments' frames. The
// validation asks for each digest where it always did, so what it refuses
// and in which order stays the same; a digest nobody started is computed by
// the one asking.

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/wal_head.h"

namespace rerazuder::core {

// The digest of a segment's first `length` bytes that the writer of this
// process computed as it appended them.
struct KnownSegmentDigest {
    uint64_t segment_number = 0;
    uint64_t length = 0;
    Digest32 digest{};
};

struct SegmentDigestJob {
    uint64_t segment_number = 0;
    // The first `length` bytes; the whole file as it stands when absent.
    std::optional<uint64_t> length;
    // With a length: the whole file's digest too, from the same read.
    bool whole_file_too = false;
    // Given instead of reading the file back when it covers what is asked:
    // the prefix of exactly its length, or the whole file while the file is
    // still that long.
    std::optional<KnownSegmentDigest> known;
};

class SegmentDigests {
public:
    SegmentDigests() = default;
    // Starts the jobs; `log_dir` must outlive this object.
    SegmentDigests(const DurableDir& log_dir, std::vector<SegmentDigestJob> jobs);
    SegmentDigests(const SegmentDigests&) = delete;
    SegmentDigests& operator=(const SegmentDigests&) = delete;
    // Waits for every job still running.
    ~SegmentDigests();

    // The digest of a job started for exactly this segment and length,
    // waiting for it; nothing when none was (or could be) started.
    std::optional<Result<Digest32>> take(uint64_t segment_number, std::optional<uint64_t> length);
    // The whole file's digest of a job taken above that asked for it.
    std::optional<SegmentFileDigest> take_whole_file(uint64_t segment_number);

private:
    struct Digests {
        Result<Digest32> digest;
        std::optional<SegmentFileDigest> whole_file;
    };
    void work();

    const DurableDir* log_dir_ = nullptr;
    std::vector<SegmentDigestJob> jobs_;
    std::vector<std::promise<Digests>> promises_;
    std::vector<std::future<Digests>> futures_;
    std::vector<bool> taken_;
    std::vector<std::optional<SegmentFileDigest>> whole_files_;
    std::atomic<size_t> next_{0};
    std::vector<std::thread> threads_;
};

// What the layout validation asks for: the digest of the whole segment.
Result<Digest32> whole_segment_digest(const DurableDir& log_dir, uint64_t segment_number, SegmentDigests* ahead);

}  // namespace rerazuder::core
