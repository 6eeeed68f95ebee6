#include "core/src/commit/constraint_stage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/write_staging.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using pipeline_test::insert;
using pipeline_test::kNullValue;
using pipeline_test::PipelineFixture;
using pipeline_test::remove;
using pipeline_test::VisibleRows;

StagedWrite update(std::uint64_t table_id, std::uint64_t row_id, std::vector<Cell> cells,
                   std::vector<std::uint16_t> changed) {
    return StagedWrite{table_id, staged_op::Update{std::move(cells), std::move(changed), row_id}};
}

StagedWrite insert_null(std::uint64_t table_id, std::int64_t key) {
    return StagedWrite{table_id, staged_op::Insert{{cell(1, key), Cell{2, Value::null()}}}};
}

// A two-column table whose v (column 2) refers to `parent`'s column `ref`.
Schema referencing(const std::string& parent, FkAction on_delete, FkAction on_update, std::uint16_t ref = 1) {
    Schema schema = testing::two_int_schema(true);
    ForeignKey fk;
    fk.id = 1;
    fk.name = "fk_" + parent;
    fk.columns = {2};
    fk.ref_table = parent;
    fk.ref_columns = {ref};
    fk.on_delete = on_delete;
    fk.on_update = on_update;
    schema.constraints.foreign_keys.push_back(fk);
    return schema;
}

CheckExpr greater(CheckExpr left, CheckExpr right) {
    return CheckExpr::binary(CheckExprKind::Gt, std::move(left), std::move(right));
}

class CommitConstraints : public PipelineFixture {
protected:
    std::uint64_t row_of(std::uint64_t table_id, std::int64_t key) const { return rows(table_id).at(key).first; }

    static void expect_refused(const Result<CommitSummary>& committed, ErrorKind kind, const std::string& text) {
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), kind);
        EXPECT_EQ(committed.error().text(), text);
    }
};

