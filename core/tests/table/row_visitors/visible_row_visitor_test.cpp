// The visitor protocol: interruption checks on the 1st, 257th, 513th ...
// row, the row count, failures kept in the error slot while the scan gets a
// stop signal, and the outcome rule that puts the slot first.

#include <gtest/gtest.h>

#include "core/src/table/row_visitors/visible_row_visitor.h"
#include "core/tests/table/row_visitors/layered_table.h"
#include "core/tests/table/row_visitors/visitor_doubles.h"

namespace rerazuder::core::testing {
namespace {

// `rows` live rows in one run, the newer half overwritten in the memtable.
void fill(TableFixture& f, uint64_t rows) {
    // Even ids get a second version at epoch 2 in the memtable, and odd ids keep epoch 1 with
    // value 0. Read at epoch 2, this gives exactly `rows` visible rows with ids 1..`rows`, so the
    // n-th row visited has id n.
    std::vector<V> old_versions, new_versions;
    for (uint64_t id = 1; id <= rows; ++id) {
        old_versions.push_back({id, 1, 0});
        if (id % 2 == 0) new_versions.push_back({id, 2, static_cast<int64_t>(id)});
    }
    f.in_new_run(old_versions);
    f.in_memtable(new_versions);
}

TEST(VisibleRowVisitorTest, VisitsTheModelRowsAndChecksEvery256th) {
    // Reading at epoch 14 of 1..20 makes the scan pass over newer versions and fall back to older
    // ones, or to none.
    LayeredTable layered(5, 700, 1000);
    const std::vector<Row> expected = layered.visible_at(14);
    // More than 513 rows are needed for the third check, on row 513, to take place with at least
    // one row after it.
    ASSERT_GT(expected.size(), 513u);
    FakeQuery query;
    RecordingObserver observer;
    VisibleRowVisitorContext context{&observer, query};
    std::vector<Row> seen;
    std::vector<uint64_t> counts_at_visit;
    // Takes each row by value and moves it into `seen`. The counter is recorded inside the step,
    // to show its value at the time the step runs.
    auto scanned = visit_visible_rows(layered.table(), {{}, 14}, nullptr, context, [&](Row row) -> QueryResult<void> {
        counts_at_visit.push_back(context.rows_seen);
        seen.push_back(std::move(row));
        return {};
    });
    ASSERT_TRUE(scanned) << describe(scanned.error());
    EXPECT_EQ(ids_and_cells(seen), ids_and_cells(expected));
    EXPECT_EQ(context.rows_seen, expected.size());
    EXPECT_EQ(counts_at_visit.front(), 1u);  // counted before the instance step
    // Rounds up, since a check opens each group of 256 rows: 514 rows give 769 / 256 = 3, for rows
    // 1, 257 and 513.
    const uint64_t checks = (expected.size() + 255) / 256;
    EXPECT_EQ(query.checkpoints, checks);
    // The observer gets one event for each check and nothing for the rows in between.
    EXPECT_EQ(observer.events, std::vector<uint8_t>(checks, kInterruptCheckEvent));
    EXPECT_TRUE(visitor_outcome(context, scanned));
}

TEST(VisibleRowVisitorTest, InterruptionStopsTheScanAtACheckAndWinsTheOutcome) {
    TableFixture f;
    fill(f, 600);
    struct Case {
        uint64_t interrupt_at;
        uint64_t rows_before_stop;
    };
    // A stop at check k leaves (k - 1) * 256 rows handled, and 600 rows are enough to reach the
    // third check.
    for (const Case& c : {Case{1, 0}, Case{2, 256}, Case{3, 512}}) {
        SCOPED_TRACE(c.interrupt_at);
        FakeQuery query;
        query.interrupt_at = c.interrupt_at;
        VisibleRowVisitorContext context{nullptr, query};
        uint64_t steps = 0;
        auto scanned = visit_visible_rows(f.table, {{}, 2}, nullptr, context, [&](Row) -> QueryResult<void> {
            ++steps;
            return {};
        });
        ASSERT_FALSE(scanned);
        // Only the signal that makes the engine scan stop; the query's own interruption comes out
        // of visitor_outcome below.
        EXPECT_EQ(scanned.error().kind(), ErrorKind::Cancelled);
        EXPECT_EQ(steps, c.rows_before_stop);
        // The check runs before the row is counted, so the row it stops at appears neither in
        // `rows_seen` nor in `steps`.
        EXPECT_EQ(context.rows_seen, c.rows_before_stop);
        auto outcome = visitor_outcome(context, scanned);
        ASSERT_FALSE(outcome);
        ASSERT_EQ(outcome.error().kind(), QueryError::Kind::Interrupted);
        EXPECT_EQ(outcome.error().interruption(), query.interruption);
    }
}

TEST(VisibleRowVisitorTest, AFailedStepIsReportedAsItselfNotAsTheScanStop) {
    TableFixture f;
    fill(f, 40);
    FakeQuery query;
    VisibleRowVisitorContext context{nullptr, query};
    auto scanned = visit_visible_rows(f.table, {{}, 2}, nullptr, context, [&](Row row) -> QueryResult<void> {
        // Ids run from 1 without gaps, so this is the seventh row. It is counted although its step
        // fails, because counting comes before the step; a row stopped by a check is not counted.
        if (row.row_id.value == 7) return fail(QueryError::schema("division by zero"));
        return {};
    });
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().kind(), ErrorKind::Other);
    // The same general text for any failing step, so callers have to go through visitor_outcome to
    // learn the cause.
    EXPECT_EQ(scanned.error().message(), "visible-row callback failed");
    EXPECT_EQ(context.rows_seen, 7u);
    auto outcome = visitor_outcome(context, scanned);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), QueryError::Kind::Schema);
    EXPECT_EQ(outcome.error().message(), "division by zero");
}

// The engine scan stopping on its own scope: the query's interruption when
// the checkpoint now sees one, the engine error as Core otherwise.
TEST(VisibleRowVisitorTest, AnEngineStopAsksTheQueryOnceMore) {
    TableFixture f;
    fill(f, 40);
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    // Cancelled before either scan, so both end with an engine error that no step or check has
    // caused, and the slot stays empty.
    scope.cancel(CancellationReason::ClientRequest);
    for (bool query_cancelled : {false, true}) {
        SCOPED_TRACE(query_cancelled);
        FakeQuery query;
        VisibleRowVisitorContext context{nullptr, query};
        auto scanned =
            visit_visible_rows(f.table, {{}, 2}, &scope, context, [](Row) -> QueryResult<void> { return {}; });
        ASSERT_FALSE(scanned);
        EXPECT_FALSE(context.error);
        // Set only after the scan has returned, so nothing but the checkpoint made by
        // visitor_outcome can notice it. This stands for a query cancelled at the same time as the
        // engine's scope.
        if (query_cancelled) query.interrupt_at = 1;
        auto outcome = visitor_outcome(context, scanned);
        ASSERT_FALSE(outcome);
        if (query_cancelled) {
            EXPECT_EQ(outcome.error().kind(), QueryError::Kind::Interrupted);
        } else {
            ASSERT_EQ(outcome.error().kind(), QueryError::Kind::Core);
            EXPECT_EQ(outcome.error().core_error().kind(), ErrorKind::Cancelled);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
