#include "core/src/table/ttl.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint16_t kAt = 3;

class CountingResultCache final : public TableResultCache {
public:
    void invalidate_all() override { ++invalidations; }
    int invalidations = 0;
};

// The fixture's table with a TimestampNanos column "at" (id 3), a result
// cache and a `_shadow` directory.
class TtlTest : public ::testing::Test {
protected:
    TtlTest() {
        ColumnDef at;
        at.id = kAt;
        at.name = "at";
        at.ty = TypeId(TypeKind::TimestampNanos);
        at.flags.bits = ColumnFlags::kNullable;
        f.table.mutable_identity(table_internal).schema.columns.push_back(at);
        f.table.mutable_services(table_internal).result_cache = cache;
        std::filesystem::create_directories(shadow() + "/spill");
    }

    std::string shadow() const { return table_directory_path(f.table) + "/_shadow"; }
    std::string manifest_path() const { return table_directory_path(f.table) + "/_mf"; }

    // Row `row_id` committed at epoch 1 with `at` as its TTL cell (none: no cell).
    void commit(uint64_t row_id, std::optional<Value> at) {
        AppliedRow row;
        row.row.row_id = RowId{row_id};
        row.row.committed_epoch = 1;
        row.row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
        if (at) row.row.columns[kAt] = *at;
        std::vector<AppliedRow> rows;
        rows.push_back(std::move(row));
        apply_write_set(f.table, std::move(rows), false);
    }

    std::vector<uint64_t> visible_at(int64_t now) {
        auto rows = collect_visible_rows(f.table, {{}, 5}, now);
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<uint64_t> ids;
        for (const Row& row : rows.value()) ids.push_back(row.row_id.value);
        return ids;
    }

    TableFixture f;
    std::shared_ptr<CountingResultCache> cache = std::make_shared<CountingResultCache>();
};

TEST_F(TtlTest, PolicyForAColumnNamedExactly) {
    struct Case {
        const char* column;
        int64_t duration;
        std::optional<TtlPolicy> policy;
        const char* message;
    };
    const Case cases[] = {
        {"at", 1, TtlPolicy{kAt, 1}, ""},
        {"at", kMax, TtlPolicy{kAt, static_cast<uint64_t>(kMax)}, ""},
        {"at", 0, std::nullopt, "invalid argument: TTL duration must be between 1 and i64::MAX nanoseconds"},
        {"at", -5, std::nullopt, "invalid argument: TTL duration must be between 1 and i64::MAX nanoseconds"},
        {"AT", 10, std::nullopt, "schema error: unknown TTL column AT"},
        {"k", 10, std::nullopt, "schema error: TTL column k must be TimestampNanos, is Int64"},
    };
    for (const Case& c : cases) {
        auto policy = ttl_policy_for_column(f.table, c.column, c.duration);
        if (c.policy) {
            ASSERT_TRUE(policy) << c.column << ": " << policy.error().message();
            EXPECT_EQ(*policy, *c.policy);
        } else {
            ASSERT_FALSE(policy) << c.column;
            EXPECT_EQ(policy.error().message(), c.message);
        }
    }
}

TEST_F(TtlTest, AnInvalidPolicyChangesNothing) {
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{kAt, 9};
    struct Case {
        TtlPolicy policy;
        const char* message;
    };
    const Case cases[] = {
        {{77, 10}, "schema error: unknown TTL column id 77"},
        {{kAt, 0}, "schema error: invalid TTL policy"},
        {{kAt, static_cast<uint64_t>(kMax) + 1}, "schema error: invalid TTL policy"},
        {{1, 10}, "schema error: invalid TTL policy"},
    };
    for (const Case& c : cases) {
        auto refused = apply_ttl_policy(f.table, c.policy, 4);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.message);
    }
    EXPECT_EQ(f.table.mutable_counters(table_internal).ttl, (TtlPolicy{kAt, 9}));
    EXPECT_FALSE(std::filesystem::exists(manifest_path()));
    EXPECT_EQ(cache->invalidations, 0);
    EXPECT_TRUE(std::filesystem::exists(shadow()));
}

