#include <gtest/gtest.h>

#include <thread>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_registry_file.h"
#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

struct Registry : ::testing::Test {
    ScratchDir dir;
    std::shared_ptr<JobRegistry> registry = *JobRegistry::load(dir.root(), std::nullopt);

    uint64_t create(JobKind kind = JobKind::IndexBuild) {
        auto id = registry->create_job(kind, {"t", "i"}, std::nullopt);
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return *id;
    }
    JobState state(uint64_t id) const { return registry->get_job(id)->state; }
    // Walks a new job to `target` along legal edges.
    uint64_t job_in(JobState target) {
        const uint64_t id = create();
        auto go = [&](JobState to) { EXPECT_TRUE(registry->transition_job(id, to).has_value()); };
        switch (target) {
            case JobState::Pending: break;
            case JobState::Running: go(JobState::Running); break;
            case JobState::Paused: go(JobState::Running), go(JobState::Paused); break;
            case JobState::Cancelling: go(JobState::Running), go(JobState::Cancelling); break;
            case JobState::Succeeded: go(JobState::Running), go(JobState::Succeeded); break;
            case JobState::Failed: go(JobState::Running), go(JobState::RollingBack), go(JobState::Failed); break;
            case JobState::RollingBack: go(JobState::Running), go(JobState::RollingBack); break;
        }
        EXPECT_EQ(state(id), target);
        return id;
    }
};

std::string message_of(const JobResult<void>& result) { return result ? "ok" : result.error().message(); }

TEST(JobTime, MicrosSaturateAndStopAtTheEpoch) {
    using namespace std::chrono;
    EXPECT_EQ(job_time_micros(system_clock::time_point(seconds(-5))), 0u);
    EXPECT_EQ(job_time_micros(system_clock::time_point(nanoseconds(1'500'001'999))), 1'500'001u);
}

TEST_F(Registry, CreationChecksItsArgumentsInOrder) {
    const struct {
        JobKind kind;
        JobTarget target;
        size_t definition;
        const char* message;
    } cases[] = {
        {JobKind::IndexBuild, {"", "i"}, 0, "invalid job progress: job target table must not be empty"},
        {JobKind::IndexBuild, {"t", std::nullopt}, kJobBlobLimit + 1,
         "invalid job progress: an index-build job requires a target index"},
        {JobKind::LargeImport, {"t", std::nullopt}, kJobBlobLimit + 1,
         "job checkpoint of 1048577 bytes exceeds the 1048576-byte limit"},
    };
    for (const auto& c : cases) {
        auto refused = registry->create_job(c.kind, c.target, std::vector<uint8_t>(c.definition));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), c.message);
    }
    EXPECT_EQ(registry->snapshot().next_job_id, 1u);
    auto first = registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::vector<uint8_t>(kJobBlobLimit));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1u);
    const JobRecord job = *registry->get_job(1);
    EXPECT_EQ(job.state, JobState::Pending);
    EXPECT_EQ(job.progress, JobProgress{});
    EXPECT_EQ(job.created_at_micros, job.updated_at_micros);
    EXPECT_FALSE(registry->job_cancel_flag(1)->load());
}

TEST_F(Registry, EveryChangeFollowsTheTransitionTable) {
    const uint64_t pending = create();
    EXPECT_EQ(message_of(registry->transition_job(pending, JobState::Pending)),
              "illegal job state transition from Pending to Pending");
    EXPECT_EQ(message_of(registry->transition_job(99, JobState::Running)), "job 99 not found");
    const uint64_t done = job_in(JobState::Succeeded);
    EXPECT_EQ(message_of(registry->transition_job(done, JobState::Failed)),
              "illegal job state transition from Succeeded to Failed");
    EXPECT_EQ(message_of(registry->complete_job(pending)), "illegal job state transition from Pending to Succeeded");
    EXPECT_EQ(message_of(registry->fail_job(pending, "x")), "illegal job state transition from Pending to Failed");
    EXPECT_EQ(message_of(registry->start_job(done)), "illegal job state transition from Succeeded to Running");
    EXPECT_EQ(state(pending), JobState::Pending);
}

