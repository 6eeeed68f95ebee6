/*
 * Checks when a build's unit count reaches the job registry. The tests drive report_build_progress
 * and report_build_completion with a context whose registry is a recording fake, then compare the
 * calls it saw with the counts fed in. Both functions share last_reported in that context: it
 * holds back a repeat of the same count, and it moves only once the registry has accepted a
 * report. The order of calls within a test therefore matters.
 */
#include "core/src/jobs/build_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace rerazuder::core {
namespace {

// Stands in for the job registry: records every call and refuses a count
// above the total, as the registry does, or once what the test arms.
class RecordingRegistry : public JobProgressRecorder {
public:
    struct Call {
        uint64_t job_id;
        uint64_t done;
        uint64_t total;
        bool operator==(const Call&) const = default;
    };

    tl::expected<void, JobError> report_job_progress(uint64_t job_id, uint64_t done,
                                                     uint64_t total) override {
        // Kept before any refusal is decided, so a refused report counts as a call too; the retry
        // test relies on seeing 256 twice.
        calls.push_back({job_id, done, total});
        if (refusal) {
            // Moved out and cleared, so an armed refusal answers one call and the next goes by the
            // total check.
            JobError error = std::move(*refusal);
            refusal.reset();
            return tl::unexpected(std::move(error));
        }
        if (done > total) {
            return tl::unexpected(JobError::invalid_progress(
                "done " + std::to_string(done) + " exceeds total " + std::to_string(total)));
        }
        return {};
    }

    std::vector<Call> calls;
    std::optional<JobError> refusal;
};

struct Build {
    std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Built from registry and cancel, so it must stay declared after both: members are initialised
    // in declaration order.
    BuildProgressContext context{RunningJob{registry, cancel, 42}, std::nullopt};
    std::atomic<uint64_t> units_done{0};

    Result<void> progress(uint64_t done, uint64_t total) {
        units_done = done;
        return report_build_progress(context, units_done, total);
    }
    std::vector<uint64_t> recorded() const {
        std::vector<uint64_t> out;
        for (const auto& call : registry->calls) out.push_back(call.done);
        return out;
    }
};

TEST(BuildProgress, ReportingAfterEveryUnitRecordsEach256thAndTheEnd) {
    Build build;
    for (uint64_t done = 0; done <= 1000; ++done) ASSERT_TRUE(build.progress(done, 1000));
    // 1000 went out in the loop's last round, so completion adds no second entry.
    ASSERT_TRUE(report_build_completion(build.context, 1000));
    EXPECT_EQ(build.recorded(), (std::vector<uint64_t>{0, 256, 512, 768, 1000}));
    EXPECT_EQ(build.registry->calls.back(), (RecordingRegistry::Call{42, 1000, 1000}));
}

TEST(BuildProgress, WhatIsRecordedAtEachPoint) {
    struct Step {
        uint64_t done;
        uint64_t total;
        bool recorded;
    };
    const std::vector<Step> steps = {
        {300, 0, false},    // a total of 0 records nothing, whatever the count
        {255, 1000, false}, // neither a multiple of 256 nor the total
        {257, 1000, false},
        {256, 1000, true},
        {256, 1000, false}, // the count just reported
        {1000, 1000, true}, // the total
    };
    Build build;
    std::size_t calls = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.done) + " of " + std::to_string(step.total));
        ASSERT_TRUE(build.progress(step.done, step.total));
        if (step.recorded) ++calls;
        EXPECT_EQ(build.registry->calls.size(), calls);
    }
}

TEST(BuildProgress, CancellationIsCheckedFirstOnEveryCall) {
    Build build;
    build.cancel->store(true);
    // A total of 0 would otherwise succeed without recording, so the Cancelled error shows that
    // the flag is looked at before that shortcut; 1000 covers a count that would have been
    // recorded.
    for (uint64_t total : {0u, 1000u}) {
        auto refused = build.progress(256, total);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    }
    auto completion = report_build_completion(build.context, 10);
    ASSERT_FALSE(completion);
    EXPECT_EQ(completion.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(build.registry->calls.empty());
}

TEST(BuildProgress, CompletionRecordsOnceAndNothingForZero) {
    Build build;
    ASSERT_TRUE(report_build_completion(build.context, 0));
    EXPECT_TRUE(build.registry->calls.empty());
    // 512 is both a multiple of 256 and the total, yet it makes one record, and completion finds
    // it already reported.
    ASSERT_TRUE(build.progress(512, 512));
    ASSERT_TRUE(report_build_completion(build.context, 512));
    EXPECT_EQ(build.recorded(), (std::vector<uint64_t>{512}));
}

TEST(BuildProgress, AFailedReportIsTriedAgainAndComesBackConverted) {
    Build build;
    build.registry->refusal = JobError::not_found(42);
    auto missing = build.progress(256, 1000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "not found: job 42");
    // A refused count must not be remembered: if last_reported held 256 here, the retry below
    // would be taken for a repeat and dropped.
    EXPECT_FALSE(build.context.last_reported.has_value());

    ASSERT_TRUE(build.progress(256, 1000));
    EXPECT_EQ(build.recorded(), (std::vector<uint64_t>{256, 256}));
    EXPECT_EQ(build.context.last_reported, 256u);
}

TEST(BuildProgress, ACountAboveTheTotalIsPassedOnAndRefusedByTheRegistry) {
    Build build;
    // 256 gets past the filter as a multiple of 256 although the total is only 100.
    auto refused = build.progress(256, 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "invalid argument: done 256 exceeds total 100");
}

}  // namespace
}  // namespace rerazuder::core
