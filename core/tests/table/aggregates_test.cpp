// Exact aggregates over rows (128-bit integer sums) and the estimates from
// the table's reservoir sample, whose confidence interval must cover the
// true value in most seeded trials.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/sorted_run/search/row_aggregate.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/reservoir_sample.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

using A = AggregateValue;
using F = AggregateFunction;

Row row_with(uint64_t id, std::optional<Value> cell) {
    Row row;
    row.row_id = RowId{id};
    if (cell) row.columns[2] = *cell;
    return row;
}

std::vector<Row> rows_of(const std::vector<std::optional<Value>>& cells) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cells.size(); ++i) rows.push_back(row_with(i + 1, cells[i]));
    return rows;
}

AggregateValue fold(const std::vector<Row>& rows, std::optional<uint16_t> column, F function,
                    const std::vector<QueryCondition>& conditions = {}, const std::vector<RowIdSet>& sets = {}) {
    auto out = aggregate_rows(rows, conditions, sets, column, function, two_int_schema(), nullptr);
    EXPECT_TRUE(out);
    return out ? *out : A::null();
}

TEST(RowAggregateTest, FoldsByFunction) {
    const int64_t big = int64_t{1} << 62;
    const int64_t max = std::numeric_limits<int64_t>::max();
    const double nan = std::nan("");
    using C = std::vector<std::optional<Value>>;
    struct Case {
        C cells;
        std::optional<uint16_t> column;
        F function;
        A expected;
    };
    const Case cases[] = {
        // Sums of integers are exact in 128 bits, far past the 64-bit range.
        {C{Value::int64(big), Value::int64(big), Value::int64(big), Value::int64(big)}, 2, F::Sum,
         A::of_int_sum(platform::int128{1} << 64, 4)},
        {C{Value::int64(max), Value::int64(max), Value::int64(max)}, 2, F::Sum,
         A::of_int_sum(platform::int128{max} * 3, 3)},
        {C{Value::int64(std::numeric_limits<int64_t>::min()), Value::int64(-1)}, 2, F::Sum,
         A::of_int_sum(platform::int128{std::numeric_limits<int64_t>::min()} - 1, 2)},
        {C{Value::int64(max), Value::int64(max)}, 2, F::Avg, A::of_float(static_cast<double>(max))},
        // Integers win over floats in a mixed column; other kinds are passed over.
        {C{Value::int64(3), Value::float64(2.5), Value::bytes({1}), Value::null(), std::nullopt}, 2, F::Sum,
         A::of_int_sum(3, 1)},
        {C{Value::int64(3), Value::float64(-2.5)}, 2, F::Min, A::of_int(3)},
        {C{Value::float64(nan), Value::float64(1.5)}, 2, F::Min, A::of_float(1.5)},
        {C{Value::float64(nan), Value::float64(1.5)}, 2, F::Max, A::of_float(1.5)},
        {C{Value::float64(1.0), Value::float64(2.0)}, 2, F::Avg, A::of_float(1.5)},
        {C{Value::float64(1.0), Value::float64(2.0)}, 2, F::Sum, A::of_float(3.0)},
        // Counts: rows without a column, present non-Null cells with one; none is NoValue.
        {C{Value::int64(1), Value::null(), std::nullopt, Value::bytes({})}, std::nullopt, F::Count, A::of_count(4)},
        {C{Value::int64(1), Value::null(), std::nullopt, Value::bytes({})}, 2, F::Count, A::of_count(2)},
        {C{Value::null(), std::nullopt}, 2, F::Count, A::null()},
        {C{}, std::nullopt, F::Count, A::null()},
        {C{Value::null(), Value::null()}, 2, F::Avg, A::null()},
        {C{Value::int64(1)}, std::nullopt, F::Sum, A::null()},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(fold(rows_of(c.cells), c.column, c.function), c.expected) << "case " << i;
    }
}