// Every refusal of the row rules, with the writes that pass beside them.
TEST_F(CommitConstraints, RowRulesRefuseWithTheirTextsAndLetTheRestCommit) {
    Schema schema = testing::two_int_schema(true);
    schema.constraints.checks.push_back(
        CheckConstraint{2, "ck_v_positive", greater(CheckExpr::col(2), CheckExpr::lit(Value::int64(0)))});
    schema.constraints.uniques.push_back(UniqueConstraint{3, "uq_v", {2}});
    const std::uint64_t items = create("items", schema);
    commit_or_fail({insert(items, 1, 10), insert(items, 2, 20)});

    struct Case {
        const char* name;
        std::function<std::vector<StagedWrite>()> writes;
        ErrorKind kind;
        std::string refusal;  // empty: commits
    };
    const std::vector<Case> cases = {
        {"check false", [&] { return std::vector{insert(items, 3, -1)}; }, ErrorKind::InvalidArgument,
         "CHECK constraint 'ck_v_positive' failed"},
        {"check false on update",
         [&] { return std::vector{update(items, row_of(items, 1), {cell(1, 1), cell(2, 0)}, {2})}; },
         ErrorKind::InvalidArgument, "CHECK constraint 'ck_v_positive' failed"},
        {"check unknown on Null", [&] { return std::vector{insert_null(items, 4)}; }, ErrorKind::Other, ""},
        {"unique twice in the commit", [&] { return std::vector{insert(items, 5, 7), insert(items, 6, 7)}; },
         ErrorKind::Conflict, "UNIQUE constraint 'uq_v' on table 'items' violated within batch"},
        {"unique against a committed row", [&] { return std::vector{insert(items, 7, 10)}; }, ErrorKind::Conflict,
         "UNIQUE constraint 'uq_v' on table 'items' violated"},
        {"unique key kept by its own update",
         [&] { return std::vector{update(items, row_of(items, 1), {cell(1, 1), cell(2, 10)}, {2})}; },
         ErrorKind::Other, ""},
        {"unique key moved from a deleted row",
         [&] { return std::vector{remove(items, row_of(items, 2)), insert(items, 8, 20)}; }, ErrorKind::Other, ""},
        {"unique Null twice", [&] { return std::vector{insert_null(items, 9), insert_null(items, 11)}; },
         ErrorKind::Other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VisibleRows before = rows(items);
        auto committed = commit(c.writes());
        if (c.refusal.empty()) {
            EXPECT_TRUE(committed.has_value()) << committed.error().message();
            continue;
        }
        expect_refused(committed, c.kind, c.refusal);
        EXPECT_EQ(rows(items), before);
    }
    EXPECT_EQ(rows(items).at(8).second, 20);
}

// The constraints a commit enforces are the catalog's as it stands: a
// table created after commits that had none to enforce is checked at once,
// and a check of a table created later still is enforced beside it.
TEST_F(CommitConstraints, CommitsEnforceTheConstraintsOfTablesCreatedAfterThem) {
    const std::uint64_t plain = create("plain", testing::two_int_schema(true));
    commit_or_fail({insert(plain, 1, -1)});
    const auto positive = [](std::uint16_t id, const char* name) {
        Schema schema = testing::two_int_schema(true);
        schema.constraints.checks.push_back(
            CheckConstraint{id, name, greater(CheckExpr::col(2), CheckExpr::lit(Value::int64(0)))});
        return schema;
    };
    const std::uint64_t first = create("first", positive(1, "ck_first"));
    expect_refused(commit({insert(first, 1, -1)}), ErrorKind::InvalidArgument, "CHECK constraint 'ck_first' failed");
    commit_or_fail({insert(first, 2, 5), insert(plain, 2, -2)});
    const std::uint64_t second = create("second", positive(2, "ck_second"));
    expect_refused(commit({insert(second, 1, -1)}), ErrorKind::InvalidArgument,
                   "CHECK constraint 'ck_second' failed");
    expect_refused(commit({insert(first, 3, -3)}), ErrorKind::InvalidArgument, "CHECK constraint 'ck_first' failed");
    EXPECT_EQ(rows(first).size(), 1U);
    EXPECT_TRUE(rows(second).empty());
}

// CHECK constraints judge the whole new row of an update, whether it was
// staged through the transaction or handed in with only its written cells.
TEST_F(CommitConstraints, ChecksSeeTheWholeRowOfAnUpdate) {
    Schema schema = testing::two_int_schema(true);
    schema.constraints.checks.push_back(CheckConstraint{1, "ck_v_present", CheckExpr::is_not_null(2)});
    schema.constraints.checks.push_back(
        CheckConstraint{2, "ck_v_above_k", greater(CheckExpr::col(2), CheckExpr::col(1))});
    const std::uint64_t items = create("items", schema);
    commit_or_fail({insert(items, 1, 5)});

    const auto staged = [&](std::int64_t key) {
        CoreTransaction txn = begin();
        const std::uint64_t row_id = rows(items).begin()->second.first;
        auto updated = stage_row_updates(txn, "items", {RowUpdate{row_id, {cell(1, key)}}});
        EXPECT_TRUE(updated.has_value()) << updated.error().message();
        return commit_transaction(txn);
    };
    const auto partial = [&](std::int64_t key) {
        return commit({update(items, rows(items).begin()->second.first, {cell(1, key)}, {1})});
    };
    using Committer = std::function<Result<CommitSummary>(std::int64_t)>;
    for (const auto& [name, commit_key] : std::vector<std::pair<std::string, Committer>>{{"staged", staged},
                                                                                         {"partial", partial}}) {
        SCOPED_TRACE(name);
        // v is not written: it still holds 5, so it is present and must
        // stay above the new key.
        expect_refused(commit_key(10), ErrorKind::InvalidArgument, "CHECK constraint 'ck_v_above_k' failed");
        const std::int64_t key = name == "staged" ? 2 : 3;
        auto committed = commit_key(key);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(rows(items), (VisibleRows{{key, {committed->inserted_row_ids.at(0), 5}}}));
    }
}

// A check reads its columns wherever they stand in its expression: under
// Not, And, Or, arithmetic, a null test or a pattern.
TEST_F(CommitConstraints, ChecksReadTheColumnsTheyNameAnywhereInTheirExpression) {
    const auto text = [](const char* value) {
        const std::string_view view(value);
        return Value::bytes(std::vector<std::uint8_t>(view.begin(), view.end()));
    };
    const auto row = [](std::int64_t key, Value v, Value t) {
        return StagedWrite{0, staged_op::Insert{{cell(1, key), Cell{2, std::move(v)}, Cell{3, std::move(t)}}}};
    };
    const auto binary = [](CheckExprKind kind, CheckExpr left, CheckExpr right) {
        return CheckExpr::binary(kind, std::move(left), std::move(right));
    };
    struct Case {
        const char* name;
        CheckExpr expr;
        StagedWrite refused;
        StagedWrite kept;
    };
    const std::vector<Case> cases = {
        {"null test under not", CheckExpr::negate(CheckExpr::is_null(2)), row(1, Value::null(), text("x")),
         row(1, Value::int64(1), Value::null())},
        {"not-null test under or",
         binary(CheckExprKind::Or, CheckExpr::is_not_null(3), greater(CheckExpr::col(2), CheckExpr::lit(Value::int64(100)))),
         row(2, Value::int64(5), Value::null()), row(2, Value::int64(5), text("x"))},
        {"columns in arithmetic under not and and",
         binary(CheckExprKind::And, CheckExpr::always_true(),
                CheckExpr::negate(greater(binary(CheckExprKind::Add, CheckExpr::col(1), CheckExpr::col(2)),
                                          CheckExpr::lit(Value::int64(10))))),
         row(8, Value::int64(5), Value::null()), row(1, Value::int64(2), Value::null())},
        {"pattern", CheckExpr::regex(3, "^a", false, false), row(4, Value::null(), text("b")),
         row(4, Value::null(), text("abc"))},
    };
    int table_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema schema = testing::two_int_schema(true);
        schema.columns.push_back(testing::test_column(3, "t", TypeId(TypeKind::Bytes), ColumnFlags::kNullable));
        schema.constraints.checks.push_back(CheckConstraint{1, "ck", c.expr});
        const std::uint64_t table = create("checked" + std::to_string(table_number++), schema);
        StagedWrite refused = c.refused;
        refused.table_id = table;
        expect_refused(commit({refused}), ErrorKind::InvalidArgument, "CHECK constraint 'ck' failed");
        StagedWrite kept = c.kept;
        kept.table_id = table;
        auto committed = commit({kept});
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
    }
}

