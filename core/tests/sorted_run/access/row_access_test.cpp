/*
 * Writes small runs, reads them back through a version cursor, a per-row-id summary and a
 * projecting batch iterator, and compares the results with the rows that went in. Cursor and
 * iterator are pulled until they hand back an empty optional, while failures travel in the result
 * around it. The tests also hold the readers to prompt cancellation, a bounded number of page
 * decodes and an error for a position outside the page.
 */
#include <gtest/gtest.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/tests/sorted_run/access/access_test_support.h"

namespace rerazuder::core::testing {
namespace {

TEST(RunRowAccess, CursorYieldsEveryVersionAndItsRow) {
    SortedRun run = write_open({{1, 2, false, 10, hlc(7)}, {1, 3, true, std::nullopt}, {4, 1, false, 40}});
    RunVersionCursor cursor(run, true);
    std::vector<RunVersion> seen;
    std::vector<RowVersion> rows;
    while (true) {
        // Two layers come back: a failed result is an error, an empty optional inside a good one
        // is the end. The error check has to come first, because the inner optional is only there
        // to read on success.
        auto v = cursor.next(nullptr);
        ASSERT_TRUE(v) << describe(v.error());
        if (!*v) break;
        seen.push_back(**v);
        auto row = cursor.row(**v, nullptr);
        ASSERT_TRUE(row);
        rows.push_back(std::move(*row));
    }
    // The fifth value counts 0, 1, 2 across the whole run and does not restart when the row id
    // changes from 1 to 4. The tombstone at epoch 3 is listed like the other versions.
    const std::vector<RunVersion> expected = {
        {hlc(7), 1, 2, 0, 0, false}, {std::nullopt, 1, 3, 0, 1, true}, {std::nullopt, 4, 1, 0, 2, false}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].commit_ts, hlc(7));
    EXPECT_EQ(rows[0].row.columns.at(1), Value::int64(10));
    EXPECT_EQ(rows[1].row.columns.at(1), Value::null());
    EXPECT_TRUE(rows[1].row.deleted);
    EXPECT_EQ(rows[2].row.columns.at(2), Value::null());
    // Random access by position must give the same row as the cursor, commit timestamp included.
    for (uint64_t p = 0; p < 3; ++p) EXPECT_EQ(row_at(run, p).value(), rows[p]);

    auto scope = new_cancellation_scope(std::nullopt);
    // Cancelling before the first call means next() has to check the scope before it yields
    // anything; the run has rows, so a cursor that skipped the check would succeed here.
    scope.cancel(CancellationReason::ClientRequest);
    RunVersionCursor cancelled(run, false);
    auto first = cancelled.next(&scope);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
}

// Every row of a run with an embedding column (a type the native decoder
// refuses) read in order through the cursor decodes each page a bounded
// number of times, not once per row: an index rebuilt from the run after a
// load read it that way.
TEST(RunRowAccess, CursorRowsOfAColumnWithoutANativeFormDecodeEachPageOnce) {
    // Three pages of each column, the last one short.
    constexpr std::size_t kRows = 2 * kMaxRowsPerPage + 100;
    constexpr uint32_t kDim = 4;
    RunSchema schema;
    schema.schema_id = 7;
    schema.columns = {{1, TypeId(TypeKind::Int64)}, {2, TypeId::embedding(kDim)}};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        Row row;
        row.row_id = RowId{i + 1};
        row.committed_epoch = 3;
        row.columns[1] = Value::int64(static_cast<int64_t>(i));
        std::vector<float> components(kDim);
        // Row 2 holds 8, 9, 10, 11, so a vector taken from a neighbouring row fails the comparison
        // below.
        for (uint32_t d = 0; d < kDim; ++d) components[d] = static_cast<float>(i * kDim + d);
        row.columns[2] = Value::embedding(std::move(components));
        rows.push_back(std::move(row));
    }
    RunScratch scratch;
    const std::string path = scratch.at("r-embeddings.sr");
    auto written = write_run_at(path, options_for(schema), rows, {});
    ASSERT_TRUE(written) << describe(written.error());
    auto run = open_run(path, schema);
    ASSERT_TRUE(run) << describe(run.error());
    std::size_t pages = 0;
    // Reading a row also touches the row id, epoch and deleted columns, so their pages belong in
    // the budget.
    for (const uint16_t column : {kRowIdColumn, kEpochColumn, kDeletedColumn, uint16_t{1}, uint16_t{2}}) {
        ASSERT_NE(run->column(column), nullptr);
        pages += run->column(column)->pages.size();
    }
    ASSERT_EQ(run->column(2)->pages.size(), 3u);