TEST(RowAggregateTest, OnlyRowsPassingEveryConditionAndSetCount) {
    const auto rows = rows_of({Value::int64(5), Value::int64(7), Value::int64(9), Value::null()});
    const std::vector<QueryCondition> in_range = {{QueryCondition::Range{2, 6, 100}}};
    const std::vector<QueryCondition> scored = {{QueryCondition::Ann{2, {1.0F}, 3}}};  // holds on every row
    EXPECT_EQ(fold(rows, 2, F::Sum, in_range), A::of_int_sum(16, 2));
    EXPECT_EQ(fold(rows, 2, F::Sum, scored, {RowIdSet::sorted({1, 3})}), A::of_int_sum(14, 2));
    EXPECT_EQ(fold(rows, std::nullopt, F::Count, in_range, {RowIdSet::single(2)}), A::of_count(1));
    EXPECT_EQ(fold(rows, std::nullopt, F::Count, {}, {RowIdSet()}), A::null());
}

TEST(RowAggregateTest, CancelledScopeIsSeenBeforeAnyRow) {
    CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);
    const auto rows = rows_of({Value::int64(1)});
    auto out = aggregate_rows(rows, {}, {}, 2, F::Sum, two_int_schema(), &scope);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Cancelled);
}

class NoSearch final : public ConditionResolver {
public:
    Result<RowIdSet> condition_row_ids(const TableEngine&, const QueryCondition&, const SnapshotStamp&) const override {
        return fail(Error::other("no search in this test"));
    }
};

TEST(VisibleAggregateTest, SumsTheVisibleRowsAcrossRunsAndMemoryExactly) {
    TableFixture f;
    const int64_t max = std::numeric_limits<int64_t>::max();
    f.in_new_run({{1, 1, max}, {2, 1, max}, {3, 1, 5}});
    f.in_new_run({{3, 2, std::nullopt}, {4, 2, max}});
    f.in_memtable({{5, 3, -1}});
    NoSearch resolver;
    auto at3 = aggregate_visible_rows(f.table, resolver, {}, 2, F::Sum, {{}, 3}, nullptr);
    ASSERT_TRUE(at3) << describe(at3.error());
    EXPECT_EQ(*at3, A::of_int_sum(platform::int128{max} * 3 - 1, 4));
    auto at1 = aggregate_visible_rows(f.table, resolver, {}, 2, F::Sum, {{}, 1}, nullptr);
    ASSERT_TRUE(at1);
    EXPECT_EQ(*at1, A::of_int_sum(platform::int128{max} * 2 + 5, 3));
    // A scored condition needs its index: the resolver's error comes back.
    auto scored = aggregate_visible_rows(f.table, resolver, {{QueryCondition::Ann{2, {1.0F}, 3}}}, 2, F::Sum,
                                         {{}, 3}, nullptr);
    ASSERT_FALSE(scored);
    EXPECT_EQ(scored.error().message(), "no search in this test");
}

TEST(TableDirectAggregatesTest, AnswersFromRunsExactlyAndOnlyWhatTheReadPointSees) {
    TableFixture f;
    const int64_t max = std::numeric_limits<int64_t>::max();
    f.in_new_run({{1, 1, max}, {2, 1, max}}, 1);
    f.table.mutable_counters(table_internal).row_count = 2;
    NoSearch resolver;
    TableDirectAggregates table(f.table, resolver);
    auto ask = [&](uint64_t epoch, F function) {
        auto out = aggregate_column_direct(table, {{}, epoch}, uint16_t{2}, {}, function, nullptr);
        EXPECT_TRUE(out && *out);
        return out && *out ? **out : A::null();
    };
    EXPECT_EQ(ask(1, F::Sum), A::of_int_sum(platform::int128{max} * 2, 2));  // one run: a batch fold
    EXPECT_EQ(ask(1, F::Count), A::of_count(2));                              // from the statistics
    EXPECT_EQ(ask(0, F::Count), A::of_count(0));  // the run is newer than the read point
    f.in_new_run({{3, 2, max}}, 2);
    f.table.mutable_counters(table_internal).row_count = 3;
    EXPECT_EQ(ask(2, F::Sum), A::of_int_sum(platform::int128{max} * 3, 3));  // two runs: the multi-run cursor
    EXPECT_EQ(ask(1, F::Max), A::of_int(max));
    f.in_memtable({{4, 3, 1}, {1, 3, std::nullopt}});  // a new row, and row 1 deleted
    EXPECT_EQ(ask(3, F::Sum), A::of_int_sum(platform::int128{max} * 2 + 1, 3));  // the memory's rows over the runs'
    EXPECT_EQ(ask(2, F::Sum), A::of_int_sum(platform::int128{max} * 3, 3));      // nothing of epoch 3 yet
    EXPECT_EQ(ask(3, F::Count), A::of_count(3));
}

