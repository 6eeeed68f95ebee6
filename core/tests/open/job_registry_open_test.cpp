// The job registry as the open loads it and the close leaves it: sealed
// with the metadata key in an encrypted database, its interrupted jobs
// repaired at the next open, a damaged file refusing the open, and the
// close cancelling the background builds and waiting for their threads.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/src/jobs/index_build_job.h"
#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;

JobRegistry& jobs_of(const Database& database) { return *database.core().services().jobs; }

TEST(JobRegistryOpen, AnEncryptedDatabaseSealsItsJobs) {
    testing::ScratchDir dir;
    const std::string path = dir.at("db");
    const RootAccess access{"correct horse", std::nullopt, std::nullopt};
    auto db = create_database_at(path, access);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    auto id = jobs_of(**db).create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(jobs_of(**db).start_job(*id).has_value());
    close_or_fail(*db);
    const std::string sealed = dir.read("db/JOBS");
    EXPECT_NE(sealed.substr(0, 8), "TERVAJOB");
    EXPECT_EQ(sealed.find("IndexBuild"), std::string::npos);

    auto reopened = open_database_at(path, access);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ(jobs_of(**reopened).get_job(*id)->state, JobState::Paused);
    close_or_fail(*reopened);
    EXPECT_NE(dir.read("db/JOBS"), sealed) << "the repair was written back";

    // A damaged registry refuses the open, and leaves the root openable once
    // it is whole again.
    const std::string good = dir.read("db/JOBS");
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 1;
    dir.write("db/JOBS", damaged);
    auto refused = open_database_at(path, access);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "job registry storage: job registry authentication failed (wrong key or tampered)");
    dir.write("db/JOBS", good);
    auto again = open_database_at(path, access);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    close_or_fail(*again);
}

// Holds the database the way a real build does and waits in its build step
// for the cancellation.
class HeldBuild final : public IndexBuildSteps {
public:
    explicit HeldBuild(std::shared_ptr<Database> database) : database_(std::move(database)) {}
    Result<void> record_pending(IndexBuildState&, const RunningJob&) override { return {}; }
    Result<void> pin_snapshot(IndexBuildState&, const RunningJob&) override { return {}; }
    Result<void> build_step(IndexBuildState&, const RunningJob& job) override {
        started.store(true);
        while (!job.cancel_requested->load()) std::this_thread::yield();
        return fail(Error::cancelled());
    }
    Result<void> validate(IndexBuildState&, const RunningJob&) override { return {}; }
    Result<void> publish(IndexBuildState&, const RunningJob&) override { return {}; }
    void release(IndexBuildState&) override {}
    std::atomic<bool> started{false};

private:
    std::shared_ptr<Database> database_;
};

TEST(JobRegistryOpen, ClosingCancelsBuildsAndWaitsForTheirThreads) {
    testing::ScratchDir dir;
    const std::string path = dir.at("db");
    auto db = create_database_at(path, RootAccess{});
    ASSERT_TRUE(db.has_value()) << db.error().message();
    const OpenServices& services = (*db)->core().services();
    auto id = services.jobs->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt);
    ASSERT_TRUE(id.has_value());
    auto steps = std::make_shared<HeldBuild>(*db);
    ASSERT_TRUE(spawn_index_build_job(services.jobs, *services.job_threads, *id, steps).has_value());
    while (!steps->started.load()) std::this_thread::yield();
    std::weak_ptr<HeldBuild> held = steps;
    steps.reset();

    // The build's own reference does not make the close busy: the close
    // ends the build first.
    close_or_fail(*db);
    EXPECT_TRUE(held.expired()) << "the thread let go of the database";
    auto reopened = open_database_at(path, RootAccess{});
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    const JobRecord job = *jobs_of(**reopened).get_job(*id);
    EXPECT_EQ(job.state, JobState::Failed);
    EXPECT_EQ(job.error, "job cancelled");
    close_or_fail(*reopened);
}

}  // namespace
}  // namespace rerazuder::core
