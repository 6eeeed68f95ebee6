/*
 * Drives index-build jobs through run_index_build_job against a real registry in a scratch
 * directory, with fake steps in place of the index work. A drive takes a Pending job, runs its
 * phases in order, records a checkpoint as they complete, and leaves the job Succeeded, Failed or
 * Paused. The tests break drives off by faults, cancels, failures, exceptions and an old copy of
 * the registry file, then resume and compare the phases run with those the checkpoint lacks. The
 * tests at the end do this on background threads tracked by JobThreads.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/src/jobs/index_build_job.h"
#include "core/src/jobs/job_registry_file.h"
#include "core/tests/wal/wal_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

// Steps that record what ran and what state each phase saw; `fail_at`
// makes a phase fail, `throw_at` makes it throw.
class FakeSteps final : public IndexBuildSteps {
public:
    // Filled together with `seen`: entry i there is a copy of the state as phase `ran[i]` received
    // it, before that phase changed anything.
    std::vector<IndexBuildPhase> ran;
    std::vector<IndexBuildState> seen;
    std::optional<IndexBuildPhase> fail_at;
    std::optional<IndexBuildPhase> throw_at;
    // Called as publication starts.
    std::function<void()> on_publish;
    int releases = 0;
    bool pinned = false;

    Result<void> record_pending(IndexBuildState& s, const RunningJob&) override {
        return step(IndexBuildPhase::RecordPending, s);
    }
    Result<void> pin_snapshot(IndexBuildState& s, const RunningJob&) override {
        // The pin is taken only after step succeeds, so a phase made to fail or throw leaves no
        // pin and no epoch behind.
        if (auto ok = step(IndexBuildPhase::PinSnapshot, s); !ok) return ok;
        pinned = true;
        s.pinned_epoch = 5;
        return {};
    }
    Result<void> build_step(IndexBuildState& s, const RunningJob& job) override {
        // One method serves two phases and tells them apart by built_at_epoch: empty on the first
        // call, so BuildHidden, which sets it to 7; on the next call CatchUp, which sets 8. After
        // a resume at CatchUp the restored 7 leads to the same choice.
        const auto phase = s.built_at_epoch ? IndexBuildPhase::CatchUp : IndexBuildPhase::BuildHidden;
        if (auto ok = step(phase, s); !ok) return ok;
        // A fresh context has no last_reported, so each call reports its 256 units. The report
        // comes back as an error once the job is cancelled, which ends the phase before the state
        // changes.
        BuildProgressContext progress{job, std::nullopt};
        if (auto reported = report_build_completion(progress, 256); !reported) return reported;
        s.indexed_rows = 10;
        s.built_at_epoch = s.built_at_epoch ? 8 : 7;
        s.content_watermark = 3;
        return {};
    }
    Result<void> validate(IndexBuildState& s, const RunningJob&) override { return step(IndexBuildPhase::Validate, s); }
    Result<void> publish(IndexBuildState& s, const RunningJob&) override {
        if (auto ok = step(IndexBuildPhase::Publish, s); !ok) return ok;
        if (on_publish) on_publish();
        s.published = true;
        return {};
    }
    void release(IndexBuildState&) override {
        ++releases;
        pinned = false;
    }

private:
    Result<void> step(IndexBuildPhase phase, const IndexBuildState& s) {
        ran.push_back(phase);
        seen.push_back(s);
        if (throw_at == phase) throw std::runtime_error("step threw");
        if (fail_at == phase) return fail(Error::other(fmt::format("boom at {}", index_build_phase_name(phase))));
        return {};
    }
};

// The phases a drive should run when the first `first` are already recorded: with 5, only Publish;
// with 6, nothing, as release_old is left out.
std::vector<IndexBuildPhase> phases_from(std::size_t first) {
    std::vector<IndexBuildPhase> out;
    for (std::size_t i = first; i < kIndexBuildPhaseCount; ++i) {
        // release_old is the steps' release, not a recorded step.
        if (i != static_cast<std::size_t>(IndexBuildPhase::ReleaseOld)) out.push_back(static_cast<IndexBuildPhase>(i));
    }
    return out;
}

struct IndexBuildJob : ::testing::Test {
    ScratchDir dir;
    std::shared_ptr<JobRegistry> registry = *JobRegistry::load(dir.root(), std::nullopt);
    fault::testing::InjectionScope faults;

    uint64_t create() {
        // The `{}` bytes are the job's definition. A job created with nullopt in this place is
        // turned away by resume_index_build, as the background test shows.
        auto id = registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::vector<uint8_t>{'{', '}'});
        EXPECT_TRUE(id.has_value());
        return *id;
    }
    JobRecord job(uint64_t id) const { return *registry->get_job(id); }
    std::optional<BuildPublishCheckpoint> checkpoint(uint64_t id) const {
        const JobRecord record = job(id);
        if (!record.checkpoint) return std::nullopt;
        auto read = read_build_checkpoint(std::string(record.checkpoint->begin(), record.checkpoint->end()));
        EXPECT_TRUE(read.has_value());
        return *read;
    }
    void expect_succeeded(uint64_t id) const {
        const JobRecord record = job(id);
        EXPECT_EQ(record.state, JobState::Succeeded);
        EXPECT_EQ(record.progress.fraction, 1.0);
        // A finished job has nothing to resume from, so its checkpoint must be gone, not merely
        // complete.
        EXPECT_EQ(record.checkpoint, std::nullopt);
    }
};

TEST_F(IndexBuildJob, ACleanDriveRunsTheSevenPhasesAndRecordsEach) {
    const uint64_t id = create();
    FakeSteps steps;
    auto driven = run_index_build_job(*registry, id, steps);
    ASSERT_TRUE(driven.has_value()) << driven.error().message();
    EXPECT_EQ(*driven, id);
    EXPECT_EQ(steps.ran, phases_from(0));
    expect_succeeded(id);
    // Counted in phases at the end, not in the 256 units that the build steps report on the way.
    EXPECT_EQ(job(id).progress.done, 7u);
    EXPECT_FALSE(steps.pinned);
    EXPECT_FALSE(registry->has_live_drive(id));
}

// The two faults hit the points on either side of a phase and park the job as Paused; Cancel and
// Failure end it as Failed.
enum class Mode { FaultBefore, FaultAfter, Cancel, Failure };

// Every phase under each way a drive stops, then the resume.
TEST_F(IndexBuildJob, EachPhaseStopsAndResumesFromItsCheckpoint) {
    for (std::size_t number = 0; number < kIndexBuildPhaseCount; ++number) {
        const auto phase = static_cast<IndexBuildPhase>(number);
        for (Mode mode : {Mode::FaultBefore, Mode::FaultAfter, Mode::Cancel, Mode::Failure}) {
            const bool release_old = phase == IndexBuildPhase::ReleaseOld;
            if (mode == Mode::Failure && release_old) continue;  // giving back cannot fail
            SCOPED_TRACE(fmt::format("{} mode {}", index_build_phase_name(phase), static_cast<int>(mode)));
            fault::testing::reset();
            fault::testing::enable();
            const uint64_t id = create();
            FakeSteps steps;
            const std::string before = index_build_fault_point(phase, false);
            const std::string after = index_build_fault_point(phase, true);
            switch (mode) {
                case Mode::FaultBefore: fault::testing::arm(before, fault::FailAction{}, 1); break;
                case Mode::FaultAfter: fault::testing::arm(after, fault::FailAction{}, 1); break;
                case Mode::Cancel: {
                    auto cancel = std::make_shared<const std::function<void(std::string_view)>>(
                        [this, id](std::string_view) { (void)registry->cancel_job(id); });
                    fault::testing::arm(before, fault::CallbackAction{cancel}, 1);
                    break;
                }
                case Mode::Failure: steps.fail_at = phase; break;
            }
            auto driven = run_index_build_job(*registry, id, steps);
            // Publish is phase 5. The index counts as live for a stop in phase 6, and in phase 5
            // only when the fault comes after the phase; a cancel, failure or fault at its start
            // comes before anything is published.
            const bool published = number > 5 || (number == 5 && mode == Mode::FaultAfter);
            EXPECT_FALSE(steps.pinned) << "the run's holdings are given back";
            EXPECT_FALSE(registry->has_live_drive(id));

            if (mode == Mode::Cancel || mode == Mode::Failure) {
                const std::string text =
                    mode == Mode::Cancel ? "job cancelled"
                                         : fmt::format("job phase failed: boom at {}", index_build_phase_name(phase));
                EXPECT_EQ(job(id).state, JobState::Failed);
                EXPECT_EQ(job(id).error, text);
                if (published) {
                    // Kept: the index is live while the job ended Failed.
                    ASSERT_TRUE(driven.has_value());
                    EXPECT_EQ(*driven, id);
                } else {
                    ASSERT_FALSE(driven.has_value());
                    EXPECT_EQ(driven.error().kind(), mode == Mode::Cancel ? ErrorKind::Cancelled : ErrorKind::Other);
                    // Only a failure's text reaches the caller unchanged; a cancel is converted to
                    // the engine's "execution cancelled", so just its kind is compared.
                    if (mode == Mode::Failure) {
                        EXPECT_EQ(driven.error().message(), text);
                    }
                }
                // A finished job is not driven again.
                FakeSteps again;
                auto refused = run_index_build_job(*registry, id, again);
                ASSERT_FALSE(refused.has_value());
                EXPECT_EQ(refused.error().message(), "illegal job state transition from Failed to Running");
                EXPECT_TRUE(again.ran.empty());
                continue;
            }

            // A fault parks the job at the last recorded phase.
            EXPECT_EQ(job(id).state, JobState::Paused);
            const std::optional<BuildPublishCheckpoint> kept = checkpoint(id);
            // With FaultAfter at phase 2 the build has run but the checkpoint still says 2
            // completed, the same as with FaultBefore. In phase 0 nothing was recorded yet, so
            // there is no checkpoint and 0 is compared.
            EXPECT_EQ(kept ? kept->completed_phases : 0, number);
            if (published) {
                ASSERT_TRUE(driven.has_value());
            } else {
                ASSERT_FALSE(driven.has_value());
                EXPECT_EQ(driven.error().message(),
                          "injected fault: injected fault at `" + (mode == Mode::FaultBefore ? before : after) + "`");
            }
            ASSERT_TRUE(registry->resume_job(id).has_value());
            FakeSteps resumed;
            auto redriven = run_index_build_job(*registry, id, resumed);
            ASSERT_TRUE(redriven.has_value()) << redriven.error().message();
            // The phase that faulted after running runs again: it was not recorded.
            EXPECT_EQ(resumed.ran, phases_from(number));
            expect_succeeded(id);
            // From phase 3 on, the recorded state includes the build's 10 rows. `seen` is empty
            // when phase 6 is resumed, since only the release is left and it records nothing.
            if (!resumed.seen.empty() && number > 2) {
                EXPECT_EQ(resumed.seen.front().indexed_rows, 10u) << "restored from the checkpoint";
                EXPECT_EQ(resumed.seen.front().pinned_epoch, std::optional<uint64_t>(5));
            }
        }
    }
}

TEST_F(IndexBuildJob, CheckpointsAreReadBeforeTheJobStarts) {
    // In turn: all 7 phases done, so only the finish is left; 8 done, beyond the last phase; 16
    // state bytes, one short of the 17 that the shorter form needs; and an object without its
    // state.
    const struct {
        std::string checkpoint;
        const char* message;  // null: drives to success with no phase run
    } cases[] = {
        {encode_build_checkpoint({7, encode_index_build_state({})}), nullptr},
        {encode_build_checkpoint({8, encode_index_build_state({})}),
         "job registry storage: job checkpoint claims 8 completed phases, only 7 exist"},
        {encode_build_checkpoint({3, std::vector<uint8_t>(16)}), "job phase failed: index-build checkpoint is truncated"},
        {"{\"completed_phases\":1}", "job registry storage: job checkpoint deserialize: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkpoint);
        const uint64_t id = create();
        ASSERT_TRUE(registry->start_job(id).has_value());
        ASSERT_TRUE(registry->record_job_checkpoint(id, {c.checkpoint.begin(), c.checkpoint.end()}, {}).has_value());
        ASSERT_TRUE(registry->transition_job(id, JobState::Paused).has_value());
        ASSERT_TRUE(registry->resume_job(id).has_value());
        FakeSteps steps;
        auto driven = run_index_build_job(*registry, id, steps);
        EXPECT_TRUE(steps.ran.empty());
        if (c.message == nullptr) {
            ASSERT_TRUE(driven.has_value());
            expect_succeeded(id);
        } else {
            ASSERT_FALSE(driven.has_value());
            // A prefix match, because the last expected message stops where the reader's own
            // detail begins.
            EXPECT_EQ(driven.error().message().rfind(c.message, 0), 0u) << driven.error().message();
            // Still Pending: a checkpoint that cannot be used is found before the job enters
            // Running, so the refused drive does not change its state.
            EXPECT_EQ(job(id).state, JobState::Pending);
        }
    }
}

// A process killed once its index is published resumes at publication,
// which finds the index there; from any earlier phase the resumed build
// would take its own index for a changed schema.
TEST_F(IndexBuildJob, AKillDuringPublicationResumesAtPublication) {
    // With an hour between progress saves, the file read at publication holds the checkpoint
    // because the drive wrote it before publishing, not because a timed save happened to run.
    registry->set_progress_save_interval_for_testing(std::chrono::hours(1));
    const uint64_t id = create();
    std::vector<uint8_t> file_at_publication;
    FakeSteps steps;
    steps.on_publish = [&] { file_at_publication = wal_test::read_bytes(dir.file("JOBS")); };
    ASSERT_TRUE(run_index_build_job(*registry, id, steps).has_value());
    ASSERT_FALSE(file_at_publication.empty());

    // Putting the old bytes back and loading again stands for the restart: what the first drive
    // saved after publication began is lost, and the job that was running comes back Paused.
    wal_test::write_bytes(dir.file("JOBS"), file_at_publication);
    registry = *JobRegistry::load(dir.root(), std::nullopt);
    EXPECT_EQ(job(id).state, JobState::Paused);
    ASSERT_TRUE(checkpoint(id).has_value());
    EXPECT_EQ(checkpoint(id)->completed_phases, static_cast<uint8_t>(IndexBuildPhase::Publish));
    ASSERT_TRUE(registry->resume_job(id).has_value());
    FakeSteps resumed;
    ASSERT_TRUE(run_index_build_job(*registry, id, resumed).has_value());
    EXPECT_EQ(resumed.ran, phases_from(static_cast<std::size_t>(IndexBuildPhase::Publish)));
    expect_succeeded(id);
}

TEST(IndexBuildCheckpoint, StateBytesByLength) {
    IndexBuildState full{5, 10, 7, 3, true};
    const std::vector<uint8_t> bytes = encode_index_build_state(full);
    // Four 8-byte words for the pinned epoch, the rows, the build epoch and the watermark, then
    // one byte for `published`: 4 * 8 + 1 = 33.
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(*decode_index_build_state(bytes), full);
    // 17 bytes: the epoch, the rows and `published` at offset 16.
    std::vector<uint8_t> short_form(bytes.begin(), bytes.begin() + 16);
    short_form.push_back(1);
    EXPECT_EQ(*decode_index_build_state(short_form), (IndexBuildState{5, 10, std::nullopt, std::nullopt, true}));
    // Zero words: epochs none, the watermark present as 0.
    const IndexBuildState zeros = *decode_index_build_state(std::vector<uint8_t>(33));
    EXPECT_EQ(zeros, (IndexBuildState{std::nullopt, 0, std::nullopt, 0, false}));
    EXPECT_EQ(encode_build_checkpoint({2, {1, 2}}), R"({"completed_phases":2,"state":[1,2]})");
    // The reader also takes a bare array in field order, with space after it. In the object form
    // the keys may come in either order, while an unknown or repeated key is refused.
    EXPECT_EQ(*read_build_checkpoint(R"([2,[1,2]] )"), (BuildPublishCheckpoint{2, {1, 2}}));
    EXPECT_EQ(*read_build_checkpoint(R"({"state":[],"completed_phases":1})"), (BuildPublishCheckpoint{1, {}}));
    EXPECT_FALSE(read_build_checkpoint(R"({"completed_phases":1,"state":[],"x":0})").has_value());
    EXPECT_FALSE(read_build_checkpoint(R"({"completed_phases":1,"completed_phases":1,"state":[]})").has_value());
}

TEST_F(IndexBuildJob, ADriveEndingInAnErrorDoesNotLeaveItsJobRunning) {
    {
        // The checkpoint after the first phase cannot be saved.
        const uint64_t id = create();
        FakeSteps steps;
        const auto size = wal_test::read_bytes(dir.file("JOBS")).size();
        // The file may grow by 40 bytes from its present size, too few for the checkpoint. The
        // usual bound is put back before the resume, whose drive has checkpoints of its own to
        // save.
        registry->set_file_limit_for_testing(size + 40);
        auto driven = run_index_build_job(*registry, id, steps);
        registry->set_file_limit_for_testing(kJobRegistryMaxBytes);
        ASSERT_FALSE(driven.has_value());
        EXPECT_NE(driven.error().message().find("exceeds the"), std::string::npos) << driven.error().message();
        EXPECT_EQ(job(id).state, JobState::Paused);
        ASSERT_TRUE(registry->resume_job(id).has_value());
        FakeSteps resumed;
        EXPECT_TRUE(run_index_build_job(*registry, id, resumed).has_value());
    }
    {
        // A step that throws.
        const uint64_t id = create();
        FakeSteps steps;
        steps.throw_at = IndexBuildPhase::CatchUp;
        // The exception reaches the caller, yet on its way out the job is parked, the pin released
        // and the live drive ended. 3 completed phases show that CatchUp was not recorded.
        EXPECT_THROW((void)run_index_build_job(*registry, id, steps), std::runtime_error);
        EXPECT_EQ(job(id).state, JobState::Paused);
        EXPECT_FALSE(steps.pinned);
        EXPECT_FALSE(registry->has_live_drive(id));
        EXPECT_EQ(checkpoint(id)->completed_phases, 3);
    }
    {
        // A second drive of a running job leaves the first one's job alone.
        const uint64_t id = create();
        ASSERT_TRUE(registry->start_job(id).has_value());
        // Plays the part of the first drive; it is kept in a named variable so that it lasts until
        // the block ends.
        const auto live = registry->enter_live_drive(id);
        FakeSteps steps;
        auto refused = run_index_build_job(*registry, id, steps);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "illegal job state transition from Running to Running");
        EXPECT_EQ(job(id).state, JobState::Running);
    }
}

TEST_F(IndexBuildJob, BackgroundBuildsRunOnNamedThreadsAndResume) {
    JobThreads threads;
    const uint64_t id = create();
    // Shared with the callback, which runs on the build's thread. The test reads it only after
    // that drive has let go, so the two accesses do not overlap.
    auto names = std::make_shared<std::vector<std::optional<std::string>>>();
    auto record_name = std::make_shared<const std::function<void(std::string_view)>>(
        [names](std::string_view) {
            names->push_back(current_job_thread_name());
            char os_name[32] = {};
            pthread_getname_np(pthread_self(), os_name, sizeof os_name);
            names->push_back(std::string(os_name));
        });
    // Validate comes right before Publish, so a single drive first notes its thread's names and is
    // then parked by the fault.
    fault::testing::arm("job.validate.before", fault::CallbackAction{record_name}, 1);
    fault::testing::arm("job.publish.before", fault::FailAction{}, 1);
    ASSERT_TRUE(spawn_index_build_job(registry, threads, id, std::make_shared<FakeSteps>()).has_value());
    // Paused by the fault: a wait would not end, so wait for the pause and
    // for the drive to let go (until then a resume is refused as live).
    while (registry->get_job(id)->state != JobState::Paused || registry->has_live_drive(id)) {
        std::this_thread::yield();
    }
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ((*names)[0], "rerazuder-index-" + std::to_string(id));
    EXPECT_EQ((*names)[1], "rzi-" + std::to_string(id)) << "the system name fits 15 bytes";
    EXPECT_EQ(index_build_system_thread_name(12), "rzi-12");
    // The largest id has 20 digits, and "rzi-" leaves room for 11 in the 15 bytes Linux allows a
    // thread name, so the name is cut to fit.
    EXPECT_EQ(index_build_system_thread_name(18446744073709551615ull).size(), 15u);

    const IndexBuildStepsFactory factory = [](const JobRecord&) -> Result<std::shared_ptr<IndexBuildSteps>> {
        return std::make_shared<FakeSteps>();
    };
    ASSERT_TRUE(resume_index_build(registry, threads, id, factory).has_value());
    auto finished = registry->wait_for_job(id);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->state, JobState::Succeeded);

    // From here on the refusals: a succeeded job, a job of another kind, an unknown id and a job
    // without a definition each give a different error.
    const auto conflict = resume_index_build(registry, threads, id, factory);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().message(),
              "transaction conflict: index build job " + std::to_string(id) + " cannot resume from Succeeded");
    auto other = registry->create_job(JobKind::LargeImport, {"t", std::nullopt}, std::nullopt);
    EXPECT_EQ(resume_index_build(registry, threads, *other, factory).error().message(),
              "invalid argument: job " + std::to_string(*other) + " is not an index build");
    EXPECT_EQ(resume_index_build(registry, threads, 999, factory).error().kind(), ErrorKind::NotFound);
    auto bare = registry->create_job(JobKind::IndexBuild, {"t", "x"}, std::nullopt);
    EXPECT_EQ(resume_index_build(registry, threads, *bare, factory).error().message(),
              "index build job " + std::to_string(*bare) + " has no reconstructible definition");
}

TEST_F(IndexBuildJob, ClosingCancelsBuildsAndWaitsForTheirThreads) {
    JobThreads threads;
    const uint64_t running = create();
    const uint64_t pending = create();
    // The running build stops in its second phase until the close cancels it.
    auto wait_for_cancel = std::make_shared<const std::function<void(std::string_view)>>([this, running](std::string_view) {
        auto flag = registry->job_cancel_flag(running);
        while (!flag->load()) std::this_thread::yield();
    });
    // Holds the build in place: without it the fake steps could finish before the close, and there
    // would be nothing left to cancel.
    fault::testing::arm("job.pin_snapshot.before", fault::CallbackAction{wait_for_cancel}, 1);
    ASSERT_TRUE(spawn_index_build_job(registry, threads, running, std::make_shared<FakeSteps>()).has_value());
    while (registry->get_job(running)->state != JobState::Running) std::this_thread::yield();
    // The close cancels the running build, which lets the callback return, and then joins its
    // thread; a join without the cancel would not end.
    threads.close_and_join(*registry);
    EXPECT_TRUE(threads.tracked_jobs().empty());
    EXPECT_EQ(job(running).state, JobState::Failed);
    EXPECT_EQ(job(running).error, "job cancelled");
    // The Pending job had no thread: the close leaves it for the next open.
    EXPECT_EQ(job(pending).state, JobState::Pending);
    // A refused close leaves the database usable: builds start again.
    ASSERT_TRUE(spawn_index_build_job(registry, threads, pending, std::make_shared<FakeSteps>()).has_value());
    EXPECT_EQ(registry->wait_for_job(pending)->state, JobState::Succeeded);
}

}  // namespace
}  // namespace rerazuder::core