TEST(ReservoirSampleTest, HoldsEveryIdUntilFullThenKeepsItsSize) {
    ReservoirSample sample;
    for (uint64_t id = 0; id < kReservoirCapacity; ++id) offer_row_id(sample, id);
    EXPECT_EQ(sample.row_ids.size(), kReservoirCapacity);
    EXPECT_EQ(sample.row_ids.back(), kReservoirCapacity - 1);
    for (uint64_t id = 0; id < 3 * kReservoirCapacity; ++id) offer_row_id(sample, kReservoirCapacity + id);
    EXPECT_EQ(sample.row_ids.size(), kReservoirCapacity);
    EXPECT_EQ(sample.seen, 4 * kReservoirCapacity);
}

// Copies of a table's state share the reservoir; a change through one copy
// (an offer, a refill, a reseed, a restart) must leave every other copy's
// sample as it was, whichever copy changes first.
TEST(ReservoirSampleTest, CopiesShareTheReservoirUntilOneChanges) {
    TableSample table;
    table.restart(new_reservoir_sample(), true);
    for (uint64_t id = 1; id <= 3 * kReservoirCapacity; ++id) table.offer(id);
    const ReservoirSample before = table.reservoir();

    TableSample snapshot = table;
    EXPECT_EQ(&snapshot.reservoir(), &table.reservoir());  // shared, not copied
    table.offer(3 * kReservoirCapacity + 1);
    EXPECT_EQ(snapshot.reservoir(), before);
    EXPECT_NE(table.reservoir(), before);
    EXPECT_NE(&snapshot.reservoir(), &table.reservoir());

    TableSample reader = snapshot;
    reader.reseed(7);
    reader.refill({});
    EXPECT_TRUE(reader.reservoir().row_ids.empty());
    EXPECT_EQ(snapshot.reservoir(), before);
    snapshot.restart(ReservoirSample{}, false);
    EXPECT_EQ(snapshot.reservoir(), ReservoirSample{});
    EXPECT_EQ(reader.reservoir().rng_state, 7u);
    EXPECT_EQ(table.reservoir().seen, 3 * kReservoirCapacity + 1);

    // A copy alone in holding its reservoir changes it in place.
    const ReservoirSample* own = &table.reservoir();
    table.offer(1);
    EXPECT_EQ(&table.reservoir(), own);
}

// A table of `rows` committed rows with random values in column 2 (every
// fifth one Null), its sample seeded per trial.
struct SampledTable {
    TableFixture f;
    std::vector<std::optional<int64_t>> values;

    SampledTable(uint64_t rows, uint64_t seed) {
        std::mt19937_64 rng(seed);
        f.table.mutable_changes(table_internal).sample.reseed(f.table.mutable_changes(table_internal).sample.reservoir().rng_state ^ seed * 0x9E3779B97F4A7C15ULL);
        std::vector<AppliedRow> commit;
        for (uint64_t id = 1; id <= rows; ++id) {
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = 1;
            row.columns[1] = Value::int64(static_cast<int64_t>(id));
            std::optional<int64_t> value;
            if (rng() % 5 != 0) value = static_cast<int64_t>(rng() % 1000);
            row.columns[2] = value ? Value::int64(*value) : Value::null();
            values.push_back(value);
            commit.push_back({std::move(row), std::nullopt});
        }
        apply_write_set(f.table, std::move(commit), false);
        f.table.mutable_changes(table_internal).sample.mark_complete();
    }
};