TEST_F(Registry, ProgressIsCheckedBeforeTheRecord) {
    const uint64_t running = job_in(JobState::Running);
    const struct {
        uint64_t done, total;
        const char* message;
    } cases[] = {
        {0, 0, "invalid job progress: unit progress requires a nonzero total"},
        {3, 2, "invalid job progress: fraction 1.5 is outside [0.0, 1.0]"},
        {9007199254740993ull, 9007199254740992ull,
         "invalid job progress: done 9007199254740993 exceeds total 9007199254740992"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(registry->report_job_progress(running, c.done, c.total)), c.message);
    ASSERT_TRUE(registry->report_job_progress(running, 4, 4).has_value());
    EXPECT_EQ(registry->get_job(running)->progress, (JobProgress{1.0, 4, 4}));

    const uint64_t paused = job_in(JobState::Paused);
    EXPECT_EQ(message_of(registry->report_job_progress(paused, 1, 2)),
              "job " + std::to_string(paused) + " is Paused, expected Running");
    ASSERT_TRUE(registry->record_job_checkpoint(paused, {1, 2}, {0.25, 9, 1}).has_value());
    EXPECT_EQ(registry->get_job(paused)->progress, (JobProgress{0.25, 9, 1})) << "stored unchecked";
    EXPECT_EQ(message_of(registry->record_job_checkpoint(paused, std::vector<uint8_t>(kJobBlobLimit + 1), {})),
              "job checkpoint of 1048577 bytes exceeds the 1048576-byte limit");

    ASSERT_TRUE(registry->record_job_checkpoint(running, {5}, {0.5, 3, 7}).has_value());
    ASSERT_TRUE(registry->complete_job(running).has_value());
    const JobRecord completed = *registry->get_job(running);
    EXPECT_EQ(completed.progress, (JobProgress{1.0, 3, 7}));
    EXPECT_EQ(completed.checkpoint, std::nullopt);
}

TEST_F(Registry, ProgressIsServedAtOnceAndReachesTheFileWhenDueOrWithTheNextChange) {
    const uint64_t job = job_in(JobState::Running);
    auto on_disk = [&] { return (*JobRegistry::load(dir.root(), std::nullopt))->get_job(job)->progress; };

    registry->set_progress_save_interval_for_testing(std::chrono::hours(1));
    ASSERT_TRUE(registry->report_job_progress(job, 256, 1024).has_value());
    EXPECT_EQ(registry->get_job(job)->progress, (JobProgress{0.25, 256, 1024}));
    EXPECT_EQ(on_disk(), JobProgress{}) << "a report inside the interval writes no file";
    ASSERT_TRUE(registry->record_job_checkpoint(job, {1}, {0.5, 512, 1024}).has_value());
    EXPECT_EQ(on_disk(), (JobProgress{0.5, 512, 1024}));
    ASSERT_TRUE(registry->report_job_progress(job, 768, 1024).has_value());
    ASSERT_TRUE(registry->transition_job(job, JobState::Paused).has_value());
    EXPECT_EQ(on_disk(), (JobProgress{0.75, 768, 1024})) << "the next change carries the last report";

    const uint64_t other = job_in(JobState::Running);
    registry->set_progress_save_interval_for_testing(std::chrono::milliseconds(0));
    ASSERT_TRUE(registry->report_job_progress(other, 1024, 1024).has_value());
    EXPECT_EQ((*JobRegistry::load(dir.root(), std::nullopt))->get_job(other)->progress, (JobProgress{1.0, 1024, 1024}))
        << "a due report writes the file";
}

TEST_F(Registry, ACheckpointSavedWhenDueIsServedAtOnceAndRefusedAtOnceWhenTheFileCouldNotTakeIt) {
    const uint64_t job = job_in(JobState::Running);
    auto on_disk = [&] { return (*JobRegistry::load(dir.root(), std::nullopt))->get_job(job)->checkpoint; };
    const auto due = JobRegistry::Save::WhenDue;
    const std::optional<std::vector<uint8_t>> first(std::vector<uint8_t>{1});

    registry->set_progress_save_interval_for_testing(std::chrono::hours(1));
    ASSERT_TRUE(registry->record_job_checkpoint(job, {1}, {0.5, 512, 1024}, due).has_value());
    EXPECT_EQ(registry->get_job(job)->checkpoint, first);
    EXPECT_EQ(on_disk(), std::nullopt) << "a checkpoint inside the interval writes no file";
    ASSERT_TRUE(registry->transition_job(job, JobState::Paused).has_value());
    EXPECT_EQ(on_disk(), first) << "the next change carries it";

    registry->set_file_limit_for_testing(1);
    EXPECT_NE(message_of(registry->record_job_checkpoint(job, {2}, {}, due)).find("exceeds the"), std::string::npos);
    EXPECT_EQ(registry->get_job(job)->checkpoint, first);
    registry->set_file_limit_for_testing(kJobRegistryMaxBytes);

    registry->set_progress_save_interval_for_testing(std::chrono::milliseconds(0));
    ASSERT_TRUE(registry->record_job_checkpoint(job, {3}, {}, due).has_value());
    EXPECT_EQ(on_disk(), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{3})) << "a due checkpoint writes the file";
}

