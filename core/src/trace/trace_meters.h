#pragma once

#include <cstddef>
#include <cstdint>

#include "core/src/execution/clock.h"
#include "core/src/trace/trace_frame.h"

namespace rerazuder::core {

// Per-thread meters. Each updates only the innermost open frame of the
// calling thread and does nothing when none is open, so library code calls
// them unconditionally: no lock, no allocation.
void trace_add_scan_stats(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e);
void trace_add_counts(std::uint64_t a, std::uint64_t b);
// Candidate-set retrieval: time spent, candidates in, candidates kept.
void trace_add_retrieval(std::uint64_t time_nanos, std::uint64_t inputs, std::uint64_t matches);
// The frame's detail flag, 1 unless told: the statement driver's fast-path
// marker, 2 when a statement reached the foreign-key join test and 1 when a
// short cut answered it.
void trace_set_frame_flag(std::uint8_t value = 1);
// A table read's access path, candidate rows and condition count.
void trace_record_access(std::uint8_t access_path, std::uint64_t candidate_rows, std::uint64_t condition_count);
// Stage codes in use: 9 statement execution, 1/3/7 scan planning (7 also a
// limited row query), 5 the build of a multi-run cursor, 8 scan
// execution. Code 8 also restarts the frame's elapsed time.
void trace_mark_stage(std::uint8_t code);
// The marking form: sets the stage and the stage marker.
void trace_mark_stage_with_marker(std::uint8_t code);
// Elapsed nanoseconds since `start` (0 if it lies in the future).
void trace_record_time(Instant start);
// Whether the calling thread has a frame open: a caller reads the clock for
// trace_record_time only when a frame would keep the reading.
bool trace_frame_open();

// The innermost open frame's search record, or none: a ranked search fills
// it directly (trace_sum for its counters).
SearchTrace* trace_search();

// Opens a frame on the calling thread for its lifetime; frames nest, the
// newest is the innermost. Must be destroyed on the thread that made it, in
// reverse order of opening.
class ScopedTraceFrame {
public:
    ScopedTraceFrame();
    ~ScopedTraceFrame();
    ScopedTraceFrame(const ScopedTraceFrame&) = delete;
    ScopedTraceFrame& operator=(const ScopedTraceFrame&) = delete;

    // The frame as the meters have left it so far.
    const TraceFrame& frame() const;

private:
    std::size_t depth_;
};

}  // namespace rerazuder::core