TEST(ApproximateAggregateTest, ConfidenceIntervalsCoverTheTrueValueInMostTrials) {
    constexpr uint64_t kRows = 30000;
    constexpr int kTrials = 24;
    NoSearch resolver;
    const std::vector<QueryCondition> small = {{QueryCondition::Range{2, 0, 299}}};
    int covered_count = 0, covered_sum = 0, covered_avg = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SampledTable t(kRows, 100 + static_cast<uint64_t>(trial));
        double true_count = 0, true_sum = 0;
        for (const auto& v : t.values) {
            if (v && *v <= 299) {
                ++true_count;
                true_sum += static_cast<double>(*v);
            }
        }
        auto covers = [&](ApproxAggregateKind kind, double truth) {
            auto r = approximate_aggregate(t.f.table, resolver, small, 2, kind, 1.96, {{}, 1}, 0);
            EXPECT_TRUE(r && *r);
            if (!r || !*r) return false;
            EXPECT_EQ((*r)->n_population, kRows);
            EXPECT_EQ((*r)->n_sample_live, kReservoirCapacity);
            EXPECT_LT((*r)->ci_low, (*r)->ci_high);
            return (*r)->ci_low <= truth && truth <= (*r)->ci_high;
        };
        covered_count += covers(ApproxAggregateKind::Count, true_count) ? 1 : 0;
        covered_sum += covers(ApproxAggregateKind::Sum, true_sum) ? 1 : 0;
        covered_avg += covers(ApproxAggregateKind::Avg, true_sum / true_count) ? 1 : 0;
    }
    // At z = 1.96 about 95% of the intervals cover; 20 of 24 leaves room for chance.
    EXPECT_GE(covered_count, 20);
    EXPECT_GE(covered_sum, 20);
    EXPECT_GE(covered_avg, 20);
}

TEST(ApproximateAggregateTest, EdgeCases) {
    NoSearch resolver;
    TableFixture empty;
    auto none = approximate_aggregate(empty.table, resolver, {}, std::nullopt, ApproxAggregateKind::Count, 1.96,
                                      {{}, 1}, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // Every row sampled (N = n): the interval collapses to the point.
    SampledTable whole(100, 1);
    auto exact = approximate_aggregate(whole.f.table, resolver, {}, 2, ApproxAggregateKind::Sum, 1.96, {{}, 1}, 0);
    ASSERT_TRUE(exact && *exact);
    double sum = 0;
    for (const auto& v : whole.values) sum += v ? static_cast<double>(*v) : 0.0;
    EXPECT_DOUBLE_EQ((*exact)->point, sum);
    EXPECT_EQ((*exact)->ci_low, (*exact)->ci_high);
    auto without_column =
        approximate_aggregate(whole.f.table, resolver, {}, std::nullopt, ApproxAggregateKind::Avg, 1.96, {{}, 1}, 0);
    ASSERT_TRUE(without_column);
    EXPECT_FALSE(without_column->has_value());

    // Avg over sampled values that are all Null: zeros, nothing passing.
    TableFixture nulls;
    Row row;
    row.row_id = RowId{1};
    row.committed_epoch = 1;
    row.columns[2] = Value::null();
    apply_write_set(nulls.table, {{row, std::nullopt}}, false);
    nulls.table.mutable_changes(table_internal).sample.mark_complete();
    auto avg = approximate_aggregate(nulls.table, resolver, {}, 2, ApproxAggregateKind::Avg, 1.96, {{}, 1}, 0);
    ASSERT_TRUE(avg && *avg);
    EXPECT_EQ(**avg, (ApproxAggregateResult{0, 0, 0, 1, 1, 0}));

    // A state loaded from data refills its sample from the visible rows; a
    // deleted sampled row is not live and the estimate scales by N.
    TableFixture loaded;
    loaded.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}, {4, 1, 40}});
    loaded.table.mutable_counters(table_internal).row_count = 3;
    loaded.in_memtable({{4, 2, std::nullopt}});
    auto count = approximate_aggregate(loaded.table, resolver, {}, std::nullopt, ApproxAggregateKind::Count, 1.96,
                                       {{}, 1}, 0);
    ASSERT_TRUE(count && *count);
    EXPECT_TRUE(loaded.table.mutable_changes(table_internal).sample.complete());
    EXPECT_EQ(loaded.table.mutable_changes(table_internal).sample.reservoir().row_ids, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ((*count)->n_sample_live, 4u);  // at epoch 1 the deletion is not yet visible
    auto later = approximate_aggregate(loaded.table, resolver, {}, std::nullopt, ApproxAggregateKind::Count, 1.96,
                                       {{}, 2}, 0);
    ASSERT_TRUE(later && *later);
    EXPECT_EQ((*later)->n_sample_live, 3u);
    EXPECT_EQ((*later)->point, 3.0);
}

