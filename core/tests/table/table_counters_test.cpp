// The in-memory version counts sum the active layer and every frozen layer.

#include <gtest/gtest.h>

#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Places versions in the memtable and the mutable run, freezing between batches, and checks that
// the length functions count both frozen and active layers.
TEST(TableCountersTest, InMemoryCountsSumActiveAndFrozenLayers) {
    TableFixture f;
    EXPECT_EQ(table_memtable_len(f.table), 0u);
    EXPECT_EQ(table_mutable_run_len(f.table), 0u);

    f.in_memtable({{1, 1, 1}, {2, 1, 2}, {3, 1, 3}});
    memtable_freeze(f.table.mutable_memory(table_internal).memtable);
    f.in_memtable({{4, 2, 4}, {5, 2, 5}, {6, 2, 6}, {1, 2, std::nullopt}});
    memtable_freeze(f.table.mutable_memory(table_internal).memtable);
    f.in_memtable({{7, 3, 7}});
    // Versions are counted, not distinct rows: 3 + 4 + 1 = 8, where the tombstone of row 1 adds
    // one although that row is already counted.
    EXPECT_EQ(table_memtable_len(f.table), 8u);

    f.in_mutable_run({{8, 4, 8}, {9, 4, 9}});
    mutable_run_freeze(f.table.mutable_memory(table_internal).mutable_run);
    f.in_mutable_run({{10, 5, 10}});
    // Two frozen versions plus one active.
    EXPECT_EQ(table_mutable_run_len(f.table), 3u);
}

}  // namespace
}  // namespace rerazuder::core::testing
