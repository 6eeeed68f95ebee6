#include "core/src/table/primary_key_rebuild.h"

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

KeyBytes key_of(int64_t key) { return value_key_bytes(Value::int64(key)); }

// Rows spread over a run, the mutable run and the memtable, with a row
// deleted after it reached a run: the rebuilt index names exactly the live
// rows, wherever their newest version lives.
TEST(PrimaryKeyRebuild, IndexesTheNewestLiveVersionOfEveryRow) {
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "primary key" : "row ids");
        TableFixture f(keyed);
        f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
        f.in_mutable_run({{4, 2, 40}});
        f.in_memtable({{2, 3, std::nullopt}, {5, 3, 50}});
        f.table.mutable_keys(table_internal).primary_key_index = PrimaryKeyIndex{};

        ASSERT_TRUE(rebuild_primary_key_index(f.table));

        for (uint64_t row_id : {1, 3, 4, 5}) {
            const KeyBytes key = keyed ? key_of(static_cast<int64_t>(row_id)) : row_id_key(row_id);
            EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key), row_id) << row_id;
        }
        const KeyBytes deleted = keyed ? key_of(2) : row_id_key(2);
        EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(deleted), std::nullopt);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
