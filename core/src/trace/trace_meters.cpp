#include "core/src/trace/trace_meters.h"

#include <chrono>
#include <limits>
#include <type_traits>
#include <vector>

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
    counter = amount > kMax - counter ? kMax : counter + amount;
}

// Set when the thread's stack has been destroyed at thread exit; a plain
// byte needs no destructor, so it stays readable after the stack is gone.
thread_local bool t_stack_destroyed = false;

struct TraceStack {
    std::vector<TraceFrame> frames;
    ~TraceStack() { t_stack_destroyed = true; }
};

thread_local TraceStack t_stack;

// The innermost open frame, or nullptr when none is open. A meter reached
// while the thread is exiting finds no stack and so no frame.
TraceFrame* innermost() {
    if (t_stack_destroyed || t_stack.frames.empty()) {
        return nullptr;
    }
    return &t_stack.frames.back();
}

// Scan execution (stage 8) times itself from its own start.
void set_stage(TraceFrame& f, std::uint8_t code) {
    f.stage = code;
    if (code == 8) {
        f.elapsed_nanos = 0;
    }
}

}  // namespace

void trace_add_scan_stats(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    if (TraceFrame* f = innermost()) {
        add_saturating(f->scan_stats[0], a);
        add_saturating(f->scan_stats[1], b);
        add_saturating(f->scan_stats[2], c);
        add_saturating(f->scan_stats[3], d);
        add_saturating(f->scan_stats[4], e);
    }
}

void trace_add_counts(std::uint64_t a, std::uint64_t b) {
    if (TraceFrame* f = innermost()) {
        add_saturating(f->merge_counts[0], a);
        add_saturating(f->merge_counts[1], b);
    }
}

void trace_add_retrieval(std::uint64_t time_nanos, std::uint64_t inputs, std::uint64_t matches) {
    if (TraceFrame* f = innermost()) {
        add_saturating(f->retrieval_time_nanos, time_nanos);
        add_saturating(f->retrieval_inputs, inputs);
        add_saturating(f->retrieval_matches, matches);
    }
}

void trace_set_frame_flag(std::uint8_t value) {
    if (TraceFrame* f = innermost()) {
        f->detail_flag = value;
    }
}

void trace_record_access(std::uint8_t access_path, std::uint64_t candidate_rows, std::uint64_t condition_count) {
    if (TraceFrame* f = innermost()) {
        f->access_path = access_path;
        f->candidate_rows = candidate_rows;
        f->condition_count = condition_count;
    }
}

void trace_mark_stage(std::uint8_t code) {
    if (TraceFrame* f = innermost()) {
        set_stage(*f, code);
    }
}

void trace_mark_stage_with_marker(std::uint8_t code) {
    if (TraceFrame* f = innermost()) {
        set_stage(*f, code);
        f->stage_marker = 1;
    }
}

bool trace_frame_open() { return innermost() != nullptr; }

SearchTrace* trace_search() {
    TraceFrame* f = innermost();
    return f == nullptr ? nullptr : &f->search;
}

void trace_record_time(Instant start) {
    if (TraceFrame* f = innermost()) {
        static_assert(std::is_same_v<Instant::duration, std::chrono::nanoseconds>);
        const Instant now = std::chrono::steady_clock::now();
        // Subtracted as unsigned ticks: the signed difference overflows for a
        // start far in the past, while the true span always fits in 64 bits.
        f->elapsed_nanos = start >= now ? 0
                                        : static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                                              static_cast<std::uint64_t>(start.time_since_epoch().count());
    }
}

ScopedTraceFrame::ScopedTraceFrame() : depth_(t_stack.frames.size()) { t_stack.frames.emplace_back(); }

ScopedTraceFrame::~ScopedTraceFrame() {
    if (!t_stack_destroyed) {
        t_stack.frames.resize(depth_);
    }
}

const TraceFrame& ScopedTraceFrame::frame() const { return t_stack.frames[depth_]; }

}  // namespace rerazuder::core