// No table of the database has a constraint: an update naming one column
// still keeps the other.
TEST_F(CommitConstraints, AnUpdateWithoutConstraintsKeepsTheColumnsItDoesNotName) {
    const std::uint64_t items = create("items");
    commit_or_fail({insert(items, 1, 5)});
    const auto updated = [&](std::vector<Cell> cells, std::uint16_t changed) {
        auto committed = commit({update(items, rows(items).begin()->second.first, std::move(cells), {changed})});
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
        return committed.has_value() ? committed->inserted_row_ids.at(0) : 0;
    };
    const std::uint64_t key_changed = updated({cell(1, 7)}, 1);
    EXPECT_EQ(rows(items), (VisibleRows{{7, {key_changed, 5}}}));
    const std::uint64_t value_changed = updated({cell(2, 9)}, 2);
    EXPECT_EQ(rows(items), (VisibleRows{{7, {value_changed, 9}}}));
}

// a.k <- b.v (unique) <- c.v, both CASCADE on delete and update.
class CommitCascades : public CommitConstraints {
protected:
    void SetUp() override {
        CommitConstraints::SetUp();
        a_ = create("a");
        Schema b = referencing("a", FkAction::Cascade, FkAction::Cascade);
        b.constraints.uniques.push_back(UniqueConstraint{2, "uq_b_v", {2}});
        b_ = create("b", b);
        c_ = create("c", referencing("b", FkAction::Cascade, FkAction::Cascade, 2));
        commit_or_fail({insert(a_, 1, 0), insert(a_, 2, 0)});
        commit_or_fail({insert(b_, 10, 1), insert(b_, 20, 2)});
        commit_or_fail({insert(c_, 100, 1), insert(c_, 101, 1), insert(c_, 200, 2), insert_null(c_, 300)});
    }

    static std::vector<std::int64_t> keys(const VisibleRows& rows) {
        std::vector<std::int64_t> out;
        for (const auto& [key, row] : rows) out.push_back(key);
        return out;
    }
    static std::vector<std::int64_t> values(const VisibleRows& rows) {
        std::vector<std::int64_t> out;
        for (const auto& [key, row] : rows) out.push_back(row.second);
        return out;
    }

    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
    std::uint64_t c_ = 0;
};

