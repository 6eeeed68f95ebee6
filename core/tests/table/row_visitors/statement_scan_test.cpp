// UPDATE and DELETE reads of their target table: what each form stages or
// collects on a layered table against the model, LIMIT handling, the limits
// of the ordered forms, and which error a failing statement reports.

#include <gtest/gtest.h>

#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/src/table/row_visitors/statement_scan.h"
#include "core/tests/table/row_visitors/layered_table.h"
#include "core/tests/table/row_visitors/visitor_doubles.h"

namespace rerazuder::core::testing {
namespace {

// LayeredTable draws its epochs from 1..20, so a read at 20 sees every version and the newest one
// of each row id decides whether the row is visible.
constexpr uint64_t kEpoch = 20;

// Throws when column 2 is absent or when the lookup finds no such cell, so it is meant for rows
// that carry the value column, as the model's rows all do.
int64_t value_cell(const ColumnMap& columns) { return columns.at(2).as_int64(); }

// Rows whose value is even.
const FnPredicate kEven([](const ColumnMap& columns) -> QueryResult<bool> { return value_cell(columns) % 2 == 0; });

// Keeps the order of staging, so comparing with an ascending list also checks that rows were
// staged by ascending id. std::get throws on any other kind of operation, so a stray put fails the
// calling test.
std::vector<uint64_t> deleted_ids(const std::vector<PendingSqlOp>& ops) {
    std::vector<uint64_t> ids;
    for (const PendingSqlOp& op : ops) {
        const auto& del = std::get<PendingSqlDelete>(op);
        EXPECT_EQ(del.table, "t");
        ids.push_back(del.row_id);
    }
    return ids;
}

// Each test gets its own instance, so staged operations and row counts start afresh. Tests that
// scan several times make a new query and context for each scan, because a context keeps its row
// count and its error.
class StatementScanTest : public ::testing::Test {
protected:
    // 600 ids with values 0..99, and each of the three stores draws 900 versions. The map entry is
    // a plain pointer into `layered`, which lives as long as the fixture does.
    StatementScanTest() : layered(11, 600, 100) { tables.tables["t"] = &layered.table(); }

    // Filters the model's rows in ascending row id order; a null predicate takes them all. The
    // predicate's result is dereferenced unchecked, so pass only predicates that succeed on every
    // visible row.
    std::vector<Row> model_matches(const RowPredicate* predicate) const {
        std::vector<Row> out;
        for (const Row& row : layered.visible_at(kEpoch)) {
            if (predicate == nullptr || *predicate->matches(layered.table().schema(), row.columns)) out.push_back(row);
        }
        return out;
    }

