#include "query/src/router/staged_reads.h"

#include <gtest/gtest.h>

#include "query/src/router/sql_write_completion.h"
#include "query/src/router/staged_sql_transaction.h"
#include "query/src/session/query_control.h"
#include "query/tests/router/staging_fixtures.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using core::PendingSqlDelete;
using core::PendingSqlExternalState;
using core::PendingSqlOp;
using core::PendingSqlTruncate;
using test::put_row;
using State = StagedRow::State;

StagedSqlTransaction staged(const std::vector<PendingSqlOp>& ops) {
    StagedSqlTransaction staging;
    for (const PendingSqlOp& op : ops) EXPECT_TRUE(staging.stage(op));
    return staging;
}

// The Put `row` names, read back.
core::RowCells cells(const StagedSqlTransaction& staging, const StagedRow& row) {
    auto read = StagedRowView::cells_of(staging, row);
    EXPECT_TRUE(read) << (read ? "" : to_string(read.error()));
    return read ? *read : core::RowCells{};
}

core::RowCells cells_of(const PendingSqlOp& op) { return std::get<core::PendingSqlPut>(op).cells; }

TEST(StagedRowViewTest, TheNewestOperationOnARowWins) {
    struct Case {
        const char* name;
        std::vector<PendingSqlOp> ops;
        std::optional<std::uint64_t> committed;  // the row id holding key 6
        State state;
        std::optional<PendingSqlOp> put;  // the Put a Present row reads back
    };
    const Case cases[] = {
        {"nothing staged", {}, 100, State::NotStaged, {}},
        {"a staged row", {put_row(6, "f")}, std::nullopt, State::Present, put_row(6, "f")},
        {"the later of two", {put_row(6, "f"), put_row(6, "g")}, std::nullopt, State::Present, put_row(6, "g")},
        {"another key", {put_row(7, "f")}, 100, State::NotStaged, {}},
        {"another table", {put_row(6, "f", "other"), PendingSqlTruncate{"other", 3}}, 100, State::NotStaged, {}},
        {"the committed row deleted", {PendingSqlDelete{"items", 100}}, 100, State::Removed, {}},
        {"another row deleted", {PendingSqlDelete{"items", 101}}, 100, State::NotStaged, {}},
        {"an update pair", {PendingSqlDelete{"items", 100}, put_row(6, "u")}, 100, State::Present, put_row(6, "u")},
        {"an update moving the key away", {PendingSqlDelete{"items", 100}, put_row(8, "u")}, 100, State::Removed, {}},
        {"a staged row, then its committed row deleted", {put_row(6, "f"), PendingSqlDelete{"items", 100}}, 100,
         State::Removed, {}},
        {"truncated", {PendingSqlTruncate{"items", 9}}, 100, State::Removed, {}},
        {"staged, then truncated", {put_row(6, "f"), PendingSqlTruncate{"items", 9}}, std::nullopt, State::Removed, {}},
        {"truncated, then staged", {PendingSqlTruncate{"items", 9}, put_row(6, "g")}, 100, State::Present,
         put_row(6, "g")},
        {"an external state", {PendingSqlExternalState{"items", {1}, 1}}, 100, State::NotStaged, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StagedSqlTransaction staging = staged(c.ops);
        auto view = StagedRowView::build(staging, "items", 0);
        ASSERT_TRUE(view);
        const StagedRow row = view->find(core::Value::int64(6), c.committed);
        EXPECT_EQ(row.state, c.state);
        if (c.put) {
            EXPECT_EQ(cells(staging, row), cells_of(*c.put));
        }
    }
}

TEST(StagedRowViewTest, CatchesUpAsTheStagingGrowsAndSpills) {
    StagedSqlTransaction staging = staged({put_row(6, "f"), put_row(7, "x")});
    auto view = StagedRowView::build(staging, "items", 0);
    ASSERT_TRUE(view);
    // Past the move to the spill, then the key staged again in the spill.
    for (std::int64_t id = 100; id < 1200; ++id) ASSERT_TRUE(staging.stage(put_row(id)));
    ASSERT_TRUE(staging.stage(put_row(6, "g")));
    ASSERT_TRUE(staging.spilled());
    ASSERT_TRUE(view->catch_up(staging));
    const StagedRow six = view->find(core::Value::int64(6), std::nullopt);
    ASSERT_EQ(six.state, State::Present);
    EXPECT_EQ(cells(staging, six), cells_of(put_row(6, "g")));
    const StagedRow seven = view->find(core::Value::int64(7), std::nullopt);
    ASSERT_EQ(seven.state, State::Present);
    EXPECT_EQ(cells(staging, seven), cells_of(put_row(7, "x")));

    ASSERT_TRUE(staging.stage(PendingSqlTruncate{"items", 5}));
    ASSERT_TRUE(view->catch_up(staging));
    EXPECT_EQ(view->find(core::Value::int64(6), std::nullopt).state, State::Removed);
    // Built afresh over the spill, the view agrees.
    auto fresh = StagedRowView::build(staging, "items", 0);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->find(core::Value::int64(6), std::nullopt).state, State::Removed);
}

