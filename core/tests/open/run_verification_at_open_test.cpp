// The open reads each run in full once, planning and the mount sharing what
// it verified, and a later open in the same process reads it no more; a
// damaged run is still refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

// How a run came to be written by this process.
enum class WrittenBy { Checkpoint, LargeCommit };

// Table "t" holding rows 1 and 2 in one run: checkpointed from the
// memtable, or the run a commit above the spill threshold wrote and renamed
// into place.
class TableWithRuns : public pipeline_test::PipelineFixture {
protected:
    std::uint64_t table_with_a_run(WrittenBy by = WrittenBy::Checkpoint) {
        const std::uint64_t t = create("t");
        if (by == WrittenBy::LargeCommit) database_->set_spill_threshold(0);
        commit_or_fail({insert(t, 1, 11), insert(t, 2, 12)});
        if (by == WrittenBy::LargeCommit) return t;
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(t));
            table_engine_make_mut(guard).set_flush_threshold(1);
        }
        auto checkpointed = checkpoint_table(*database_, "t");
        EXPECT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
        return t;
    }
};

// The run files of a closed database's root.
std::vector<std::filesystem::path> run_files_under(const std::filesystem::path& tables) {
    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tables)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() == std::string(kRunsDirName) &&
            entry.path().extension() == ".sr") {
            runs.push_back(entry.path());
        }
    }
    return runs;
}

// What follows the close of a database whose run this process wrote.
enum class AfterClose { Reopen, OpenACopyElsewhere, ReplaceTheRunWithADamagedCopy };

// A run this process wrote or verified is not read in full by a read of the
// same session nor by a later open of the same files; a copy of the database
// at another root is, and a run file replaced by a damaged copy is refused
// with the text a first open gives it.
class RunsAcrossOpens : public TableWithRuns,
                        public ::testing::WithParamInterface<std::tuple<WrittenBy, AfterClose>> {
protected:
    open_test::ScratchRoot copy_;
};

