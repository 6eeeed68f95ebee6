#include "core/src/commit/foreign_key_prevalidation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/commit/commit_pipeline.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using pipeline_test::insert;
using pipeline_test::PipelineFixture;
using pipeline_test::remove;

// children.v refers to parents.k.
Schema child_schema(FkAction on_delete = FkAction::Restrict) {
    Schema schema = testing::two_int_schema(true);
    ForeignKey fk;
    fk.id = 1;
    fk.name = "fk_parent";
    fk.columns = {2};
    fk.ref_table = "parents";
    fk.ref_columns = {1};
    fk.on_delete = on_delete;
    schema.constraints.foreign_keys.push_back(fk);
    return schema;
}

class CommitForeignKeys : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        parents_ = create("parents");
        children_ = create("children", child_schema());
        commit_or_fail({insert(parents_, 1, 0), insert(parents_, 2, 0)});
        commit_or_fail({insert(children_, 10, 1)});
    }

    std::uint64_t parent_row(std::int64_t key) const { return rows(parents_).at(key).first; }
    std::uint64_t child_row(std::int64_t key) const { return rows(children_).at(key).first; }

    // Every child's parent is there.
    void expect_no_orphan() const {
        const pipeline_test::VisibleRows parents = rows(parents_);
        for (const auto& [key, child] : rows(children_)) {
            if (child.second == pipeline_test::kNullValue) continue;
            EXPECT_TRUE(parents.contains(child.second)) << "child " << key << " refers to " << child.second;
        }
    }

    std::uint64_t parents_ = 0;
    std::uint64_t children_ = 0;
};

TEST_F(CommitForeignKeys, WritesThatWouldLeaveAnOrphanAreRefusedAndTheOthersCommit) {
    struct Case {
        const char* name;
        std::function<std::vector<StagedWrite>()> writes;
        std::string refusal;  // empty: commits
    };
    const std::string no_parent = "FOREIGN KEY 'fk_parent' on table 'children' has no matching parent in 'parents'";
    const std::vector<Case> cases = {
        {"child without parent", [&] { return std::vector{insert(children_, 11, 7)}; }, no_parent},
        {"child with a null key", [&] {
             return std::vector{StagedWrite{children_, staged_op::Insert{{cell(1, 12), {2, Value::null()}}}}};
         },
         ""},
        {"parent added with its child", [&] { return std::vector{insert(parents_, 3, 0), insert(children_, 13, 3)}; },
         ""},
        {"child of a parent deleted alongside",
         [&] { return std::vector{remove(parents_, parent_row(2)), insert(children_, 14, 2)}; }, no_parent},
        {"referenced parent deleted", [&] { return std::vector{remove(parents_, parent_row(1))}; },
         "FOREIGN KEY 'fk_parent' on table 'children' restricts delete (parent referenced)"},
        {"referenced parent key updated",
         [&] {
             return std::vector{StagedWrite{parents_, staged_op::Update{{cell(1, 9), cell(2, 0)}, {1}, parent_row(1)}}};
         },
         "FOREIGN KEY 'fk_parent' on table 'children' restricts update (parent key referenced)"},
        {"referenced parent table truncated", [&] { return std::vector{StagedWrite{parents_, staged_op::Truncate{}}}; },
         "FOREIGN KEY 'fk_parent' on table 'children' restricts truncate of 'parents'"},
        {"parent deleted with its only child",
         [&] { return std::vector{remove(children_, child_row(10)), remove(parents_, parent_row(1))}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto committed = commit(c.writes());
        if (c.refusal.empty()) {
            EXPECT_TRUE(committed.has_value()) << committed.error().message();
        } else {
            ASSERT_FALSE(committed.has_value());
            EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
            EXPECT_EQ(committed.error().text(), c.refusal);
        }
        expect_no_orphan();
    }
}

TEST_F(CommitForeignKeys, ParentsAreFoundByTheirKeyIndexOrByAScanAlike) {
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "key index loaded" : "key index not loaded");
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(parents_));
            TableEngine& parents = table_engine_make_mut(guard);
            if (loaded) {
                parents.mark_indexes_ready();
            } else {
                parents.mark_indexes_stale();
            }
        }
        const std::int64_t key = loaded ? 30 : 40;
        EXPECT_TRUE(commit({insert(children_, key, 2)}).has_value());
        EXPECT_FALSE(commit({insert(children_, key + 1, 7)}).has_value());
        EXPECT_FALSE(commit({remove(parents_, parent_row(2)), insert(children_, key + 2, 2)}).has_value());
        EXPECT_EQ(rows(children_).size(), loaded ? 2u : 3u);
    }
    expect_no_orphan();
}

TEST_F(CommitForeignKeys, AParentCommittedAfterTheChildsBeginCounts) {
    CoreTransaction child = begin();
    child.writes = {insert(children_, 20, 8)};
    commit_or_fail({insert(parents_, 8, 0)});
    auto committed = commit_transaction(child);
    EXPECT_TRUE(committed.has_value()) << committed.error().message();
    expect_no_orphan();
}

TEST_F(CommitForeignKeys, ACascadeMissingAChildCommittedSinceTheSnapshotIsAConflict) {
    const std::uint64_t cascading = create("cascading", child_schema(FkAction::Cascade));
    commit_or_fail({insert(cascading, 1, 2)});
    CoreTransaction parent = begin();
    parent.writes = {remove(parents_, parent_row(2))};
    commit_or_fail({insert(cascading, 2, 2)});
    auto committed = commit_transaction(parent);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(rows(cascading).size(), 2u);
    // Begun after it, the delete takes both children with it.
    commit_or_fail({remove(parents_, parent_row(2))});
    EXPECT_TRUE(rows(cascading).empty());
}

TEST_F(CommitForeignKeys, AChildInsertAndItsParentsDeleteNeverBothCommit) {
    // Both begun before either commits, in each order and racing.
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        const std::int64_t key = 100 + order;
        commit_or_fail({insert(parents_, key, 0)});
        CoreTransaction child = begin();
        CoreTransaction parent = begin();
        child.writes = {insert(children_, key, key)};
        parent.writes = {remove(parents_, parent_row(key))};
        std::optional<Result<CommitSummary>> child_result;
        std::optional<Result<CommitSummary>> parent_result;
        if (order == 0) {
            child_result = commit_transaction(child);
            parent_result = commit_transaction(parent);
        } else if (order == 1) {
            parent_result = commit_transaction(parent);
            child_result = commit_transaction(child);
        } else {
            std::thread racing([&] { child_result = commit_transaction(child); });
            parent_result = commit_transaction(parent);
            racing.join();
        }
        EXPECT_NE(child_result->has_value(), parent_result->has_value());
        expect_no_orphan();
    }
}

}  // namespace
}  // namespace rerazuder::core
