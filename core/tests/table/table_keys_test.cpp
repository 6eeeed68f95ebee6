// The keys a table derives from the database key, and the empty sample a
// table starts with.

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "core/src/table/table_keys.h"
#include "core/src/table/reservoir_sample.h"
#include "core/tests/table/table_storage_support.h"

namespace rerazuder::core::testing {
namespace {

// Checks how table keys depend on the database key and the table id, and what a new reservoir
// sample holds. Keys are compared by their bytes through same, since two separate derivations are
// expected to agree or differ in content.
bool same(const SecretKey& a, const SecretKey& b) { return std::ranges::equal(a.view(), b.view()); }

TEST(TableKeysTest, PlainDatabaseGivesNoKeys) {
    const TableKeys keys = derive_table_keys(std::nullopt, 7);
    EXPECT_FALSE(keys.table_log_key);
    EXPECT_FALSE(keys.result_cache_key);
    Schema schema;
    ColumnDef column;
    column.id = 1;
    // The column asks for encryption, so the empty result below comes from the missing database
    // key and not from a schema with nothing to encrypt.
    column.flags.bits = ColumnFlags::kEncrypted;
    schema.columns.push_back(column);
    EXPECT_TRUE(derive_column_keys(std::nullopt, schema).empty());
}

TEST(TableKeysTest, TablesOfOneDatabaseShareOnlyTheResultCacheKey) {
    const auto database_key = test_database_key();
    const TableKeys first = derive_table_keys(database_key->view(), 1);
    const TableKeys second = derive_table_keys(database_key->view(), 2);
    // Stops the test before the optional keys are dereferenced below.
    ASSERT_TRUE(first.table_log_key && second.table_log_key && first.result_cache_key && second.result_cache_key);
    EXPECT_FALSE(same(*first.table_log_key, *second.table_log_key));
    EXPECT_TRUE(same(*first.result_cache_key, *second.result_cache_key));
    EXPECT_FALSE(same(*first.table_log_key, *first.result_cache_key));
    // Another database, other keys.
    const TableKeys other = derive_table_keys(test_database_key(0x11)->view(), 1);
    // The table id is 1 on both sides, so only the database key can make the difference.
    EXPECT_FALSE(same(*first.table_log_key, *other.table_log_key));
    EXPECT_FALSE(same(*first.result_cache_key, *other.result_cache_key));
}

TEST(TableMemStateTest, NewSampleIsEmptyWithTheFixedSeed) {
    const ReservoirSample sample = new_reservoir_sample();
    EXPECT_TRUE(sample.row_ids.empty());
    // A vector may reserve more than it was asked for, hence a lower bound here and an exact check
    // on the sample's own capacity.
    EXPECT_GE(sample.row_ids.capacity(), 8192u);
    EXPECT_EQ(sample.capacity, 8192u);
    EXPECT_EQ(sample.seen, 0u);
    EXPECT_EQ(sample.rng_state, 0xC0FFBEEF12345678ULL);
}

}  // namespace
}  // namespace rerazuder::core::testing
