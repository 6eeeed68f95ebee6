#include "core/src/commit/write_set_summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace rerazuder::core {
namespace {

TEST(WriteSetSummaryTest, EachTableAppearsOnceInAscendingOrder) {
    const std::vector<StagedWrite> writes = {
        {9, staged_op::Insert{{Cell{1, Value::int64(1)}}}},
        {4, staged_op::Delete{17}},
        {9, staged_op::Insert{{Cell{1, Value::int64(2)}}}},
        {6, staged_op::Truncate{}},
        {4, staged_op::Update{{Cell{1, Value::int64(3)}}, {1}, 18}},
        {9, staged_op::Delete{5}},
    };
    const std::vector<std::uint64_t> written = written_tables(writes);
    EXPECT_EQ(written, (std::vector<std::uint64_t>{4, 6, 9}));
    // Only inserts put rows: an update, a delete or a truncate does not.
    EXPECT_EQ(put_tables(writes), (std::vector<std::uint64_t>{9}));
    for (const std::uint64_t table_id : {4, 6, 9}) EXPECT_TRUE(holds_table(written, table_id)) << table_id;
    for (const std::uint64_t table_id : {0, 5, 7, 10}) EXPECT_FALSE(holds_table(written, table_id)) << table_id;
    EXPECT_TRUE(written_tables({}).empty());
    EXPECT_TRUE(put_tables({}).empty());
}

}  // namespace
}  // namespace rerazuder::core
