#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "core/src/database/reader_run_holds.h"

namespace rerazuder::core {
namespace {

// Holds of several tables, taken and let go of out of order: each pair is
// counted apart, a table's runs are listed without its neighbours', and a
// pair released more often than held never goes below nothing.
TEST(ReaderRunHoldsTest, CountsEachTablesRunsApart) {
    ReaderRunHolds holds;
    const std::vector<RunHold> first = {{7, 3}, {2, 5}, {7, 1}};
    const std::vector<RunHold> second = {{7, 1}, {9, 1}};
    holds.hold(first);
    holds.hold(second);
    struct Case {
        RunHold run;
        std::uint64_t holders;
    };
    for (const Case& c : {Case{{7, 1}, 2}, Case{{7, 3}, 1}, Case{{2, 5}, 1}, Case{{9, 1}, 1}, Case{{7, 2}, 0},
                          Case{{8, 1}, 0}}) {
        EXPECT_EQ(holds.holders_of(c.run), c.holders) << c.run.table_id << "/" << static_cast<std::uint64_t>(c.run.run_id);
    }
    EXPECT_EQ(holds.held_runs_of(7), (std::set<RunId>{1, 3}));
    EXPECT_EQ(holds.held_runs_of(2), (std::set<RunId>{5}));
    EXPECT_TRUE(holds.held_runs_of(8).empty());

    holds.release(first);
    EXPECT_EQ(holds.holders_of({7, 1}), 1u);
    EXPECT_EQ(holds.holders_of({7, 3}), 0u);
    EXPECT_EQ(holds.held_runs_of(7), (std::set<RunId>{1}));
    EXPECT_TRUE(holds.held_runs_of(2).empty());
    // Released once more than held: ignored, and a later hold counts one.
    holds.release({{7, 3}, {2, 5}, {4, 4}});
    EXPECT_EQ(holds.holders_of({7, 3}), 0u);
    EXPECT_EQ(holds.holders_of({7, 1}), 1u);
    holds.hold({{7, 3}});
    EXPECT_EQ(holds.holders_of({7, 3}), 1u);
    EXPECT_EQ(holds.held_runs_of(7), (std::set<RunId>{1, 3}));
    holds.release({{7, 3}});
    holds.release(second);
    for (std::uint64_t table : {2u, 4u, 7u, 9u}) EXPECT_TRUE(holds.held_runs_of(table).empty()) << table;
    // Held again after every count reached nothing, alongside a new pair.
    holds.hold({{9, 1}, {3, 2}});
    EXPECT_EQ(holds.holders_of({9, 1}), 1u);
    EXPECT_EQ(holds.holders_of({3, 2}), 1u);
    EXPECT_EQ(holds.holders_of({7, 1}), 0u);
}

}  // namespace
}  // namespace rerazuder::core
