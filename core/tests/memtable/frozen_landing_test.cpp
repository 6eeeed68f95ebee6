// Versions laid straight into a frozen layer are charged the same sizes as
// versions put one by one, summed over many tasks, and saturate.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/memtable/memtable.h"

namespace rerazuder::core {
namespace {

std::vector<RowVersion> sized_versions(std::size_t count) {
    std::vector<RowVersion> versions(count);
    for (std::size_t i = 0; i < count; ++i) {
        Row& row = versions[i].row;
        row.row_id = RowId{i + 1};
        row.committed_epoch = 1;
        // Rows of zero to three cells of varied sizes.
        for (uint16_t column = 1; column <= i % 4; ++column) {
            row.columns[column] = column == 2 ? Value::bytes(std::vector<uint8_t>(i % 29, 1)) : Value::int64(int64_t(i));
        }
    }
    return versions;
}

TEST(FrozenLanding, ChargesEachVersionOnceAndSaturates) {
    // (versions, bytes charged before)
    struct Case {
        std::size_t count;
        uint64_t before;
    };
    const Case cases[] = {{1, 0}, {5, 100}, {100'003, 0}, {40'000, std::numeric_limits<uint64_t>::max() - 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<RowVersion> versions = sized_versions(c.count);
        uint64_t expected = c.before;
        for (const RowVersion& v : versions) {
            const uint64_t bytes = estimated_version_bytes(v);
            expected = expected > std::numeric_limits<uint64_t>::max() - bytes ? std::numeric_limits<uint64_t>::max()
                                                                                  : expected + bytes;
        }
        Memtable memtable = memtable_keyed_by(std::nullopt);
        memtable.bytes_total = c.before;
        memtable_put_frozen(memtable, std::move(versions));
        EXPECT_EQ(memtable.bytes_total, expected);
        EXPECT_EQ(memtable_len(memtable), c.count);
    }
}

}  // namespace
}  // namespace rerazuder::core