// A job whose caller learns its id only at its end is written with its
// first checkpoint that must survive a crash, whatever the interval; a job
// started within the interval after the open is written with its next change.
TEST_F(Registry, ChangesSavedWithTheNextWriteWaitForItEvenWhenDue) {
    auto on_disk = [&](uint64_t id) { return (*JobRegistry::load(dir.root(), std::nullopt))->get_job(id); };
    registry->set_progress_save_interval_for_testing(std::chrono::milliseconds(0));
    auto id = registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::vector<uint8_t>{'{', '}'},
                                   JobRegistry::Save::WithNext);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(state(*id), JobState::Pending);
    EXPECT_EQ(on_disk(*id), std::nullopt);
    ASSERT_TRUE(registry->start_job(*id, JobRegistry::Save::WithNext).has_value());
    EXPECT_EQ(state(*id), JobState::Running);
    EXPECT_EQ(on_disk(*id), std::nullopt);
    ASSERT_TRUE(registry->record_job_checkpoint(*id, {5}, {}).has_value());
    const std::optional<JobRecord> saved = on_disk(*id);
    ASSERT_TRUE(saved.has_value());
    // Read back by a new load, which parks a Running job.
    EXPECT_EQ(saved->state, JobState::Paused);
    EXPECT_EQ(saved->checkpoint, std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{5}));

    // Opened afresh, the default interval counts from the open.
    registry = *JobRegistry::load(dir.root(), std::nullopt);
    const uint64_t other = create();
    ASSERT_TRUE(registry->start_job(other, JobRegistry::Save::WhenDue).has_value());
    EXPECT_EQ(on_disk(other)->state, JobState::Pending);
}

TEST_F(Registry, AtMostTwoJobsAreActive) {
    const uint64_t a = create(), b = create(), c = create();
    (void)job_in(JobState::Paused);
    ASSERT_TRUE(registry->start_job(a).has_value());
    ASSERT_TRUE(registry->start_job(b).has_value());
    const auto refused = registry->start_job(c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "concurrent job limit reached: 2 active of 2 allowed");
    EXPECT_EQ(Error::from_job_error(refused.error()).kind(), ErrorKind::ResourceLimitExceeded);
    // Cancelling and RollingBack still count.
    ASSERT_TRUE(registry->cancel_job(a).has_value());
    ASSERT_TRUE(registry->transition_job(b, JobState::RollingBack).has_value());
    EXPECT_FALSE(registry->start_job(c).has_value());
    ASSERT_TRUE(registry->transition_job(b, JobState::Failed).has_value());
    EXPECT_TRUE(registry->start_job(c).has_value());
}

