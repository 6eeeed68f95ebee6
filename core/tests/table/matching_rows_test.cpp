#include "core/src/table/visible_scan.h"
#include "core/src/table/table_internals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

std::vector<uint64_t> ids_of(const std::vector<Row>& rows) {
    std::vector<uint64_t> out;
    for (const Row& row : rows) out.push_back(row.row_id.value);
    return out;
}

TEST(MatchingRows, KeepsTheFilteredVisibleRowsInRowIdOrder) {
    TableFixture f;
    f.in_new_run({{7, 1, 70}, {2, 1, 20}});
    f.in_mutable_run({{5, 2, 50}, {3, 2, 31}});
    f.in_memtable({{4, 3, 40}, {1, 3, 10}, {2, 3, std::nullopt}});
    const SnapshotStamp at{{}, 3};
    const VisibleRowFilter even_tens = [](const Row& row) -> Result<bool> {
        return row.columns.at(2).as_int64() % 20 == 10;
    };
    auto all = collect_matching_rows(f.table, at, 0, {});
    ASSERT_TRUE(all) << describe(all.error());
    EXPECT_EQ(ids_of(*all), (std::vector<uint64_t>{1, 3, 4, 5, 7}));
    auto kept = collect_matching_rows(f.table, at, 0, even_tens);
    ASSERT_TRUE(kept) << describe(kept.error());
    EXPECT_EQ(ids_of(*kept), (std::vector<uint64_t>{1, 5, 7}));

    auto refused = collect_matching_rows(f.table, at, 0, [](const Row&) -> Result<bool> {
        return fail(Error::invalid_argument("no"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "no");
}

TEST(MatchingRows, ExpiredRowsAreLeftOutFromTheirDeadlineOn) {
    TableFixture f;
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 10'000'000'000};
    f.in_memtable({{1, 1, 1'000'000'000'000}, {2, 1, std::numeric_limits<int64_t>::max()}});
    const SnapshotStamp at{{}, 1};
    auto before = collect_matching_rows(f.table, at, 1'009'999'999'999, {});
    ASSERT_TRUE(before) << describe(before.error());
    EXPECT_EQ(ids_of(*before), (std::vector<uint64_t>{1, 2}));
    auto after = collect_matching_rows(f.table, at, 1'010'000'000'000, {});
    ASSERT_TRUE(after) << describe(after.error());
    EXPECT_EQ(ids_of(*after), (std::vector<uint64_t>{2}));
}

}  // namespace
}  // namespace rerazuder::core::testing