TEST(StagedSummariesTest, AffectedRowsCountAnUpdatePairOnce) {
    const auto puts = [](int n) {
        std::vector<PendingSqlOp> ops;
        for (int i = 0; i < n; ++i) ops.push_back(put_row(i));
        return ops;
    };
    const auto deletes = [](int n) {
        std::vector<PendingSqlOp> ops;
        for (int i = 0; i < n; ++i) ops.push_back(PendingSqlDelete{"items", static_cast<std::uint64_t>(i)});
        return ops;
    };
    struct Case {
        const char* name;
        std::vector<PendingSqlOp> ops;
        std::uint64_t affected;
    };
    std::vector<PendingSqlOp> pairs;
    for (int i = 0; i < 10; ++i) {
        pairs.push_back(PendingSqlDelete{"items", static_cast<std::uint64_t>(i)});
        pairs.push_back(put_row(i));
    }
    std::vector<PendingSqlOp> truncated = puts(3);
    truncated.insert(truncated.begin(), PendingSqlTruncate{"items", 500});
    const Case cases[] = {
        {"nothing", {}, 0},
        {"10 update pairs", pairs, 10},
        {"10 deletes", deletes(10), 10},
        {"a truncate of 500 and 3 puts", truncated, 503},
        {"external states", {PendingSqlExternalState{"e", {}, 4}, PendingSqlExternalState{"e", {}, 5}}, 9},
        {"a truncate at the counter's top", {PendingSqlTruncate{"a", UINT64_MAX}, put_row(1)}, UINT64_MAX},
        {"1,500 puts, spilled", puts(1500), 1500},
    };
    test::RegistryFixture registry;
    const RegisteredQuery query = registry.add();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StagedSqlTransaction staging = staged(c.ops);
        auto reader = staging.read();
        ASSERT_TRUE(reader);
        auto summary = summarize_operations(**reader, query);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->affected_rows, c.affected);
    }
}

TEST(StagedSummariesTest, LastInsertedKeyIsTheLastNonNegativeIntegerKey) {
    core::Schema by_id;
    by_id.columns.resize(2);
    by_id.columns[0].id = 0;
    by_id.columns[0].flags.bits = core::ColumnFlags::kPrimaryKey;
    by_id.columns[1].id = 1;
    core::Schema by_name = by_id;
    std::swap(by_name.columns[0].flags, by_name.columns[1].flags);
    core::Schema keyless = by_id;
    keyless.columns[0].flags.bits = 0;
    struct Case {
        const char* name;
        const core::Schema* schema;
        std::vector<PendingSqlOp> ops;
        std::optional<std::int64_t> key;
    };
    const Case cases[] = {
        {"keys 5, -1", &by_id, {put_row(5), put_row(-1)}, 5},
        {"keys 5, 7", &by_id, {put_row(5), put_row(7)}, 7},
        {"a delete after", &by_id, {put_row(5), PendingSqlDelete{"items", 3}}, 5},
        {"a text key", &by_name, {put_row(5)}, std::nullopt},
        {"no key", &keyless, {put_row(5)}, std::nullopt},
        {"nothing staged", &by_id, {}, std::nullopt},
    };
    test::RegistryFixture registry;
    const RegisteredQuery query = registry.add();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = last_inserted_key(c.ops, *c.schema, query);
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, c.key);
    }
}

TEST(StagedSummariesTest, ACancelledQueryStopsTheSummaries) {
    test::RegistryFixture registry;
    const RegisteredQuery query = registry.add();
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    const StagedSqlTransaction staging = staged({put_row(1)});
    auto reader = staging.read();
    ASSERT_TRUE(reader);
    auto summary = summarize_operations(**reader, query);
    ASSERT_FALSE(summary);
    EXPECT_TRUE(summary.error().is(QueryError::Kind::QueryCancelled));
}

}  // namespace
}  // namespace rerazuder::query
