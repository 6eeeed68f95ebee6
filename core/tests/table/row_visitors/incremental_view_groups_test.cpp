// The group states of an incremental materialized view: accumulated over a
// layered source table against a model, written as view rows and reloaded
// for touched groups, and every failure of the accumulation.

#include <bit>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/row_visitors/incremental_view_groups.h"
#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/tests/table/row_visitors/layered_table.h"
#include "core/tests/table/row_visitors/visitor_doubles.h"

namespace rerazuder::core::testing {
namespace {

// Folds source rows into per-group counts and sums with accumulate_group_states, then reads back
// the stored view rows of touched groups with load_existing_view_groups. Both identify a group by
// the key bytes of its value, so the states from the first step can serve as the delta that
// selects rows in the second. Each keeps a running byte total that is checked against the same
// limit constant. A scan that fails returns a general message, and visitor_outcome supplies the
// actual cause from the context.
constexpr uint64_t kEpoch = 20;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Group by the value column (2); count, and sum the key column (1) twice.
IncrementalAggregateView plan() {
    IncrementalAggregateView view;
    view.source_table = "t";
    view.group_column = 2;
    view.group_output_column = 1;
    // Both sums read source column 1, so a group state needs only one sum for the two outputs.
    view.outputs = {{2, CountAggregate{}}, {3, SumAggregate{1}}, {4, SumAggregate{1}}};
    view.count_output_column = 2;
    return view;
}

class IncrementalViewGroupsTest : public ::testing::Test {
protected:
    FakeQuery query;
    RecordingObserver observer;
    // The context refers to the query and the observer, so they are declared before it and must
    // live as long as it does.
    VisibleRowVisitorContext context{&observer, query};
    const IncrementalAggregateView view = plan();
};

TEST_F(IncrementalViewGroupsTest, AccumulatesTheModelGroupsAndReloadsTheTouchedOnes) {
    LayeredTable source(31, 900, 40);
    const std::vector<Row> visible = source.visible_at(kEpoch);
    // More than 600 rows ensure at least three polling checkpoints further down.
    ASSERT_GT(visible.size(), 600u);
    GroupStates expected;
    uint64_t expected_bytes = 0;
    for (const Row& row : visible) {
        const Value& group = row.columns.at(2);
        ByteKey key = value_key_bytes(group);
        // This test must come before the insertion below, otherwise the key would already be
        // present and no group would be charged. A group is charged once, when it first appears,
        // and later rows add no bytes.
        if (!expected.contains(key)) expected_bytes += group_state_bytes(key, group, 3);
        GroupState& state = expected.try_emplace(key, GroupState{group, 0, {}}).first->second;
        state.count += 1;
        state.sums[1] += row.columns.at(1).as_int64();  // once, though two outputs sum it
    }

    GroupAccumulation accumulation{view, {}, 0};
    auto scanned = accumulate_group_states(source.table(), {{}, kEpoch}, nullptr, context, accumulation);
    ASSERT_TRUE(scanned) << describe(scanned.error());
    EXPECT_EQ(accumulation.group_states, expected);
    EXPECT_EQ(accumulation.state_bytes, expected_bytes);
    // One checkpoint for each started block of 256 rows: 601 rows give (601 + 255) / 256 = 3.
    EXPECT_EQ(query.checkpoints, (visible.size() + 255) / 256);  // polled through the long loop
    EXPECT_EQ(observer.events.size(), query.checkpoints);

    // The view's table: one row per group (group value, count, sum), an
    // older row of one group that a later row supersedes, and a row
    // without a group value.
    TableFixture view_table;
    // Ids start at 10 to leave 1 and 2 free for the two special rows added after the loop.
    uint64_t row_id = 10;
    std::map<ByteKey, Row> stored;
    for (const auto& [key, state] : accumulation.group_states) {
        ColumnMap cells{{1, state.value}, {2, Value::int64(state.count)}, {3, Value::int64(state.sums.at(1))}};
        put_cells(view_table.table, row_id, 1, cells);
        stored[key] = Row{RowId{row_id}, 1, cells, false};
        ++row_id;
    }
    // Row 1 has the same group value as the first expected group and a lower id than that group's
    // real row, so the scan meets it first and must then replace it.
    put_cells(view_table.table, 1, 1, {{1, expected.begin()->second.value}, {2, Value::int64(-1)}});
    // A view row without a group value is passed over on reload, while a source row without one
    // makes the accumulation fail.
    put_cells(view_table.table, 2, 1, {{2, Value::int64(5)}});

    GroupStates delta;
    // Takes every second group, so the others are stored but untouched and must not be loaded. The
    // break stops the iterator from being moved two places when only one is left. The first group
    // is always taken, which brings its superseded row into play.
    for (auto it = expected.begin(); it != expected.end(); std::advance(it, 2)) {
        delta.insert(*it);
        if (std::next(it) == expected.end()) break;
    }
    delta.try_emplace(value_key_bytes(Value::int64(1000)), GroupState{Value::int64(1000), 1, {}});  // a new group
    // The leading 1 is the group's column in the view's table, not in the source, where the group
    // is column 2.
    ExistingViewGroups existing{1, delta, {}, 0};
    FakeQuery reload_query;
    VisibleRowVisitorContext reload{nullptr, reload_query};
    auto loaded = load_existing_view_groups(view_table.table, {{}, 1}, nullptr, reload, existing);
    ASSERT_TRUE(loaded) << describe(loaded.error());
    // All rows of the view are visited, including those of untouched groups and the one without a
    // group value.
    EXPECT_EQ(reload.rows_seen, stored.size() + 2);
    // One less than the delta, because the new group 1000 has no stored row yet.
    EXPECT_EQ(existing.existing_rows.size(), delta.size() - 1);
    uint64_t charged = 0;
    for (const auto& [key, state] : delta) {
        auto found = existing.existing_rows.find(key);
        if (!stored.contains(key)) {
            EXPECT_EQ(found, existing.existing_rows.end());
            continue;
        }
        ASSERT_NE(found, existing.existing_rows.end());
        EXPECT_EQ(found->second.row_id, stored.at(key).row_id);  // the later row won
        EXPECT_EQ(found->second.columns, stored.at(key).columns);
        // The first row of the group's key was charged; its replacement was not.
        const Row superseded{RowId{1}, 1, {{1, state.value}, {2, Value::int64(-1)}}, false};
        // Only the first group had an older row in the way, so its charge is based on that
        // two-column row and not on the three-column row that was kept.
        const Row& first = key == expected.begin()->first ? superseded : stored.at(key);
        charged += 24 + key.size() + row_set_byte_estimate(first);
    }
    EXPECT_EQ(existing.state_bytes, charged);
}

TEST_F(IncrementalViewGroupsTest, EqualKeyBytesShareAGroupThatKeepsTheFirstValue) {
    TableFixture source;
    // An integer with the bit pattern of 2.5 and the float 2.5 produce the same key bytes, so they
    // fall into one group although their types differ.
    put_cells(source.table, 1, 1, {{1, Value::int64(1)}, {2, Value::int64(std::bit_cast<int64_t>(2.5))}});
    put_cells(source.table, 2, 1, {{1, Value::int64(2)}, {2, Value::float64(2.5)}});
    GroupAccumulation accumulation{view, {}, 0};
    ASSERT_TRUE(accumulate_group_states(source.table, {{}, 1}, nullptr, context, accumulation));
    ASSERT_EQ(accumulation.group_states.size(), 1u);
    const GroupState& state = accumulation.group_states.begin()->second;
    // The value comes from row 1, which created the group. Row 2 changes only the count and the
    // sum, 1 + 2 = 3.
    EXPECT_EQ(state.value, Value::int64(std::bit_cast<int64_t>(2.5)));
    EXPECT_EQ(state.count, 2);
    EXPECT_EQ(state.sums.at(1), 3);
}

TEST_F(IncrementalViewGroupsTest, FailuresOfTheAccumulation) {
    struct Case {
        const char* name;
        ColumnMap second_row;  // the first row is a valid row of group 7
        std::function<void(GroupAccumulation&)> preset;
        QueryError::Kind kind;
        std::string message;
    };
    const auto no_preset = [](GroupAccumulation&) {};
    // The first row leaves group 7 with count 1 and sum 1, so adding kMax overflows the sum. The
    // count case presets group 9 at kMax, and the second row pushes it over. The null sum is
    // placed in group 8 so that the check is also met when the row would open a group.
    const Case cases[] = {
        {"group column missing", {{1, Value::int64(1)}}, no_preset, QueryError::Kind::Schema,
         "incremental group column is missing"},
        {"no columns at all", {}, no_preset, QueryError::Kind::Schema, "incremental group column is missing"},
        {"null group", {{1, Value::int64(1)}, {2, Value::null()}}, no_preset, QueryError::Kind::Schema,
         "incremental group column cannot be NULL"},
        {"sum column null in a new group", {{1, Value::null()}, {2, Value::int64(8)}}, no_preset,
         QueryError::Kind::Schema, "incremental SUM column must be non-null BIGINT"},
        {"sum column float", {{1, Value::float64(1)}, {2, Value::int64(7)}}, no_preset, QueryError::Kind::Schema,
         "incremental SUM column must be non-null BIGINT"},
        {"sum column missing", {{2, Value::int64(7)}}, no_preset, QueryError::Kind::Schema,
         "incremental SUM column must be non-null BIGINT"},
        {"sum overflow", {{1, Value::int64(kMax)}, {2, Value::int64(7)}}, no_preset, QueryError::Kind::Schema,
         "SUM overflow"},
        {"count overflow", {{1, Value::int64(1)}, {2, Value::int64(9)}},
         [](GroupAccumulation& a) { a.group_states[value_key_bytes(Value::int64(9))] = {Value::int64(9), kMax, {}}; },
         QueryError::Kind::Schema, "COUNT overflow"},
        {"the 100001st group", {{1, Value::int64(1)}, {2, Value::int64(8)}},
         [](GroupAccumulation& a) {
             // Fills all but one place with negative groups, which cannot collide with 7 or 8.
             // Group 7 takes the last place and group 8 is one too many.
             for (int64_t g = 0; g < static_cast<int64_t>(kIncrementalGroupLimit) - 1; ++g) {
                 a.group_states[value_key_bytes(Value::int64(-1 - g))] = {Value::int64(-1 - g), 1, {}};
             }
         },
         QueryError::Kind::Schema, "incremental materialized view exceeds limit of 100000 groups"},
        {"group state bytes", {{1, Value::int64(1)}, {2, Value::int64(8)}},
         [](GroupAccumulation& a) {
             // Leaves room for exactly one group of this size, so group 7 fits and group 8 is
             // refused.
             a.state_bytes = kIncrementalStateByteLimit - group_state_bytes(value_key_bytes(Value::int64(7)),
                                                                            Value::int64(7), 3);
         },
         QueryError::Kind::Core, "resource limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture source;
        put_cells(source.table, 1, 1, {{1, Value::int64(1)}, {2, Value::int64(7)}});
        put_cells(source.table, 2, 1, c.second_row);
        GroupAccumulation accumulation{view, {}, 0};
        c.preset(accumulation);
        FakeQuery fresh_query;
        VisibleRowVisitorContext fresh{nullptr, fresh_query};
        auto scanned = accumulate_group_states(source.table, {{}, 1}, nullptr, fresh, accumulation);
        ASSERT_FALSE(scanned);
        // The scan itself reports the same general message for all causes, so the specific one is
        // checked on the outcome.
        EXPECT_EQ(scanned.error().message(), "visible-row callback failed");
        auto outcome = visitor_outcome(fresh, scanned);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), c.kind);
        if (c.kind == QueryError::Kind::Core) {
            const Error& error = outcome.error().core_error();
            EXPECT_STREQ(error.static_text(), "incremental materialized view group state bytes");
            EXPECT_EQ(error.limit(), kIncrementalStateByteLimit);
            EXPECT_EQ(accumulation.state_bytes, kIncrementalStateByteLimit);  // the first group fitted exactly
        } else {
            EXPECT_EQ(outcome.error().message(), c.message);
        }
        // Two rows seen proves that the valid first row passed and the second one caused the
        // failure.
        EXPECT_EQ(fresh.rows_seen, 2u);
    }
}

TEST_F(IncrementalViewGroupsTest, ExistingRowsStopAtTheirByteLimit) {
    TableFixture view_table;
    put_cells(view_table.table, 1, 1, {{1, Value::int64(7)}});
    put_cells(view_table.table, 2, 1, {{1, Value::int64(8)}});
    GroupStates delta;
    // Both groups are touched, so neither row can be skipped and both need space.
    for (int64_t g : {7, 8}) delta[value_key_bytes(Value::int64(g))] = {Value::int64(g), 1, {}};
    // The key of an integer group is 8 bytes, added to the fixed 24 and the row estimate. Both
    // rows have the same shape, so the total starts one entry below the limit: row 1 reaches it
    // and row 2 asks for one entry more.
    const uint64_t one_entry = 24 + 8 + row_set_byte_estimate(Row{RowId{1}, 1, {{1, Value::int64(7)}}, false});
    ExistingViewGroups existing{1, delta, {}, kIncrementalStateByteLimit - one_entry};
    auto scanned = load_existing_view_groups(view_table.table, {{}, 1}, nullptr, context, existing);
    auto outcome = visitor_outcome(context, scanned);
    ASSERT_FALSE(outcome);
    const Error& error = outcome.error().core_error();
    EXPECT_STREQ(error.static_text(), "incremental materialized view existing state bytes");
    EXPECT_EQ(error.requested(), kIncrementalStateByteLimit + one_entry);
    // The refused row is neither charged nor stored, so the total still matches the one row that
    // was kept.
    EXPECT_EQ(existing.state_bytes, kIncrementalStateByteLimit);
    EXPECT_EQ(existing.existing_rows.size(), 1u);
}

}  // namespace
}  // namespace rerazuder::core::testing
