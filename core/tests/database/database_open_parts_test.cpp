// What the open puts into a database besides its catalog, log and tables:
// the table check every mounted table holds, the job registry, the work
// permits, the second broadcast and the root's shared security cell.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/database_core.h"
#include "core/src/database/security_cell.h"
#include "core/src/database/work_permits.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/jobs/job_registry.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

class DatabaseOpenParts : public pipeline_test::PipelineFixture {
protected:
    void expect_tables_hold_the_handles_check(const std::vector<std::uint64_t>& ids) const {
        const auto& checker = database_->table_auth_checker();
        ASSERT_NE(checker, nullptr);
        EXPECT_EQ(checker->state, database_->auth_state());
        for (const std::uint64_t id : ids) {
            SCOPED_TRACE(id);
            const TableLockGuard guard = lock_table(*core().mounted_tables().find(id));
            EXPECT_EQ(guard.table().services().auth_checker, checker);
        }
    }
};

TEST_F(DatabaseOpenParts, EveryMountedTableHoldsTheHandlesTableCheck) {
    const std::vector<std::uint64_t> ids{create("t"), create("u")};
    expect_tables_hold_the_handles_check(ids);
    reopen();
    expect_tables_hold_the_handles_check(ids);
    // The check the tables hold is the live one: it reads the handle's state.
    const TableLockGuard guard = lock_table(*core().mounted_tables().find(ids[0]));
    EXPECT_TRUE(guard.table().services().auth_checker->check("t", TableAccessKind::Insert).has_value());
}

TEST_F(DatabaseOpenParts, TheJobRegistryIsLoadedAndKeptAcrossReopen) {
    const auto& jobs = core().services().jobs;
    ASSERT_NE(jobs, nullptr);
    ASSERT_NE(core().services().job_threads, nullptr);
    EXPECT_FALSE(jobs->get_job(1).has_value());
    auto created = jobs->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_TRUE(jobs->start_job(*created).has_value());
    reopen();
    // The previous open's Running job was repaired at the load.
    const std::optional<JobRecord> job = core().services().jobs->get_job(*created);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->state, JobState::Paused);
    EXPECT_EQ(core().services().jobs->snapshot().next_job_id, *created + 1);
}

TEST_F(DatabaseOpenParts, TheSecondBroadcastStartsWithoutReceiversAndKeeps256Events) {
    ChangeEventBroadcast& events = *core().services().secondary_events;
    ASSERT_NE(&events, &core().change_events());
    EXPECT_FALSE(events.send(ChangeEvent{"notify", "c", std::nullopt, 1})) << "a receiver was attached at open";
    ChangeEventReceiver receiver = events.subscribe();
    for (std::uint64_t i = 0; i < 257; ++i) ASSERT_TRUE(events.send(ChangeEvent{"notify", "c", std::nullopt, i}));
    std::optional<ChangeEvent> first = receiver.try_receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->epoch, 1u);
    EXPECT_EQ(receiver.missed(), 1u);
    // The core's own broadcast saw none of it.
    EXPECT_FALSE(core().change_events().send(ChangeEvent{"notify", "c", std::nullopt, 1}));
}

TEST(WorkPermitCount, AtMost32AndOneWhenUnknown) {
    const struct {
        unsigned parallelism;
        std::size_t permits;
    } cases[] = {{0, 1}, {1, 1}, {8, 8}, {32, 32}, {33, 32}, {64, 32}};
    for (const auto& c : cases) EXPECT_EQ(work_permit_count(c.parallelism), c.permits) << c.parallelism;
}

TEST_F(DatabaseOpenParts, TheWorkPermitsAreAFullPoolForTheMachine) {
    WorkPermits& permits = *core().services().work_permits;
    ASSERT_EQ(permits.total(), WorkPermits::machine_permits());
    ASSERT_EQ(permits.available(), permits.total());
    std::vector<WorkPermit> taken;
    while (auto permit = permits.try_acquire()) taken.push_back(std::move(*permit));
    EXPECT_EQ(taken.size(), permits.total());
    EXPECT_EQ(permits.available(), 0u);
    taken.pop_back();
    EXPECT_EQ(permits.available(), 1u);
    EXPECT_TRUE(permits.try_acquire().has_value());
    taken.clear();
    EXPECT_EQ(permits.available(), permits.total());
}

TEST_F(DatabaseOpenParts, TheSecurityCellStartsFromTheCatalogsVersion) {
    ASSERT_TRUE(create_role(*database_, "reader").has_value());
    reopen();
    const std::uint64_t version = core().catalog().security_version();
    ASSERT_GT(version, 0u);
    EXPECT_EQ(core().services().security_cell->version(), version);
}

TEST(SharedSecurityCell, OneLiveCellPerRootPath) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("security-cell-root-" + std::to_string(current_process_id()));
    std::filesystem::create_directories(dir / "sub");
    auto cell = shared_security_cell(dir.string(), 5);
    EXPECT_EQ(cell->version(), 5u);
    // Another spelling of the same root gets the same cell; its version is not used.
    auto same = shared_security_cell((dir / "sub" / "..").string(), 9);
    EXPECT_EQ(same, cell);
    EXPECT_EQ(same->version(), 5u);
    same->set_version(6);
    EXPECT_EQ(cell->version(), 6u);
    // A path that cannot be canonicalized is used as given.
    const std::string missing = (dir / "missing").string();
    auto other = shared_security_cell(missing, 2);
    EXPECT_NE(other, cell);
    EXPECT_EQ(shared_security_cell(missing, 3), other);
    // Once no holder is left, the next one starts from its own version.
    cell.reset();
    same.reset();
    EXPECT_EQ(shared_security_cell(dir.string(), 7)->version(), 7u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rerazuder::core