TEST_F(CommitCascades, ADeleteRunsDownTheChain) {
    commit_or_fail({remove(a_, row_of(a_, 1))});
    EXPECT_EQ(keys(rows(a_)), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(keys(rows(b_)), (std::vector<std::int64_t>{20}));
    EXPECT_EQ(keys(rows(c_)), (std::vector<std::int64_t>{200, 300}));
    reopen();
    EXPECT_EQ(keys(rows(c_)), (std::vector<std::int64_t>{200, 300}));
}

TEST_F(CommitCascades, AKeyUpdateRunsDownTheChain) {
    commit_or_fail({update(a_, row_of(a_, 1), {cell(1, 9), cell(2, 0)}, {1})});
    EXPECT_EQ(keys(rows(a_)), (std::vector<std::int64_t>{2, 9}));
    EXPECT_EQ(values(rows(b_)), (std::vector<std::int64_t>{9, 2}));
    EXPECT_EQ(values(rows(c_)), (std::vector<std::int64_t>{9, 9, 2, kNullValue}));
}

TEST_F(CommitCascades, AnUnchangedKeyCascadesNothing) {
    const VisibleRows b = rows(b_);
    commit_or_fail({update(a_, row_of(a_, 1), {cell(1, 1), cell(2, 7)}, {2})});
    EXPECT_EQ(rows(b_), b);
}

TEST_F(CommitCascades, TheTransactionsOwnChildWritesAreKept) {
    // b's row 10 moves to key 12 in the same commit that changes its
    // parent's key: it keeps its own change and takes the new reference.
    commit_or_fail({update(b_, row_of(b_, 10), {cell(1, 12), cell(2, 1)}, {1}),
                    update(a_, row_of(a_, 1), {cell(1, 9), cell(2, 0)}, {1})});
    EXPECT_EQ(keys(rows(b_)), (std::vector<std::int64_t>{12, 20}));
    EXPECT_EQ(values(rows(b_)), (std::vector<std::int64_t>{9, 2}));
    EXPECT_EQ(values(rows(c_)), (std::vector<std::int64_t>{9, 9, 2, kNullValue}));
    // A child the commit updates goes with its deleted parent rather than
    // coming back as a new row.
    commit_or_fail({update(b_, row_of(b_, 20), {cell(1, 21), cell(2, 2)}, {1}), remove(a_, row_of(a_, 2))});
    EXPECT_EQ(keys(rows(b_)), (std::vector<std::int64_t>{12}));
    EXPECT_EQ(keys(rows(c_)), (std::vector<std::int64_t>{100, 101, 300}));
}

TEST_F(CommitCascades, ARestrictingForeignKeyAtTheEndOfTheChainRefuses) {
    const std::uint64_t d = create("d", referencing("c", FkAction::Restrict, FkAction::Restrict));
    commit_or_fail({insert(d, 1, 100)});
    const VisibleRows b = rows(b_);
    expect_refused(commit({remove(a_, row_of(a_, 1))}), ErrorKind::Conflict,
                   "FOREIGN KEY 'fk_c' on table 'd' restricts delete (parent referenced)");
    EXPECT_EQ(rows(b_), b);
    // Deleted together with the restricting child, it passes.
    commit_or_fail({remove(d, row_of(d, 1)), remove(a_, row_of(a_, 1))});
    EXPECT_EQ(keys(rows(c_)), (std::vector<std::int64_t>{200, 300}));
}

TEST_F(CommitCascades, ATruncateOfAReferencedTableCascadesNothing) {
    expect_refused(commit({StagedWrite{a_, staged_op::Truncate{}}}), ErrorKind::Conflict,
                   "FOREIGN KEY 'fk_a' on table 'b' restricts truncate of 'a'");
    EXPECT_EQ(rows(b_).size(), 2u);
}

TEST_F(CommitConstraints, SetNullClearsTheReferencesOfADeletedOrChangedKey) {
    const std::uint64_t parents = create("parents");
    const std::uint64_t children = create("children", referencing("parents", FkAction::SetNull, FkAction::SetNull));
    commit_or_fail({insert(parents, 1, 0), insert(parents, 2, 0)});
    commit_or_fail({insert(children, 10, 1), insert(children, 20, 2), insert(children, 21, 2)});
    commit_or_fail({remove(parents, row_of(parents, 1)),
                    update(parents, row_of(parents, 2), {cell(1, 3), cell(2, 0)}, {1})});
    const VisibleRows nulled = rows(children);
    ASSERT_EQ(nulled.size(), 3u);
    for (const auto& [key, row] : nulled) EXPECT_EQ(row.second, kNullValue) << key;
    // Deleting a parent and putting its key back leaves its children alone.
    commit_or_fail({update(children, row_of(children, 10), {cell(1, 10), cell(2, 3)}, {2})});
    commit_or_fail({remove(parents, row_of(parents, 3)), insert(parents, 4, 0), insert(parents, 3, 1)});
    EXPECT_EQ(rows(children).at(10).second, 3);
}

TEST_F(CommitConstraints, ASelfReferencingCascadeEndsOnACycle) {
    const std::uint64_t nodes = create("nodes", referencing("nodes", FkAction::Cascade, FkAction::Restrict));
    commit_or_fail({insert_null(nodes, 1), insert_null(nodes, 2), insert_null(nodes, 3), insert_null(nodes, 4)});
    // 1 -> 2 -> 3 -> 1, and 4 stands alone.
    commit_or_fail({update(nodes, row_of(nodes, 1), {cell(1, 1), cell(2, 2)}, {2}),
                    update(nodes, row_of(nodes, 2), {cell(1, 2), cell(2, 3)}, {2}),
                    update(nodes, row_of(nodes, 3), {cell(1, 3), cell(2, 1)}, {2})});
    commit_or_fail({remove(nodes, row_of(nodes, 2))});
    EXPECT_EQ(rows(nodes).size(), 1u);
    EXPECT_TRUE(rows(nodes).contains(4));
}

}  // namespace
}  // namespace rerazuder::core
