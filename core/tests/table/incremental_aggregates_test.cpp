// Incremental aggregates must always equal a brute-force aggregate of the
// rows the read point sees, whether they come from a full pass, a kept state
// or a kept state extended by appended rows; upserts that reuse a row id and
// readers at older points must never leave a stale state behind.

#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/model_resolver.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

using State = AggregateState;

// The expected state of the values of the rows a request selects, computed
// apart from the engine's fold. A missing value is a null cell.
State expected_state(const std::vector<std::optional<int64_t>>& cells, bool with_column, AggregateFunction function) {
    uint64_t count = 0;
    platform::int128 sum = 0;
    std::optional<int64_t> min, max;
    for (const auto& cell : cells) {
        if (!with_column) {
            ++count;
            continue;
        }
        if (!cell) continue;
        ++count;
        sum += *cell;
        min = min ? std::min(*min, *cell) : *cell;
        max = max ? std::max(*max, *cell) : *cell;
    }
    if (count == 0) return State{};
    switch (function) {
        case AggregateFunction::Count: return State{State::Count{count}};
        case AggregateFunction::Sum: return State{State::SumInt{count, sum}};
        case AggregateFunction::Avg: return State{State::AvgInt{count, sum}};
        case AggregateFunction::Min: return State{State::MinInt{*min}};
        case AggregateFunction::Max: return State{State::MaxInt{*max}};
    }
    return State{};
}

struct Request {
    AggregateRequest request;
    std::optional<std::pair<int64_t, int64_t>> range;  // the condition on column 2, if any
};

std::vector<Request> requests() {
    std::vector<Request> out;
    const auto add = [&](uint64_t key, std::optional<uint16_t> column, AggregateFunction f,
                         std::optional<std::pair<int64_t, int64_t>> range = std::nullopt) {
        AggregateRequest r;
        r.cache_key = key;
        r.column = column;
        r.function = f;
        if (range) r.conditions = {value_between(range->first, range->second)};
        out.push_back({r, range});
    };
    add(1, std::nullopt, AggregateFunction::Count);
    add(2, 2, AggregateFunction::Sum);
    add(3, 2, AggregateFunction::Sum);  // a second Sum output over the same column
    add(4, 2, AggregateFunction::Min);
    add(5, 2, AggregateFunction::Max);
    add(6, 2, AggregateFunction::Avg);
    add(7, 2, AggregateFunction::Count);
    add(8, 2, AggregateFunction::Sum, std::pair<int64_t, int64_t>{-20, 20});
    add(9, std::nullopt, AggregateFunction::Count, std::pair<int64_t, int64_t>{0, 1000});
    return out;
}

// Every version committed, as (epoch, value or null cell); ids never deleted.
using History = std::map<uint64_t, std::map<uint64_t, std::optional<int64_t>>>;

std::vector<std::optional<int64_t>> selected(const History& history, uint64_t epoch, const Request& r) {
    std::vector<std::optional<int64_t>> out;
    for (const auto& [id, versions] : history) {
        auto it = versions.upper_bound(epoch);
        if (it == versions.begin()) continue;
        const std::optional<int64_t>& cell = std::prev(it)->second;
        if (r.range && !(cell && r.range->first <= *cell && *cell <= r.range->second)) continue;
        out.push_back(cell);
    }
    return out;
}

AppliedRow applied(uint64_t row_id, uint64_t epoch, std::optional<int64_t> value) {
    Row row;
    row.row_id = RowId{row_id};
    row.committed_epoch = epoch;
    row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
    row.columns[2] = value ? Value::int64(*value) : Value::null();
    return {std::move(row), std::nullopt};
}

TEST(IncrementalAggregatesTest, RandomizedCommitsAgreeWithBruteForceAtEveryReadPoint) {
    const std::vector<Request> all = requests();
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        TableFixture f;
        ModelResolver resolver;
        History history;
        uint64_t next_id = 0;
        for (uint64_t epoch = 1; epoch <= 10; ++epoch) {
            SCOPED_TRACE(epoch);
            std::vector<AppliedRow> commit;
            const uint64_t appended = 1 + rng() % 12;
            for (uint64_t i = 0; i < appended; ++i) {
                std::optional<int64_t> value;
                if (rng() % 6 != 0) value = static_cast<int64_t>(rng() % 101) - 50;
                history[next_id][epoch] = value;
                commit.push_back(applied(next_id++, epoch, value));
            }
            // Every third commit also rewrites a row folded in before.
            const bool upsert = epoch % 3 == 0;
            if (upsert) {
                const uint64_t reused = rng() % (next_id - appended);
                const int64_t value = 1000 + static_cast<int64_t>(epoch);
                history[reused][epoch] = value;
                commit.push_back(applied(reused, epoch, value));
            }
            apply_write_set(f.table, std::move(commit), false);
            drain_memtable_to_mutable_run(f.table);
            ASSERT_TRUE(flush_mutable_run(f.table, epoch));

            for (const Request& r : all) {
                SCOPED_TRACE(r.request.cache_key);
                const State expected = expected_state(selected(history, epoch, r), r.request.column.has_value(),
                                                      r.request.function);
                auto result = incremental_aggregate(f.table, resolver, r.request, {{}, epoch});
                ASSERT_TRUE(result) << describe(result.error());
                EXPECT_EQ(result->value, expected);
                const bool extended = epoch > 1 && !upsert;
                EXPECT_EQ(result->incremental, extended);
                EXPECT_EQ(result->delta_rows, extended ? appended : 0);
                auto again = incremental_aggregate(f.table, resolver, r.request, {{}, epoch});
                ASSERT_TRUE(again);
                EXPECT_EQ(again->value, expected);
                EXPECT_TRUE(again->incremental);
                EXPECT_EQ(again->delta_rows, 0u);
            }
            // A reader at an older point gets its own snapshot, and leaves
            // nothing behind that a later reader could take for current.
            const uint64_t older = rng() % epoch;
            for (const Request& r : all) {
                auto result = incremental_aggregate(f.table, resolver, r.request, {{}, older});
                ASSERT_TRUE(result) << describe(result.error());
                EXPECT_EQ(result->value, expected_state(selected(history, older, r), r.request.column.has_value(),
                                                        r.request.function));
                EXPECT_FALSE(result->incremental);
            }
        }
    }
}

