// Collection under the statement's limits: the totals, the order of the
// checks, and what a cancellation or an error raised in a scan leaves.

#include "query/src/session/result_collection.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/session/query_control.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

// Builds one nullable column `n` counting up from 0. With `rows` 0 the batch has a schema but no
// values, and it still takes up Arrow bytes.
std::shared_ptr<const arrow::RecordBatch> int_batch(std::size_t rows) {
    arrow::Int64Builder builder;
    for (std::size_t i = 0; i < rows; ++i) builder.append(static_cast<std::int64_t>(i));
    auto schema = std::make_shared<const arrow::Schema>(
        std::vector<arrow::Field>{arrow::Field{"n", arrow::ArrowType::int64(), true}});
    auto batch = arrow::RecordBatch::make(schema, {builder.finish()}, rows);
    EXPECT_TRUE(batch);
    return std::make_shared<const arrow::RecordBatch>(std::move(*batch));
}

// Hands out `batches` in order, then the end; `on_pull` runs before each.
struct Stream {
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches;
    std::function<void(std::size_t)> on_pull;
    std::size_t pulls = 0;

    // The returned callable holds a pointer to this Stream, so the Stream must stay in place for
    // as long as it is pulled from.
    BatchPull pull() {
        return [this]() -> QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> {
            // The hook sees the zero-based number of this pull and runs before the batch is handed
            // over, so it can act as if something happened while the collector was waiting.
            if (on_pull) on_pull(pulls);
            if (pulls >= batches.size()) {
                // The pull that reports the end is counted too, which makes `pulls` the number of
                // calls and not of batches.
                ++pulls;
                return std::optional<std::shared_ptr<const arrow::RecordBatch>>();
            }
            return std::optional(batches[pulls++]);
        };
    }
};

// Reduces a result to one text for comparison. An error other than an exceeded limit comes back in
// full, so it appears in the failure output instead of passing for a limit.
std::string limit_message(const QueryResult<RecordBatches>& result) {
    if (result) return "passed";
    const auto* exceeded = result.error().as<ResultLimitExceeded>();
    return exceeded ? exceeded->message : to_string(result.error());
}

TEST(ResultCollection, TheDefaultRowLimitHoldsExactly) {
    test::RegistryFixture registry;
    RegisteredQuery query = registry.add();
    const auto thousand = int_batch(1000);
    // The same batch is shared 1000 times, which reaches 1,000,000 rows while storing only 1000. A
    // total equal to the limit passes, and the single row added below is the first to exceed it.
    Stream fits{std::vector(1000, thousand)};
    auto all = collect_with_limits(fits.pull(), query, default_sql_limits());
    ASSERT_TRUE(all) << to_string(all.error());
    EXPECT_EQ(all->size(), 1000u);
    EXPECT_TRUE(check_collected_limits(*all, query, default_sql_limits()));

    Stream over{std::vector(1000, thousand)};
    over.batches.push_back(int_batch(1));
    EXPECT_EQ(limit_message(collect_with_limits(over.pull(), query, default_sql_limits())),
              "SQL collected row limit exceeded (1000001 > 1000000)");
    // Pulling copies the pointers out, so over.batches is still whole here. The check on batches
    // already collected has to give the same verdict and message as the one made while streaming.
    RecordBatches whole(over.batches.begin(), over.batches.end());
    auto checked = check_collected_limits(whole, query, default_sql_limits());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().as<ResultLimitExceeded>()->message, "SQL collected row limit exceeded (1000001 > 1000000)");
}

TEST(ResultCollection, RowsAreCheckedBeforeBytesAndAnEmptyBatchStillCounts) {
    test::RegistryFixture registry;
    RegisteredQuery query = registry.add();
    const auto three = int_batch(3);
    const std::uint64_t bytes = arrow::batch_arrow_bytes(*three);
    struct Case {
        SqlLimits limits;
        std::vector<std::shared_ptr<const arrow::RecordBatch>> batches;
        std::string message;
    };
    const auto empty = int_batch(0);
    // The first row breaks both limits and the row message wins. The others show that a total
    // equal to the byte limit passes, that a batch without rows can still push the bytes over, and
    // that zero rows do not exceed a row limit of 0.
    const Case cases[] = {
        {{2, 1}, {three}, "SQL collected row limit exceeded (3 > 2)"},
        {{10, bytes}, {three}, "passed"},
        {{10, bytes}, {three, empty}, fmt::format("SQL collected Arrow memory limit exceeded ({} > {} bytes)",
                                                  bytes + arrow::batch_arrow_bytes(*empty), bytes)},
        {{0, 1'000'000}, {empty}, "passed"},
    };
    for (const Case& c : cases) {
        Stream stream{c.batches};
        EXPECT_EQ(limit_message(collect_with_limits(stream.pull(), query, c.limits)), c.message);
        // The third case depends on this: if an empty batch counted for nothing, adding it could
        // not break the limit.
        EXPECT_GT(arrow::batch_arrow_bytes(*empty), 0u);
    }
}

TEST(ResultCollection, ACancellationWhileWaitingEndsWithoutTheBatch) {
    test::RegistryFixture registry;
    RegisteredQuery query = registry.add();
    Stream stream{{int_batch(2), int_batch(2), int_batch(2)}};
    stream.on_pull = [&](std::size_t pull) {
        // Pull 1 is the second one. It still returns its batch, but the cancel is noticed before a
        // third pull, which leaves `pulls` at 2.
        if (pull == 1) query.control->scope().cancel();
    };
    auto result = collect_with_limits(stream.pull(), query, default_sql_limits());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(QueryError::Kind::QueryCancelled));
    EXPECT_EQ(stream.pulls, 2u) << "no batch is taken after the cancellation";
}

TEST(ResultCollection, AQueryErrorRaisedInAScanArrivesUnchanged) {
    test::RegistryFixture registry;
    RegisteredQuery query = registry.add();
    QueryCancelled cancelled;
    cancelled.query_id = query.control->query_id();
    // This query has completed no statements, so a 4 in the arriving error shows that it was
    // passed through and not built anew from the query.
    cancelled.completed_statements = 4;
    BatchPull failing = [&]() -> QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> {
        return fail(QueryError::of(cancelled));
    };
    auto result = collect_with_limits(failing, query, default_sql_limits());
    ASSERT_FALSE(result);
    const auto* arrived = result.error().as<QueryCancelled>();
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->query_id, cancelled.query_id);
    EXPECT_EQ(arrived->completed_statements, 4u);
}

}  // namespace
}  // namespace rerazuder::query
