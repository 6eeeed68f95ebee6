#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/columnar/native_column.h"
#include "core/src/sorted_run/search/direct_aggregate.h"

namespace rerazuder::core {
namespace {

using F = AggregateFunction;
using A = AggregateValue;

constexpr uint16_t kInt = 1;
constexpr uint16_t kFloat = 2;
constexpr uint16_t kText = 3;

NativeColumn ints(std::vector<int64_t> data, std::vector<bool> valid = {}) {
    if (valid.empty()) valid.assign(data.size(), true);
    std::vector<uint8_t> bits((data.size() + 7) / 8);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if (valid[i]) set_validity_bit(bits, i);
    }
    return NativeColumn(NativeInt64{std::move(data), std::move(bits)});
}

NativeColumn floats(std::vector<double> data) {
    return NativeColumn(NativeFloat64{data, all_valid_bitmap(data.size())});
}

class VectorSource : public NativeBatchSource {
public:
    explicit VectorSource(std::vector<std::vector<NativeColumn>> batches) : batches_(std::move(batches)) {}
    Result<std::optional<std::vector<NativeColumn>>> next_batch() override {
        if (next_ == batches_.size()) return std::nullopt;
        return batches_[next_++];
    }
    uint64_t total_rows() const override {
        uint64_t n = 0;
        for (const auto& b : batches_) n += b.empty() ? 0 : b.front().rows();
        return n;
    }

private:
    std::vector<std::vector<NativeColumn>> batches_;
    std::size_t next_ = 0;
};

// A table engine stand-in: which paths are open and what each one answers.
class FakeTable : public DirectAggregateTable {
public:
    FakeTable() {
        for (auto [id, kind] : {std::pair{kInt, TypeKind::Int64}, std::pair{kFloat, TypeKind::Float64},
                                std::pair{kText, TypeKind::Bytes}}) {
            ColumnDef def;
            def.id = id;
            def.ty = TypeId(kind);
            schema_.columns.push_back(def);
        }
    }

    const Schema& schema() const override { return schema_; }
    bool has_unflushed_rows() const override { return unflushed; }
    uint64_t run_count() const override { return runs; }
    uint64_t row_count() const override { return rows_total; }

    Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> scan_single_run_direct(
        const SnapshotStamp&, std::span<const uint16_t>) override {
        ++stats_calls;
        return stats;
    }
    Result<std::unique_ptr<NativeBatchSource>> scan_batches_direct(const SnapshotStamp&,
                                                                   std::span<const ProjectedColumn> projection,
                                                                   std::span<const QueryCondition>) override {
        if (!batches) return std::unique_ptr<NativeBatchSource>();
        projected = projection.empty() ? std::optional<uint16_t>() : projection.front().column_id;
        return std::unique_ptr<NativeBatchSource>(std::make_unique<VectorSource>(*batches));
    }
    Result<void> visit_matching_rows(const SnapshotStamp&, std::span<const QueryCondition>, const CancellationScope*,
                                     const MatchingRowVisitor& visit) override {
        for (const Row& row : matching_rows) visit(row);
        return {};
    }

    bool unflushed = false;
    uint64_t runs = 2;
    uint64_t rows_total = 0;
    std::optional<std::map<uint16_t, SingleRunColumnStats>> stats;
    std::optional<std::vector<std::vector<NativeColumn>>> batches;
    std::vector<Row> matching_rows;
    int stats_calls = 0;
    std::optional<uint16_t> projected;

private:
    Schema schema_;
};

std::optional<A> ask(FakeTable& table, std::optional<uint16_t> column, F function,
                     std::span<const QueryCondition> conditions = {}, const CancellationScope* scope = nullptr) {
    auto answer = aggregate_column_direct(table, SnapshotStamp{{}, 5}, column, conditions, function, scope);
    EXPECT_TRUE(answer);
    return answer ? *answer : std::nullopt;
}

TEST(DirectAggregate, SingleRunStatisticsAnswerCountMinMax) {
    FakeTable table;
    table.runs = 1;
    table.rows_total = 10;
    table.stats = std::map<uint16_t, SingleRunColumnStats>{
        {kInt, {Value::int64(-4), Value::int64(9), 3}},
        {kFloat, {std::nullopt, std::nullopt, 10}},  // only nulls
    };
    EXPECT_EQ(ask(table, kInt, F::Count), A::of_count(7));
    EXPECT_EQ(ask(table, kInt, F::Min), A::of_int(-4));
    EXPECT_EQ(ask(table, kInt, F::Max), A::of_int(9));
    EXPECT_EQ(ask(table, kFloat, F::Min), A::null());
    // Sum and avg never come from statistics, and nothing else is open here.
    EXPECT_EQ(ask(table, kInt, F::Sum), A::null());  // row path over no rows
    EXPECT_EQ(table.stats_calls, 4);
}

TEST(DirectAggregate, StatisticsThatCannotDecideFallThroughToBatches) {
    FakeTable table;
    table.runs = 1;
    table.rows_total = 4;
    table.stats = std::map<uint16_t, SingleRunColumnStats>{{kInt, {std::nullopt, std::nullopt, 1}}};
    table.batches = std::vector<std::vector<NativeColumn>>{{ints({3, 8, 1})}};
    EXPECT_EQ(ask(table, kInt, F::Min), A::of_int(1));
    EXPECT_EQ(table.projected, std::optional<uint16_t>(kInt));
}

TEST(DirectAggregate, IntegerFoldsMapToAnswers) {
    FakeTable table;
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        std::vector<std::vector<NativeColumn>> batches;
        F function;
        A expected;
    };
    const Case cases[] = {
        {{{ints({1, 2, 99}, {true, true, false})}, {ints({4})}}, F::Sum, A::of_int_sum(7, 3)},
        {{{ints({1, 2, 99}, {true, true, false})}, {ints({4})}}, F::Count, A::of_count(3)},
        {{{ints({1, 2, 99}, {true, true, false})}, {ints({4})}}, F::Max, A::of_int(4)},
        {{{ints({big, big})}}, F::Sum, A::of_int_sum(platform::int128{big} * 2, 2)},  // beyond 64 bits, exact
        {{{ints({big, big})}}, F::Avg, A::of_float(static_cast<double>(big))},
        {{{ints({1, 2}, {false, false})}}, F::Avg, A::null()},
        {{{ints({1, 2}, {false, false})}}, F::Count, A::of_count(0)},
        {{{floats({1.0})}}, F::Count, A::of_count(0)},  // another kind is ignored
    };
    for (const Case& c : cases) {
        table.batches = c.batches;
        EXPECT_EQ(ask(table, kInt, c.function), c.expected) << static_cast<int>(c.function);
    }
}

