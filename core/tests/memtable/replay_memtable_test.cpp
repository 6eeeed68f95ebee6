/*
 * Checks what replayed rows add to a memtable's byte counters, and that the total stops at the
 * 64-bit maximum.
 */
#include "core/src/memtable/replay_memtable.h"

#include <limits>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(ReplayMemtable, ChargesEstimatedBytesAndSaturates) {
    Memtable memtable = new_empty_state();
    Row empty;
    empty.row_id = RowId{1};
    insert_replayed_row(memtable, empty);
    EXPECT_EQ(memtable.bytes_total, 32u);
    EXPECT_EQ(memtable.bytes_since_freeze, 32u);
    EXPECT_EQ(memtable.active.message_count, 1u);

    Row cells;
    cells.row_id = RowId{2};
    cells.columns[1] = Value::int64(5);             // 8
    cells.columns[2] = Value::bytes({1, 2, 3});     // 3 + 16
    cells.columns[3] = Value::embedding({1, 2});    // 8 + 16
    insert_replayed_row(memtable, cells);
    // The second row adds 32 + 8 + 19 + 24 = 83, for a total of 115.
    EXPECT_EQ(memtable.bytes_total, 32u + 32 + 8 + 19 + 24);

    // Adding 32 here would wrap to 30. The row is still stored, and its repeated id counts as a
    // third version.
    memtable.bytes_total = std::numeric_limits<uint64_t>::max() - 1;
    insert_replayed_row(memtable, empty);
    EXPECT_EQ(memtable.bytes_total, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(memtable_len(memtable), 3u);
}

}  // namespace
}  // namespace rerazuder::core