TEST(IncrementalAggregatesTest, DeletionsAndExpiryAreNeverAnsweredFromAKeptState) {
    TableFixture f;
    ModelResolver resolver;
    AggregateRequest count;
    count.cache_key = 1;
    apply_write_set(f.table, {applied(0, 1, 5), applied(1, 1, 7)}, false);
    drain_memtable_to_mutable_run(f.table);
    ASSERT_TRUE(flush_mutable_run(f.table, 1));
    ASSERT_TRUE(incremental_aggregate(f.table, resolver, count, {{}, 1}));

    put_tombstone(f.table, 0, 2, std::nullopt, false);
    drain_memtable_to_mutable_run(f.table);
    ASSERT_TRUE(flush_mutable_run(f.table, 2));
    auto after_delete = incremental_aggregate(f.table, resolver, count, {{}, 2});
    ASSERT_TRUE(after_delete);
    EXPECT_EQ(after_delete->value, State{State::Count{1}});
    EXPECT_FALSE(after_delete->incremental);

    TableFixture g;
    g.in_new_run({{1, 1, 10}}, 1);
    g.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    auto expired = incremental_aggregate(g.table, resolver, count, {{}, 1});
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->value, State{});  // no row: Empty, not a count of 0
    EXPECT_EQ(g.table.mutable_services(table_internal).incremental_aggregates, nullptr);
}

TEST(IncrementalAggregatesTest, IntegerSumsStayExactBeyondSixtyFourBits) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    std::vector<Row> rows(3);
    for (Row& row : rows) row.columns[2] = Value::int64(big);
    EXPECT_EQ(aggregate_rows(rows, 2, AggregateFunction::Sum), (State{State::SumInt{3, platform::int128{big} * 3}}));
    EXPECT_EQ(aggregate_rows(rows, 2, AggregateFunction::Avg), (State{State::AvgInt{3, platform::int128{big} * 3}}));
}

TEST(IncrementalAggregatesTest, FloatFoldsIgnoreNaNInTheirExtremes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Row> rows(3);
    rows[0].columns[2] = Value::float64(2.5);
    rows[1].columns[2] = Value::float64(nan);
    rows[2].columns[2] = Value::float64(-1.0);
    EXPECT_EQ(aggregate_rows(rows, 2, AggregateFunction::Min), State{State::MinFloat{-1.0}});
    EXPECT_EQ(aggregate_rows(rows, 2, AggregateFunction::Max), State{State::MaxFloat{2.5}});
    EXPECT_EQ(aggregate_rows(rows, 2, AggregateFunction::Count), State{State::Count{3}});
    EXPECT_EQ(aggregate_rows({rows[1]}, 2, AggregateFunction::Min), State{});
    EXPECT_EQ(aggregate_rows({}, std::nullopt, AggregateFunction::Count), State{});
}

TEST(IncrementalAggregatesTest, MergingStates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        State cached;
        State appended;
        State merged;
    };
    const std::vector<Case> cases = {
        {State{}, State{State::MaxInt{4}}, State{State::MaxInt{4}}},
        {State{State::Count{2}}, State{}, State{State::Count{2}}},
        {State{State::Count{std::numeric_limits<uint64_t>::max()}}, State{State::Count{2}}, State{State::Count{1}}},
        {State{State::SumInt{1, 5}}, State{State::SumInt{2, -7}}, State{State::SumInt{3, -2}}},
        {State{State::AvgFloat{1.5, 1}}, State{State::AvgFloat{2.0, 2}}, State{State::AvgFloat{3.5, 3}}},
        {State{State::MinInt{-3}}, State{State::MinInt{4}}, State{State::MinInt{-3}}},
        {State{State::MaxFloat{1.0}}, State{State::MaxFloat{4.0}}, State{State::MaxFloat{4.0}}},
        {State{State::MinFloat{1.5}}, State{State::MinFloat{nan}}, State{State::MinFloat{1.5}}},
        {State{State::SumInt{1, 1}}, State{State::SumFloat{1.0, 1}}, State{}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_aggregate_states(c.cached, c.appended), c.merged);
    const State from_nan = merge_aggregate_states(State{State::MinFloat{nan}}, State{State::MinFloat{2.0}});
    EXPECT_EQ(from_nan, State{State::MinFloat{2.0}});
}

}  // namespace
}  // namespace rerazuder::core::testing