TEST_F(Registry, CancellationByState) {
    const struct {
        JobState from;
        JobState after;
        std::optional<std::string> error;
        bool flag;
        const char* refusal;  // null: accepted
    } cases[] = {
        {JobState::Pending, JobState::Failed, "cancelled before the job started", true, nullptr},
        {JobState::Paused, JobState::Failed, "cancelled while the job was paused", true, nullptr},
        {JobState::Running, JobState::Cancelling, std::nullopt, true, nullptr},
        {JobState::Cancelling, JobState::Cancelling, std::nullopt, false, nullptr},
        {JobState::RollingBack, JobState::RollingBack, std::nullopt, false, nullptr},
        {JobState::Succeeded, JobState::Succeeded, std::nullopt, false,
         "illegal job state transition from Succeeded to Cancelling"},
        {JobState::Failed, JobState::Failed, std::nullopt, false,
         "illegal job state transition from Failed to Cancelling"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(job_state_name(c.from)));
        const uint64_t id = job_in(c.from);
        const auto flag = registry->job_cancel_flag(id);
        EXPECT_EQ(message_of(registry->cancel_job(id)), c.refusal ? c.refusal : "ok");
        const JobRecord job = *registry->get_job(id);
        EXPECT_EQ(job.state, c.after);
        EXPECT_EQ(job.error, c.error);
        EXPECT_EQ(flag->load(), c.flag);
    }
    // A second cancel of a running job changes nothing.
    const uint64_t running = job_in(JobState::Running);
    ASSERT_TRUE(registry->cancel_job(running).has_value());
    const JobRecord once = *registry->get_job(running);
    ASSERT_TRUE(registry->cancel_job(running).has_value());
    EXPECT_EQ(*registry->get_job(running), once);
}

TEST_F(Registry, ResumeRefusesALiveDriveAndAnythingButPaused) {
    const uint64_t paused = job_in(JobState::Paused);
    {
        const auto guard = registry->enter_live_drive(paused);
        EXPECT_EQ(message_of(registry->resume_job(paused)),
                  "job " + std::to_string(paused) + " still has a live drive in this process");
    }
    EXPECT_TRUE(registry->resume_job(paused).has_value());
    EXPECT_EQ(state(paused), JobState::Pending);
    EXPECT_EQ(message_of(registry->resume_job(paused)), "illegal job state transition from Pending to Pending");
}

TEST_F(Registry, WaitsEndAtTerminalStatesTimeOutsOrTheScope) {
    const uint64_t done = job_in(JobState::Succeeded);
    EXPECT_EQ(registry->wait_for_job(done, std::chrono::nanoseconds(0))->state, JobState::Succeeded);
    const uint64_t running = job_in(JobState::Running);
    auto timed_out = registry->wait_for_job(running, std::chrono::nanoseconds(0));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().message(), "timed out waiting for job " + std::to_string(running) + " to become terminal");
    EXPECT_EQ(registry->wait_for_job(77, std::chrono::nanoseconds(0)).error().message(), "job 77 not found");

    // A waiter sees the job finish on another thread.
    std::thread finisher([&] {
        (void)registry->transition_job(running, JobState::RollingBack);
        (void)registry->fail_job(running, "gave up");
    });
    auto finished = registry->wait_for_job(running);
    finisher.join();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->error, "gave up");

    // A Pending job never ends on its own: a cancelled scope ends the wait.
    const uint64_t pending = create();
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    std::thread canceller([&] { scope.cancel(); });
    auto stopped = registry->wait_for_job(pending, kDefaultJobWait, &scope);
    canceller.join();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind(), JobErrorKind::Cancelled);
}

TEST_F(Registry, AFailedSaveChangesNothing) {
    const uint64_t running = job_in(JobState::Running);
    const JobsSnapshot before = registry->snapshot();
    const auto flag = registry->job_cancel_flag(running);
    registry->set_file_limit_for_testing(1);
    EXPECT_FALSE(registry->cancel_job(running).has_value());
    EXPECT_FALSE(registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt).has_value());
    EXPECT_EQ(registry->snapshot(), before);
    EXPECT_FALSE(flag->load()) << "the flag is set only after the save";
}

}  // namespace
}  // namespace rerazuder::core
