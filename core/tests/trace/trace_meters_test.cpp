#include "core/src/trace/trace_meters.h"

#include <array>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

void run_every_meter() {
    trace_add_scan_stats(1, 2, 3, 4, 5);
    trace_add_counts(6, 7);
    trace_add_retrieval(8, 9, 10);
    trace_set_frame_flag();
    trace_mark_stage_with_marker(7);
    trace_record_time(std::chrono::steady_clock::now() - 1ms);
}

TEST(TraceMetersTest, MetersWithoutAFrameDoNothing) {
    run_every_meter();
    ScopedTraceFrame frame;
    const TraceFrame& f = frame.frame();
    EXPECT_EQ(f.scan_stats, (std::array<std::uint64_t, 5>{}));
    EXPECT_EQ(f.merge_counts, (std::array<std::uint64_t, 2>{}));
    EXPECT_EQ(f.elapsed_nanos, 0u);
    EXPECT_EQ(f.retrieval_inputs, 0u);
    EXPECT_EQ(f.detail_flag, 0);
    EXPECT_EQ(f.stage, 0);
    EXPECT_EQ(f.stage_marker, 0);
}

TEST(TraceMetersTest, AFrameIsOpenWhileAnyFrameLives) {
    EXPECT_FALSE(trace_frame_open());
    {
        ScopedTraceFrame outer;
        EXPECT_TRUE(trace_frame_open());
        {
            ScopedTraceFrame inner;
            EXPECT_TRUE(trace_frame_open());
        }
        EXPECT_TRUE(trace_frame_open());
        std::thread([] { EXPECT_FALSE(trace_frame_open()); }).join();
    }
    EXPECT_FALSE(trace_frame_open());
}

TEST(TraceMetersTest, OnlyTheInnermostFrameChanges) {
    ScopedTraceFrame outer;
    {
        ScopedTraceFrame inner;
        run_every_meter();
        const TraceFrame& f = inner.frame();
        EXPECT_EQ(f.scan_stats, (std::array<std::uint64_t, 5>{1, 2, 3, 4, 5}));
        EXPECT_EQ(f.merge_counts, (std::array<std::uint64_t, 2>{6, 7}));
        EXPECT_EQ(f.retrieval_time_nanos, 8u);
        EXPECT_EQ(f.retrieval_inputs, 9u);
        EXPECT_EQ(f.retrieval_matches, 10u);
        EXPECT_EQ(f.detail_flag, 1);
        EXPECT_EQ(f.stage, 7);
        EXPECT_EQ(f.stage_marker, 1);
        EXPECT_GE(f.elapsed_nanos, 1'000'000u);
    }
    EXPECT_EQ(outer.frame().scan_stats[0], 0u);
    EXPECT_EQ(outer.frame().detail_flag, 0);
    trace_add_counts(1, 1);
    EXPECT_EQ(outer.frame().merge_counts[0], 1u);
}

TEST(TraceMetersTest, CountersSaturate) {
    ScopedTraceFrame frame;
    trace_add_scan_stats(kMax - 10, kMax, 0, 0, 0);
    trace_add_scan_stats(20, 1, 0, 0, 0);
    trace_add_counts(kMax - 10, 0);
    trace_add_counts(20, 0);
    trace_add_retrieval(kMax, kMax, 0);
    trace_add_retrieval(1, 0, 0);
    EXPECT_EQ(frame.frame().scan_stats[0], kMax);
    EXPECT_EQ(frame.frame().scan_stats[1], kMax);
    EXPECT_EQ(frame.frame().merge_counts[0], kMax);
    EXPECT_EQ(frame.frame().retrieval_time_nanos, kMax);
}

TEST(TraceMetersTest, StagesAndTimings) {
    ScopedTraceFrame frame;
    trace_record_time(std::chrono::steady_clock::now() + 1h);  // a start in the future reads as 0
    EXPECT_EQ(frame.frame().elapsed_nanos, 0u);
    trace_record_time(Instant::min());  // the span exceeds what a signed count holds
    EXPECT_GT(frame.frame().elapsed_nanos, std::uint64_t{1} << 63);
    trace_record_time(std::chrono::steady_clock::now() - 2ms);
    EXPECT_GE(frame.frame().elapsed_nanos, 2'000'000u);
    trace_mark_stage(9);
    EXPECT_EQ(frame.frame().stage, 9);
    EXPECT_GE(frame.frame().elapsed_nanos, 2'000'000u);
    trace_mark_stage(8);  // scan execution restarts the elapsed time
    EXPECT_EQ(frame.frame().stage, 8);
    EXPECT_EQ(frame.frame().elapsed_nanos, 0u);
    EXPECT_EQ(frame.frame().stage_marker, 0);
}

TEST(TraceMetersTest, FramesBelongToTheirThread) {
    ScopedTraceFrame frame;
    std::thread([] {
        trace_add_counts(5, 5);  // this thread has no frame
        ScopedTraceFrame own;
        trace_add_counts(1, 1);
        EXPECT_EQ(own.frame().merge_counts[0], 1u);
    }).join();
    EXPECT_EQ(frame.frame().merge_counts[0], 0u);
}

}  // namespace
}  // namespace rerazuder::core
