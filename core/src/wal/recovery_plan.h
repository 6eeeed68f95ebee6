#pragma once

// The recovery plan: every committed record of the log in order, with
// continuous sequences and well-formed transactions, within byte and record
// budgets. Also the frame readers of one segment shared by reclaim, the
// controlled replay and single-segment logs. Nothing here writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/wal/segment_reader.h"
#include "core/src/wal/wal_layout.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

struct SegmentRecords {
    uint64_t segment_number = 0;
    std::vector<WalRecord> records;
    // Where the committed frames end: the head's segment may hold more
    // bytes (zeros reserved ahead, a torn frame, a transaction cut short).
    uint64_t end = 0;
};

// The records of every segment of a validated layout, the head's segment
// read only up to its durable length, under the recovery budgets; `bytes`:
// what the records keep of their byte strings (SegmentReader). `opened`,
// when given, gets what each segment's reader found on opening it, for the
// layout's check that follows (check_wal_layout).
Result<std::vector<SegmentRecords>> read_planned_segments(const DurableDir& log_dir, const WalLayout& layout,
                                                          const FrameCipherPtr& cipher,
                                                          RecordBytes bytes = RecordBytes::Kept,
                                                          std::vector<OpenedSegment>* opened = nullptr);
Result<std::vector<WalRecord>> build_recovery_plan(const DurableDir& log_dir, const WalLayout& layout,
                                                   OptionalKey key);

// A layout and what it holds, with the head's segment file's digest when
// the layout's check read it whole.
struct ValidatedSegments {
    WalLayout layout;
    std::vector<SegmentRecords> segments;
    std::optional<SegmentFileDigest> head_segment_file;
};

// validate_wal_layout of `listed` (read_wal_listing), then
// read_planned_segments of the layout, with the same refusals in the same
// order, in about the time of the longer of the two: the layout's digests are computed on threads of their own while this
// one reads the frames (nothing read is used unless the layout holds). The
// frames are opened with `cipher`, or one made from `key` when null.
// `known`: digests the writer of this process computed for segments it
// wrote, given to the layout's check instead of reading the files back
// (SegmentDigestJob::known); never for a log this process did not write.
// `bytes`: as for read_planned_segments.
Result<ValidatedSegments> read_validated_segments(const DurableDir& db_root, const DurableDir& log_dir,
                                                  OptionalKey key, WalLayout listed,
                                                  const FrameCipherPtr* cipher = nullptr,
                                                  std::span<const KnownSegmentDigest> known = {},
                                                  RecordBytes bytes = RecordBytes::Kept);

// Opens a segment of the layout bounded as the plan reads it: the head's
// durable length must lie in [62, size]; the head's segment ends there, or,
// under a head that commits past its length, its frames past it are read up
// to the first that fails a check (SegmentReader::set_unpublished_from).
Result<SegmentReader> open_planned_segment(const DurableDir& log_dir, const WalLayout& layout,
                                           uint64_t segment_number, const FrameCipherPtr& cipher);

Result<std::vector<WalRecord>> read_segment_frames_bounded(SegmentReader& reader, const CancellationScope& scope,
                                                           uint64_t max_records, bool is_final);

// A single-segment log kept at a path of its own: a torn tail at its end is
// skipped, an interior torn frame refused.
Result<std::vector<WalRecord>> read_segment_file(const std::string& path, const FrameCipherPtr& cipher);

Result<void> check_sequence_continuity(std::span<const SegmentRecords> segments);
Result<void> validate_wal_transactions(std::span<const WalRecord> records);

// Joins per-segment lists after checking their continuity and transactions.
Result<std::vector<WalRecord>> join_checked(std::vector<SegmentRecords> segments);

}  // namespace rerazuder::core