TEST_P(RunsAcrossOpens, OnlyTheFilesVerifiedBeforeAreTrusted) {
    const auto [written_by, after_close] = GetParam();
    const std::uint64_t before_write = run_files_verified_in_full();
    const std::uint64_t t = table_with_a_run(written_by);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(rows(t), (VisibleRows{{1, {0, 11}}, {2, {1, 12}}}));
    EXPECT_EQ(run_files_verified_in_full(), before_write) << "the session read its own run in full";
    auto closed = close_database(database_);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
    database_.reset();
    std::vector<std::filesystem::path> runs = run_files_under(root_.dir().at("tables"));
    ASSERT_EQ(runs.size(), 1u);
    const std::uint64_t read_before = run_files_verified_in_full();

    const open_test::ScratchRoot* opened_root = &root_;
    std::string refusal;
    switch (after_close) {
    case AfterClose::Reopen: break;
    case AfterClose::OpenACopyElsewhere:
        std::filesystem::copy(root_.path(), copy_.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        opened_root = &copy_;
        break;
    case AfterClose::ReplaceTheRunWithADamagedCopy: {
        const std::filesystem::path damaged = runs[0].string() + ".damaged";
        std::filesystem::copy_file(runs[0], damaged);
        wal_test::flip_byte(damaged.string(), kRunHeaderRegion, 0x5a);
        std::filesystem::rename(damaged, runs[0]);
        // What an open that never saw the file says of it.
        DurableDir dir = *open_durable_root(runs[0].parent_path().string());
        auto first =
            open_run_file(RunFileIn{&dir, runs[0].filename().string()}, run_schema_of(Schema{}), RunOpenOptions{});
        ASSERT_FALSE(first.has_value());
        refusal = first.error().message();
        break;
    }
    }

    auto opened = opened_root->open();
    if (after_close == AfterClose::ReplaceTheRunWithADamagedCopy) {
        ASSERT_FALSE(opened.has_value()) << "a damaged run was opened";
        EXPECT_EQ(opened.error().kind(), ErrorKind::ChecksumMismatch);
        EXPECT_NE(opened.error().message().find(refusal), std::string::npos) << opened.error().message();
        return;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = std::move(*opened);
    EXPECT_EQ(run_files_verified_in_full() - read_before, after_close == AfterClose::Reopen ? 0u : 1u);
    EXPECT_EQ(rows(t), (VisibleRows{{1, {0, 11}}, {2, {1, 12}}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunsAcrossOpens,
                         ::testing::Combine(::testing::Values(WrittenBy::Checkpoint, WrittenBy::LargeCommit),
                                            ::testing::Values(AfterClose::Reopen, AfterClose::OpenACopyElsewhere,
                                                              AfterClose::ReplaceTheRunWithADamagedCopy)));

// Each run is read in full once per open, shared by planning and the mount:
// a run damaged after an earlier open in this process is refused all the
// same, whether the damage is in its body or in its footer's digest, and
// whether the run was checkpointed or written by a large commit.
class DamagedRunAtOpen : public TableWithRuns, public ::testing::WithParamInterface<std::tuple<WrittenBy, bool>> {};

TEST_P(DamagedRunAtOpen, IsRefusedAfterAnEarlierOpenVerifiedIt) {
    const auto [written_by, in_body] = GetParam();
    {
        const std::uint64_t t = table_with_a_run(written_by);
        ASSERT_FALSE(HasFailure());
        reopen();
        EXPECT_EQ(rows(t), (VisibleRows{{1, {0, 11}}, {2, {1, 12}}}));
        auto closed = close_database(database_);
        ASSERT_TRUE(closed.has_value()) << closed.error().message();
        database_.reset();

        const std::vector<std::filesystem::path> runs = run_files_under(root_.dir().at("tables"));
        ASSERT_EQ(runs.size(), 1u);
        const auto size = std::filesystem::file_size(runs[0]);
        const std::uint64_t offset = in_body ? kRunHeaderRegion : size - 1;
        // In place: the same file, rewritten.
        wal_test::flip_byte(runs[0].string(), offset, 0x5a);
        auto opened = root_.open();
        EXPECT_FALSE(opened.has_value()) << "a damaged run was opened";
        if (opened) database_ = *opened;
    }
}

INSTANTIATE_TEST_SUITE_P(BodyOrFooter, DamagedRunAtOpen,
                         ::testing::Combine(::testing::Values(WrittenBy::Checkpoint, WrittenBy::LargeCommit),
                                            ::testing::Bool()));

// The runs the planning opened and checked are the ones the mount reads
// through: none is opened again, each reads through the table's own page
// caches, and the rows read back are the committed ones.
using RunsAtOpen = TableWithRuns;

TEST_F(RunsAtOpen, TheMountReadsTheRunsThePlanningOpened) {
    const std::uint64_t t = table_with_a_run();
    ASSERT_FALSE(HasFailure());
    commit_or_fail({insert(t, 3, 13)});
    auto checkpointed = checkpoint_table(*database_, "t");
    ASSERT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
    reopen();
    {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(t));
        const TableEngine& table = guard.table();
        ASSERT_FALSE(table.files().run_refs.empty());
        EXPECT_EQ(table.services().opened_runs->opened_count(), 0u) << "a run was opened again by the mount";
        const RunPageCaches& caches = table.services().page_caches;
        ASSERT_NE(caches.raw, nullptr);
        for (const RunRef& ref : table.files().run_refs) {
            auto run = table.services().opened_runs->find(ref.run_id, table.schema());
            ASSERT_NE(run, nullptr) << "run " << static_cast<std::uint64_t>(ref.run_id) << " is not kept";
            EXPECT_EQ(run->caches().raw, caches.raw);
            EXPECT_EQ(run->caches().decoded, caches.decoded);
            EXPECT_EQ(run->caches().cache_namespace, t);
        }
    }
    EXPECT_EQ(rows(t), (VisibleRows{{1, {0, 11}}, {2, {1, 12}}, {3, {2, 13}}}));
}

}  // namespace
}  // namespace rerazuder::core