TEST_F(TtlTest, APolicyTakesEffectOnceItsManifestIsPublished) {
    commit(1, Value::int64(1000));
    ASSERT_TRUE(apply_ttl_policy(f.table, TtlPolicy{kAt, 500}, 6));
    EXPECT_EQ(f.table.mutable_counters(table_internal).ttl, (TtlPolicy{kAt, 500}));
    auto manifest = testing::load_manifest_at(table_directory_path(f.table), std::nullopt);
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->ttl, (TtlPolicy{kAt, 500}));
    EXPECT_EQ(manifest->current_epoch, 6u);
    EXPECT_EQ(manifest->row_count, 1u);
    EXPECT_EQ(cache->invalidations, 1);
    EXPECT_FALSE(std::filesystem::exists(shadow()));
    EXPECT_TRUE(visible_at(1500).empty());
}

TEST_F(TtlTest, ClearingWorksOnAnyTableAndStillForgetsCachedResults) {
    for (int round = 0; round < 2; ++round) {
        std::filesystem::create_directories(shadow());
        ASSERT_TRUE(apply_ttl_policy(f.table, std::nullopt, 3));
        EXPECT_EQ(f.table.mutable_counters(table_internal).ttl, std::nullopt);
        EXPECT_EQ(testing::load_manifest_at(table_directory_path(f.table), std::nullopt).value().ttl, std::nullopt);
        EXPECT_EQ(cache->invalidations, round + 1);
        EXPECT_FALSE(std::filesystem::exists(shadow()));
    }
}

// The manifest is written first: a failed write is reported with the
// table exactly as it was, so no error ever stands for a change in effect.
TEST_F(TtlTest, AFailedManifestWriteLeavesTheOldPolicyInForce) {
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{kAt, 9};
    std::filesystem::create_directories(manifest_path() + "/in-the-way");
    auto refused = apply_ttl_policy(f.table, TtlPolicy{kAt, 500}, 6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_EQ(f.table.mutable_counters(table_internal).ttl, (TtlPolicy{kAt, 9}));
    EXPECT_FALSE(f.table.mutable_counters(table_internal).poisoned);
    EXPECT_EQ(cache->invalidations, 0);
    EXPECT_TRUE(std::filesystem::exists(shadow()));

    std::filesystem::remove_all(manifest_path());
    ASSERT_TRUE(apply_ttl_policy(f.table, TtlPolicy{kAt, 500}, 6));
    EXPECT_EQ(f.table.mutable_counters(table_internal).ttl, (TtlPolicy{kAt, 500}));
    EXPECT_EQ(testing::load_manifest_at(table_directory_path(f.table), std::nullopt).value().ttl, (TtlPolicy{kAt, 500}));
}

TEST_F(TtlTest, RowsExpireAtTheReadsOwnWallClockTime) {
    commit(1, Value::int64(1000));
    commit(2, Value::int64(2000));
    commit(3, Value::null());
    commit(4, std::nullopt);
    commit(5, Value::int64(-2000));
    ASSERT_TRUE(apply_ttl_policy(f.table, TtlPolicy{kAt, 500}, 2));

    EXPECT_EQ(visible_at(-1501), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(visible_at(1499), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(visible_at(1500), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(visible_at(kMax), (std::vector<uint64_t>{3, 4}));

    auto fetched = fetch_rows(f.table, {1, 2, 3}, {{}, 5}, 2499);
    ASSERT_TRUE(fetched);
    ASSERT_EQ(fetched->size(), 2u);
    EXPECT_EQ((*fetched)[0].row_id.value, 2u);

    // Clearing the policy shows every row again; nothing was deleted.
    ASSERT_TRUE(apply_ttl_policy(f.table, std::nullopt, 3));
    EXPECT_EQ(visible_at(kMax).size(), 5u);
}

TEST_F(TtlTest, TheDeadlineSaturatesAtTheLargestInstant) {
    commit(1, Value::int64(kMax - 10));
    ASSERT_TRUE(apply_ttl_policy(f.table, TtlPolicy{kAt, 500}, 2));
    EXPECT_EQ(visible_at(kMax - 1).size(), 1u);
    EXPECT_TRUE(visible_at(kMax).empty());
}

}  // namespace
}  // namespace rerazuder::core::testing
