#include "core/src/locks/lock_target.h"

#include <string>

#include <gtest/gtest.h>

#include "core/src/locks/lock_table.h"

namespace rerazuder::core {
namespace {

using lock_bound::Excluded;
using lock_bound::Included;
using lock_bound::Unbounded;
using lock_target::Barrier;
using lock_target::Key;
using lock_target::Range;
using lock_target::Row;

TEST(LockTargetTest, DebugFormsAreTheMessageTexts) {
    const struct {
        LockTarget target;
        std::string text;
    } cases[] = {
        {Row{3, 17}, "Row { table_id: 3, row_id: 17 }"},
        {Key{3, {}}, "Key { table_id: 3, key: [] }"},
        {Key{3, {102, 107, 0, 255}}, "Key { table_id: 3, key: [102, 107, 0, 255] }"},
        {Range{2, Included{{1, 2}}, Excluded{{9}}}, "Range { table_id: 2, low: Included([1, 2]), high: Excluded([9]) }"},
        {Range{2, Unbounded{}, Unbounded{}}, "Range { table_id: 2, low: Unbounded, high: Unbounded }"},
        {schema_barrier_target(), "Barrier { name: \"schema\" }"},
        {Barrier{"sequence:auto_inc:4"}, "Barrier { name: \"sequence:auto_inc:4\" }"},
        {Barrier{"a\"b\\c\n"}, "Barrier { name: \"a\\\"b\\\\c\\n\" }"},
    };
    for (const auto& c : cases) EXPECT_EQ(lock_target_debug(c.target), c.text);
}

// Targets meet only when equal: the lock table finds a held target under an
// equal one and under nothing else, whatever the overlap.
TEST(LockTargetTest, TargetsConflictOnlyWhenEqual) {
    const LockTarget held[] = {
        Row{1, 5},
        Key{1, {5}},
        Range{1, Included{{1}}, Excluded{{9}}},
        Barrier{"schema"},
    };
    const struct {
        LockTarget probe;
        int equal_to;  // index into `held`, or -1
    } cases[] = {
        {Row{1, 5}, 0},
        {Row{2, 5}, -1},
        {Row{1, 6}, -1},
        {Key{1, {5}}, 1},
        {Key{1, {5, 0}}, -1},
        {Key{2, {5}}, -1},
        // A row inside the range, and overlapping ranges, are other targets.
        {Range{1, Included{{1}}, Excluded{{9}}}, 2},
        {Range{1, Included{{1}}, Included{{9}}}, -1},
        {Range{1, Excluded{{1}}, Excluded{{9}}}, -1},
        {Range{1, Included{{2}}, Excluded{{8}}}, -1},
        {Range{1, Unbounded{}, Unbounded{}}, -1},
        {Range{2, Included{{1}}, Excluded{{9}}}, -1},
        {Barrier{"schema"}, 3},
        {Barrier{"schema2"}, -1},
    };
    for (int i = 0; i < 4; ++i) {
        LockTable table;
        table.state_for(held[i]).holders.push_back(LockHolder{1, true});
        for (const auto& c : cases) {
            const bool expected = c.equal_to == i;
            EXPECT_EQ(table.find(c.probe) != nullptr, expected)
                << lock_target_debug(c.probe) << " against " << lock_target_debug(held[i]);
            EXPECT_EQ(c.probe == held[i], expected);
            if (expected) {
                EXPECT_EQ(LockTargetHash{}(c.probe), LockTargetHash{}(held[i]));
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