    LayeredTable layered;
    FakeTables tables;
    FakeQuery query;
    // Bound to `query`, which is therefore declared first; a test may still set `interrupt_at` on
    // it later and the context will see the change.
    VisibleRowVisitorContext context{nullptr, query};
    RecordingTransaction transaction;
};

TEST_F(StatementScanTest, StagedDeleteTakesTheMatchingRowsWithTheSmallestIdsUpToTheLimit) {
    struct Case {
        const char* name;
        std::optional<uint64_t> limit;
        const RowPredicate* predicate;
    };
    const Case cases[] = {
        {"no WHERE, no LIMIT", std::nullopt, nullptr},
        {"WHERE, no LIMIT", std::nullopt, &kEven},
        {"LIMIT 0", 0, nullptr},
        {"WHERE and LIMIT 5", 5, &kEven},
        {"LIMIT past the matches", 100000, &kEven},
    };
    // The number of rows the scan passes over, whatever the predicate or the limit: WHERE and
    // LIMIT restrict what is staged, not what is read.
    const uint64_t visible = layered.visible_at(kEpoch).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTransaction staged_into;
        // The assignment list stays empty because a delete has no SET list.
        StagedMatches state{staged_into, c.limit, c.predicate, {}};
        FakeQuery fresh_query;
        VisibleRowVisitorContext fresh{nullptr, fresh_query};
        auto schema = stage_delete_matches(fresh, tables, "t", nullptr, state);
        ASSERT_TRUE(schema) << schema.error().message();
        EXPECT_EQ(*schema, layered.table().schema());
        std::vector<uint64_t> expected;
        for (const Row& row : model_matches(c.predicate)) {
            // Tested before the push, so LIMIT 0 expects nothing and LIMIT 5 stops after the fifth
            // id. With LIMIT 100000 the matches run out first and all of them are expected.
            if (c.limit && expected.size() == *c.limit) break;
            expected.push_back(row.row_id.value);
        }
        EXPECT_EQ(deleted_ids(staged_into.ops), expected);
        // Counts the staged rows, not every row that satisfies the predicate: with LIMIT 5 it ends
        // at 5 although the scan goes on past further even values.
        EXPECT_EQ(state.matched, expected.size());
        EXPECT_EQ(fresh.rows_seen, visible);  // the scan never stops early
        EXPECT_EQ(tables.held, 0);
    }
}

// Assignments run in list order, each on the result of the one before: a value of 4 becomes 40,
// then 41, while the reverse order would give 50. The predicate has to be judged on the old cells,
// since every new value v * 10 + 1 is odd and kEven would reject it.
TEST_F(StatementScanTest, StagedUpdateStagesDeleteThenPutOfAllCellsAfterTheSetList) {
    const FnAssignment times_ten([](ColumnMap& columns) -> QueryResult<void> {
        columns[2] = Value::int64(value_cell(columns) * 10);
        return {};
    });
    const FnAssignment plus_one([](ColumnMap& columns) -> QueryResult<void> {
        columns[2] = Value::int64(value_cell(columns) + 1);
        return {};
    });
    StagedMatches state{transaction, 7, &kEven, {&times_ten, &plus_one}};
    auto schema = stage_update_matches(context, tables, "t", nullptr, state);
    ASSERT_TRUE(schema) << schema.error().message();
    std::vector<PendingSqlOp> expected;
    for (const Row& row : model_matches(&kEven)) {
        // Seven rows at two operations each, a delete followed by a put.
        if (expected.size() == 14) break;
        expected.push_back(PendingSqlDelete{"t", row.row_id.value});
        // The put carries column 1 as well, although no assignment touches it: the old row is
        // deleted, so a cell left out here would be lost. It names no row id.
        expected.push_back(PendingSqlPut{
            "t", {{1, row.columns.at(1)}, {2, Value::int64(value_cell(row.columns) * 10 + 1)}}});
    }
    EXPECT_EQ(transaction.ops, expected);
    EXPECT_EQ(state.matched, 7u);
}

// These forms keep whole rows instead of staging operations, with the estimates summed alongside.
// The stamps on the stored rows are left out of the comparison because the model has none.
TEST_F(StatementScanTest, OrderedFormsCollectTheMatchingRowsAndTheirEstimates) {
    for (bool update : {false, true}) {
        SCOPED_TRACE(update);
        CollectedMatches state{&kEven, {}, 0};
        auto schema = update ? collect_update_matches(context, tables, "t", nullptr, state)
                             : collect_delete_matches(context, tables, "t", nullptr, state);
        ASSERT_TRUE(schema) << schema.error().message();
        const std::vector<Row> expected = model_matches(&kEven);
        EXPECT_EQ(ids_and_cells(state.rows), ids_and_cells(expected));
        uint64_t bytes = 0;
        // Computed from the model's unstamped rows, so the sums agree only while the estimate does
        // not depend on the stamps a store adds.
        for (const Row& row : expected) bytes += row_set_byte_estimate(row);
        EXPECT_EQ(state.bytes, bytes);
    }
}

// Collected state starts just under a limit: the row that reaches the limit
// is taken, the next one fails the statement and changes nothing.
TEST_F(StatementScanTest, OrderedFormsStopAtTheirRowAndByteLimits) {
    // Every row here holds two int64 cells, so the first row's estimate also fits the second one,
    // which the expected `requested` value relies on.
    const uint64_t one_row = row_set_byte_estimate(layered.visible_at(kEpoch).front());
    struct Case {
        bool update;
        bool by_bytes;
        const char* resource;
        uint64_t requested;
        uint64_t limit;
    };
    const Case cases[] = {
        {false, false, "ordered DELETE matched rows", 100001, 100000},
        {true, false, "ordered UPDATE matched rows", 100001, 100000},
        {false, true, "ordered DELETE matched row bytes", kOrderedMatchByteLimit + 1, kOrderedMatchByteLimit},
        {true, true, "ordered UPDATE matched row bytes", kOrderedMatchByteLimit + 1, kOrderedMatchByteLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        CollectedMatches state;
        if (c.by_bytes) {
            // The first row brings the total exactly to the limit, which is still allowed; the
            // second asks for the limit plus `one_row` and is refused.
            state.bytes = kOrderedMatchByteLimit - one_row;  // room for exactly one row
        } else {
            // Empty rows are enough, as only their number matters: 99999 are held, the first
            // scanned row makes 100000, and the second would make 100001.
            state.rows.resize(kOrderedMatchRowLimit - 1);
        }
        const uint64_t rows_before = state.rows.size();
        FakeQuery fresh_query;
        VisibleRowVisitorContext fresh{nullptr, fresh_query};
        auto schema = c.update ? collect_update_matches(fresh, tables, "t", nullptr, state)
                               : collect_delete_matches(fresh, tables, "t", nullptr, state);
        ASSERT_FALSE(schema);
        // Asserted rather than expected, because the next step reads the core error, which only
        // this kind holds.
        ASSERT_EQ(schema.error().kind(), QueryError::Kind::Core);
        const Error& error = schema.error().core_error();
        EXPECT_EQ(error.kind(), ErrorKind::ResourceLimitExceeded);
        EXPECT_STREQ(error.static_text(), c.resource);
        EXPECT_EQ(error.limit(), c.limit);
        // The limit is tested before the row is added, so the refused row leaves neither a row nor
        // its bytes behind.
        EXPECT_EQ(state.rows.size(), rows_before + 1);
        if (c.by_bytes) {
            EXPECT_EQ(state.bytes, kOrderedMatchByteLimit);
            EXPECT_EQ(error.requested(), kOrderedMatchByteLimit + one_row);
        } else {
            EXPECT_EQ(error.requested(), c.requested);
        }
        EXPECT_EQ(tables.held, 0);
    }
}

TEST_F(StatementScanTest, AFailingStatementReportsItsOwnError) {
    // Column 1 holds the row id, so the predicate fails on the first visible row with id 9 or
    // more, even when row 9 itself is deleted or absent.
    const FnPredicate breaks_on_row_9([](const ColumnMap& columns) -> QueryResult<bool> {
        if (columns.at(1).as_int64() >= 9) return fail(QueryError::schema("cannot compare Int64 with Bytes"));
        return true;
    });
    const std::vector<Row> visible = layered.visible_at(kEpoch);
    // Counted from the model because some of the ids 1..8 may be invisible. The loop needs a
    // visible row with id 9 or more to end on, which this seed has to provide.
    std::size_t before_9 = 0;
    while (visible[before_9].row_id.value < 9) ++before_9;

    StagedMatches by_predicate{transaction, std::nullopt, &breaks_on_row_9, {}};
    auto failed = stage_delete_matches(context, tables, "t", nullptr, by_predicate);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "cannot compare Int64 with Bytes");
    EXPECT_EQ(transaction.ops.size(), before_9);  // staged before the failure stay staged

    RecordingTransaction full;
    // The third staging call fails. `matched` then stays at 2, so a row is counted only after it
    // has been staged.
    full.fail_at = 3;
    StagedMatches by_staging{full, std::nullopt, nullptr, {}};
    FakeQuery second_query;
    // A new context is needed: the first one still holds the predicate's error in its slot, and
    // the slot takes precedence in the outcome.
    VisibleRowVisitorContext second{nullptr, second_query};
    failed = stage_delete_matches(second, tables, "t", nullptr, by_staging);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "transaction too large");
    EXPECT_EQ(by_staging.matched, 2u);
    EXPECT_EQ(tables.held, 0);
}