TEST(ApproximateAggregateTest, ARowIdSampledTwiceCountsOnce) {
    TableFixture f;
    for (uint64_t epoch = 1; epoch <= 3; ++epoch) {  // row 1 written three times, row 2 once
        Row row;
        row.row_id = RowId{1};
        row.committed_epoch = epoch;
        row.columns[2] = Value::int64(10);
        apply_write_set(f.table, {{row, std::nullopt}}, false);
    }
    Row other;
    other.row_id = RowId{2};
    other.committed_epoch = 3;
    other.columns[2] = Value::int64(20);
    apply_write_set(f.table, {{other, std::nullopt}}, false);
    f.table.mutable_changes(table_internal).sample.mark_complete();
    f.table.mutable_counters(table_internal).row_count = 2;
    NoSearch resolver;
    auto sum = approximate_aggregate(f.table, resolver, {}, 2, ApproxAggregateKind::Sum, 1.96, {{}, 3}, 0);
    ASSERT_TRUE(sum && *sum);
    EXPECT_EQ((*sum)->n_sample_live, 2u);
    EXPECT_DOUBLE_EQ((*sum)->point, 30.0);
}

TEST(ApproximateAggregateTest, CountIntervalFollowsTheFinitePopulationFormula) {
    // 100 live sampled rows of which 25 pass, N = 1000, z = 1.96.
    TableFixture f;
    std::vector<AppliedRow> commit;
    for (uint64_t id = 1; id <= 100; ++id) {
        Row row;
        row.row_id = RowId{id};
        row.committed_epoch = 1;
        row.columns[2] = Value::int64(id <= 25 ? 1 : 0);
        commit.push_back({std::move(row), std::nullopt});
    }
    apply_write_set(f.table, std::move(commit), false);
    f.table.mutable_changes(table_internal).sample.mark_complete();
    f.table.mutable_counters(table_internal).row_count = 1000;
    NoSearch resolver;
    auto r = approximate_aggregate(f.table, resolver, {{QueryCondition::Range{2, 1, 1}}}, std::nullopt,
                                   ApproxAggregateKind::Count, 1.96, {{}, 1}, 0);
    ASSERT_TRUE(r && *r);
    EXPECT_DOUBLE_EQ((*r)->point, 250.0);
    EXPECT_NEAR((*r)->ci_high - 250.0, 1.96 * std::sqrt(0.9 * 0.75 * 1e6 * 0.25 / 100), 1e-9);
    EXPECT_EQ((*r)->n_passing, 25u);
}

}  // namespace
}  // namespace rerazuder::core::testing
