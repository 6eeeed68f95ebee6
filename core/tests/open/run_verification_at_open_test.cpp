// The open reads each run in full once, planning and the mount sharing what
// it verified; a damaged run is still refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

// Table "t" holding rows 1 and 2 in one checkpointed run.
class TableWithRuns : public pipeline_test::PipelineFixture {
protected:
    std::uint64_t table_with_a_run() {
        const std::uint64_t t = create("t");
        commit_or_fail({insert(t, 1, 11), insert(t, 2, 12)});
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(t));
            table_engine_make_mut(guard).set_flush_threshold(1);
        }
        auto checkpointed = checkpoint_table(*database_, "t");
        EXPECT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
        return t;
    }
};

// Each run is read in full once per open, shared by planning and the mount:
// a run damaged after an earlier open in this process is refused all the
// same, whether the damage is in its body or in its footer's digest.
class DamagedRunAtOpen : public TableWithRuns, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedRunAtOpen, IsRefusedAfterAnEarlierOpenVerifiedIt) {
    const bool in_body = GetParam();
    {
        const std::uint64_t t = table_with_a_run();
        ASSERT_FALSE(HasFailure());
        reopen();
        EXPECT_EQ(rows(t), (VisibleRows{{1, {0, 11}}, {2, {1, 12}}}));
        auto closed = close_database(database_);
        ASSERT_TRUE(closed.has_value()) << closed.error().message();
        database_.reset();

        std::vector<std::filesystem::path> runs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.dir().at("tables"))) {
            if (entry.is_regular_file() && entry.path().parent_path().filename() == std::string(kRunsDirName) &&
                entry.path().extension() == ".sr") {
                runs.push_back(entry.path());
            }
        }
        ASSERT_EQ(runs.size(), 1u);
        const auto size = std::filesystem::file_size(runs[0]);
        const std::uint64_t offset = in_body ? kRunHeaderRegion : size - 1;
        {
            std::fstream file(runs[0], std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(offset));
            char byte = 0;
            file.read(&byte, 1);
            byte = static_cast<char>(byte ^ 0x5a);
            file.seekp(static_cast<std::streamoff>(offset));
            file.write(&byte, 1);
        }
        auto opened = root_.open();
        EXPECT_FALSE(opened.has_value()) << "a damaged run was opened";
        if (opened) database_ = *opened;
    }
}

INSTANTIATE_TEST_SUITE_P(BodyOrFooter, DamagedRunAtOpen, ::testing::Bool());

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
