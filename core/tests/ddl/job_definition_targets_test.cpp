// The catalog's job definitions follow the table they target: a rename
// rewrites the target, a drop ends the unfinished ones, and the log's
// catalog carries both across a reopen.

#include <gtest/gtest.h>

#include <map>

#include "core/src/catalog/commands/routine_commands.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/ddl/table_renaming.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

class JobDefinitionTargets : public pipeline_test::PipelineFixture {
protected:
    void submit(uint64_t id, JobState state, std::optional<std::string> target) {
        auto issued = issue_catalog_command(
            *database_, catalog_cmd::SubmitJob{JobDefinition{id, JobKind::IndexBuild, state, std::move(target), 1, 1}});
        ASSERT_TRUE(issued.has_value()) << issued.error().message();
    }
    std::map<uint64_t, JobDefinition> definitions() const {
        std::map<uint64_t, JobDefinition> out;
        for (const JobDefinition& job : core().catalog().snapshot().job_definitions) out.emplace(job.job_id, job);
        return out;
    }
};

TEST_F(JobDefinitionTargets, RenameRewritesAndDropEndsTheUnfinishedAcrossReopen) {
    create("t");
    create("other");
    submit(1, JobState::Pending, "t");
    submit(2, JobState::Running, "t");
    submit(3, JobState::Succeeded, "t");
    submit(4, JobState::Failed, "t");
    submit(5, JobState::Paused, "other");
    submit(6, JobState::Pending, std::nullopt);
    // A target naming something else than a table is left alone.
    submit(7, JobState::Pending, "t2x");

    ASSERT_TRUE(rename_table(*database_, "t", "t2", false).has_value());
    reopen();
    for (uint64_t id : {1, 2, 3, 4}) EXPECT_EQ(definitions()[id].target, std::optional<std::string>("t2")) << id;
    EXPECT_EQ(definitions()[5].target, std::optional<std::string>("other"));
    EXPECT_EQ(definitions()[7].target, std::optional<std::string>("t2x"));

    auto dropped = drop_table(*database_, "t2", false);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
    reopen();
    const std::map<uint64_t, JobDefinition> after = definitions();
    const struct {
        uint64_t id;
        JobState state;
        uint64_t updated_epoch;
    } expected[] = {
        {1, JobState::Failed, *dropped}, {2, JobState::Failed, *dropped}, {3, JobState::Succeeded, 1},
        {4, JobState::Failed, 1},        {5, JobState::Paused, 1},        {6, JobState::Pending, 1},
        {7, JobState::Pending, 1},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(after.at(e.id).state, e.state) << e.id;
        EXPECT_EQ(after.at(e.id).updated_epoch, e.updated_epoch) << e.id;
    }
    // The finished ones keep the dropped table's name as history.
    EXPECT_EQ(after.at(3).target, std::optional<std::string>("t2"));
    // Ended: no further state change is accepted.
    auto refused = issue_catalog_command(*database_, catalog_cmd::SetJobState{1, JobState::Running, 99});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid argument: job id 1 is in terminal state Failed");
}

}  // namespace
}  // namespace rerazuder::core