// The name is looked up before anything else happens, so a wrong one costs no lock, no row and no
// interruption check.
TEST_F(StatementScanTest, AnUnknownTableFailsBeforeAnyLock) {
    StagedMatches state{transaction, std::nullopt, nullptr, {}};
    auto failed = stage_delete_matches(context, tables, "missing", nullptr, state);
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().kind(), QueryError::Kind::Core);
    EXPECT_EQ(failed.error().core_error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(tables.locks_taken, 0);
    EXPECT_EQ(context.rows_seen, 0u);
    EXPECT_EQ(query.checkpoints, 0u);
}

TEST_F(StatementScanTest, InterruptionsReachTheStatement) {
    query.interrupt_at = 2;  // at the 257th row
    StagedMatches state{transaction, std::nullopt, nullptr, {}};
    auto failed = stage_delete_matches(context, tables, "t", nullptr, state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), QueryError::Kind::Interrupted);
    // The second check comes before row 257 is handled, so exactly the 256 rows ahead of it were
    // staged.
    EXPECT_EQ(transaction.ops.size(), 256u);

    // The engine's own scope: Core unless the query itself reports a stop.
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    // Cancelled before the scan begins, so no row reaches the statement. `quiet` reports no
    // interruption, and the engine's own error is what remains.
    scope.cancel(CancellationReason::ClientRequest);
    FakeQuery quiet;
    VisibleRowVisitorContext second{nullptr, quiet};
    StagedMatches none{transaction, std::nullopt, nullptr, {}};
    failed = stage_delete_matches(second, tables, "t", &scope, none);
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().kind(), QueryError::Kind::Core);
    EXPECT_EQ(failed.error().core_error().kind(), ErrorKind::Cancelled);
    // Checked through `matched`, since `transaction` still holds the 256 operations of the first
    // scan.
    EXPECT_EQ(none.matched, 0u);
    EXPECT_EQ(tables.held, 0);
}

}  // namespace
}  // namespace rerazuder::core::testing