TEST(DirectAggregate, FloatFoldsKeepNanOutOfTheExtremes) {
    FakeTable table;
    table.batches = std::vector<std::vector<NativeColumn>>{{floats({1.0, std::nan(""), 3.0})}};
    EXPECT_EQ(ask(table, kFloat, F::Count), A::of_count(3));
    EXPECT_TRUE(std::isnan(ask(table, kFloat, F::Sum)->float_value));
    EXPECT_EQ(ask(table, kFloat, F::Min), A::of_float(1.0));
    EXPECT_EQ(ask(table, kFloat, F::Max), A::of_float(3.0));
    table.batches = std::vector<std::vector<NativeColumn>>{};
    EXPECT_EQ(ask(table, kFloat, F::Avg), A::null());
    EXPECT_EQ(ask(table, kFloat, F::Count), A::of_count(0));
}

TEST(DirectAggregate, RowPathFoldsMatchingRowsSkippingOtherKinds) {
    FakeTable table;
    for (const Value& v : {Value::int64(5), Value::null(), Value::float64(2.0), Value::int64(-1)}) {
        Row row;
        row.columns[kInt] = v;
        table.matching_rows.push_back(row);
    }
    table.matching_rows.push_back(Row{});  // no cell at all
    EXPECT_EQ(ask(table, kInt, F::Sum), A::of_int_sum(4, 2));
    EXPECT_EQ(ask(table, kInt, F::Count), A::of_count(2));
    EXPECT_EQ(ask(table, kInt, F::Avg), A::of_float(2.0));
    EXPECT_EQ(ask(table, std::nullopt, F::Count), A::of_count(5));
}

TEST(DirectAggregate, CasesWithoutADirectAnswer) {
    FakeTable table;
    table.batches = std::vector<std::vector<NativeColumn>>{{ints({1, 2})}};
    EXPECT_EQ(ask(table, kText, F::Count), std::nullopt);     // not numeric
    EXPECT_EQ(ask(table, 99, F::Max), std::nullopt);          // not in the schema
    EXPECT_EQ(ask(table, std::nullopt, F::Sum), std::nullopt);  // sum of no column
    EXPECT_EQ(ask(table, std::nullopt, F::Count), A::of_count(2));
}

// Rows waiting in memory: a one-run table's statistics describe the run
// alone, so the answer comes from the batches, which hold both.
TEST(DirectAggregate, RowsInMemoryAreNeverAnsweredFromRunStatistics) {
    FakeTable table;
    table.runs = 1;
    table.rows_total = 10;
    table.stats = std::map<uint16_t, SingleRunColumnStats>{{kInt, {Value::int64(-4), Value::int64(9), 0}}};
    table.batches = std::vector<std::vector<NativeColumn>>{{ints({1, 2})}, {ints({30})}};
    table.unflushed = true;
    EXPECT_EQ(ask(table, kInt, F::Count), A::of_count(3));
    EXPECT_EQ(ask(table, kInt, F::Max), A::of_int(30));
    EXPECT_EQ(ask(table, kInt, F::Min), A::of_int(1));
    EXPECT_EQ(table.stats_calls, 0);
    table.batches.reset();  // no run to stream: the rows are folded
    Row row;
    row.columns[kInt] = Value::int64(6);
    table.matching_rows = {row, row};
    EXPECT_EQ(ask(table, kInt, F::Sum), A::of_int_sum(12, 2));
    EXPECT_EQ(ask(table, std::nullopt, F::Count), A::of_count(2));
}

TEST(DirectAggregate, CancelledScopeStopsBeforeAnyPath) {
    FakeTable table;
    table.batches = std::vector<std::vector<NativeColumn>>{{ints(std::vector<int64_t>(5000, 1))}};
    CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);
    auto answer = aggregate_column_direct(table, SnapshotStamp{{}, 5}, kInt, {}, F::Sum, &scope);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::Cancelled);
    VectorSource source({{ints({1})}});
    auto fold = fold_int64_batches(source, &scope);
    ASSERT_FALSE(fold);
    EXPECT_EQ(fold.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace rerazuder::core