    // Taken after writing and opening, so the difference counts only decodes made while the cursor
    // runs.
    const std::uint64_t before = decoded_page_count();
    RunVersionCursor cursor(*run, false);
    std::size_t seen = 0;
    for (;;) {
        auto version = cursor.next(nullptr);
        ASSERT_TRUE(version) << describe(version.error());
        if (!*version) break;
        auto row = cursor.row(**version, nullptr);
        ASSERT_TRUE(row) << describe(row.error());
        ASSERT_EQ(row->row.columns.at(1), rows[seen].columns.at(1));
        ASSERT_EQ(row->row.columns.at(2), rows[seen].columns.at(2));
        ++seen;
    }
    EXPECT_EQ(seen, kRows);
    // With three pages in each of the five columns the limit is 30 decodes; one decode per row
    // would need at least kRows.
    EXPECT_LE(decoded_page_count() - before, 2 * pages);
}

TEST(RunRowAccess, RowIdSummaryKeepsExtremesAndTheMissingHlcFlag) {
    SortedRun run = write_open({{2, 9, false, 1}, {7, 5, false, 1, hlc(10)}, {7, 3, false, 2}});
    auto summary = row_id_summary(run);
    ASSERT_TRUE(summary);
    // Row 7 has epochs 5 and 3, giving the extremes 3 and 5. Only one of its versions has a
    // timestamp, so both timestamp extremes are hlc(10) and the flag records that another version
    // lacks one.
    EXPECT_EQ(summary->at(7), (RowIdSummary{hlc(10), hlc(10), 3, 5, true}));
    EXPECT_EQ(summary->at(2), (RowIdSummary{std::nullopt, std::nullopt, 9, 9, true}));
}

TEST(RunRowAccess, BatchGathersSelectedPositionsAndNullsForMissingColumns) {
    SortedRun run = write_open({{1, 1, false, 10}, {2, 1, false, 20}, {3, 1, false, 30}});
    std::vector<ProjectedColumn> projection = {{1, TypeId(TypeKind::Int64)}, {9, TypeId(TypeKind::Float64)}};
    // The selection with no positions yields no batch: the first next() already returns positions
    // 0 and 2, the values 10 and 30.
    RunBatchIter batches(run, projection, {{0, {}}, {0, {0, 2}}}, true);
    auto first = batches.next();
    ASSERT_TRUE(first && first->has_value()) << (first ? "" : describe(first.error()));
    ASSERT_EQ((*first)->size(), 2u);
    EXPECT_EQ((**first)[0].get(0), Value::int64(10));
    EXPECT_EQ((**first)[0].get(1), Value::int64(30));
    // The missing column still reports two rows, which keeps the columns of a batch equally long.
    EXPECT_EQ((**first)[1].rows(), 2u);
    EXPECT_FALSE((**first)[1].get(0).has_value());
    // A present batch without columns comes before the end, so a caller must not take an empty
    // batch for the end of the iteration.
    auto final_batch = batches.next();
    ASSERT_TRUE(final_batch && final_batch->has_value());
    EXPECT_TRUE((*final_batch)->empty());
    EXPECT_FALSE(batches.next().value().has_value());

    // The run has three rows, so position 5 must fail the call and not read as null.
    RunBatchIter outside(run, projection, {{0, {5}}});
    EXPECT_FALSE(outside.next());
}

}  // namespace
}  // namespace rerazuder::core::testing
