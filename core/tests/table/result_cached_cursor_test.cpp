// A repeated condition scan is answered from the table's result cache at the
// same read epoch, never at another; a commit forgets the results that read
// a column it wrote and keeps the others; deletions forget everything.

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "core/src/cache/result_cache.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_internals.h"
#include "core/src/trace/trace_meters.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

// Scans go through one table, one result cache and a resolver that returns the same row ids for
// whatever condition it gets. Because the resolved rows never vary, a scan's hit or miss depends
// on the cache alone: its epoch, conditions and the commits since. The cache's counters tell
// whether a scan was answered from it, and the resolver's call count confirms that no condition
// was resolved again. The commit tests first fill the cache with scans, then stage and commit a
// write, and finally check which entries are left.
class FixedResolver final : public ConditionResolver {
public:
    explicit FixedResolver(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
    Result<RowIdSet> condition_row_ids(const TableEngine&, const QueryCondition&, const SnapshotStamp&) const override {
        ++calls;
        return RowIdSet::sorted(ids_);
    }
    // Mutable because condition_row_ids is const and still has to count.
    mutable int calls = 0;

private:
    std::vector<uint64_t> ids_;
};

QueryCondition not_null(uint16_t column) { return QueryCondition{QueryCondition::IsNotNull{column}}; }

// Row id (first projected column) to the second projected column's value.
std::map<int64_t, int64_t> by_row(const Result<std::optional<ColumnSet>>& set) {
    std::map<int64_t, int64_t> out;
    EXPECT_TRUE(set) << describe(set.error());
    // EXPECT_TRUE does not return, so failure is tested again here; a failed scan, or one that
    // yields no column set, becomes an empty map that cannot equal the expected rows.
    if (!set || !set->has_value()) return out;
    const ColumnSet& columns = **set;
    EXPECT_EQ(columns.size(), 2u);
    for (std::size_t i = 0; i < columns[0].second.rows(); ++i) {
        // Both cells are dereferenced, so they must be non-null: scans projecting column 3, which
        // rows 1 and 2 lack, are not passed here.
        out[columns[0].second.get(i)->as_int64()] = columns[1].second.get(i)->as_int64();
    }
    return out;
}

struct Lookups {
    uint64_t hits = 0;
    uint64_t misses = 0;
    friend bool operator==(const Lookups&, const Lookups&) = default;
};

// The counts are running totals over the cache's life, so tests compare either the full history or
// the difference from an earlier reading.
Lookups lookups(const ResultCache& cache) {
    return {cache.read_counters().memory_hits.load(), cache.read_counters().misses.load()};
}

class CachedScanTest : public ::testing::Test {
protected:
    CachedScanTest() {
        f.in_new_run({{1, 1, 10}, {2, 1, 20}});
        // The table and the test share this one cache, so the counters read here include what the
        // table's commits and scans did to it.
        f.table.mutable_services(table_internal).result_cache = cache;
    }

    Result<std::optional<ColumnSet>> scan(const std::vector<QueryCondition>& conditions, uint64_t epoch,
                                          std::vector<uint16_t> projection = {1, 2}) {
        return open_cursor_cached(f.table, resolver, conditions, projection, {{}, epoch});
    }

    TableFixture f;
    std::shared_ptr<ResultCache> cache = std::make_shared<ResultCache>();
    FixedResolver resolver{{1, 2}};
};

TEST_F(CachedScanTest, ARepeatedScanAtTheSameEpochIsServedFromTheCacheInAnyConditionOrder) {
    const std::map<int64_t, int64_t> both{{1, 10}, {2, 20}};
    EXPECT_EQ(by_row(scan({not_null(2), not_null(1)}, 1)), both);
    EXPECT_EQ(lookups(*cache), (Lookups{0, 1}));
    const int resolved = resolver.calls;
    {
        ScopedTraceFrame frame;
        // The same two conditions in reverse order must hit the entry stored by the first scan,
        // moving the counts from {0, 1} to {1, 1}.
        EXPECT_EQ(by_row(scan({not_null(1), not_null(2)}, 1)), both);
        EXPECT_EQ(frame.frame().stage, 6);
        EXPECT_EQ(frame.frame().stage_marker, 1);
    }
    EXPECT_EQ(lookups(*cache), (Lookups{1, 1}));
    EXPECT_EQ(resolver.calls, resolved) << "a served scan resolves nothing";

    // Both rows were written at epoch 1, so epoch 2 sees the same values; it still has to miss.
    EXPECT_EQ(by_row(scan({not_null(1), not_null(2)}, 2)), both);
    EXPECT_EQ(lookups(*cache), (Lookups{1, 2})) << "another read epoch is another result";
    EXPECT_EQ(by_row(scan({not_null(2)}, 1, {1, 2})), both);
    EXPECT_EQ(lookups(*cache), (Lookups{1, 3})) << "other conditions are another result";
}

TEST_F(CachedScanTest, ScansTheCacheDoesNotServeLeaveItUntouched) {
    auto unconditioned = scan({}, 1);
    ASSERT_TRUE(unconditioned) << describe(unconditioned.error());
    // With no conditions the call succeeds but holds no column set, which differs from an empty
    // result.
    EXPECT_FALSE(unconditioned->has_value());
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1'000'000'000};
    // Run twice because a result stored by the first pass would show up as a hit in the second.
    for (int i = 0; i < 2; ++i) {
        auto expiring = scan({not_null(2)}, 1);
        ASSERT_TRUE(expiring) << describe(expiring.error());
    }
    EXPECT_EQ(lookups(*cache), (Lookups{0, 0}));
    EXPECT_EQ(cache->entries().size(), 0u);
}

// A commit writes rows through the table's own log; each entry is judged by
// the columns its scan reads.
class CachedScanInvalidationTest : public CachedScanTest {
protected:
    CachedScanInvalidationTest() {
        ColumnDef extra;
        extra.id = 3;
        extra.name = "w";
        extra.ty = TypeId(TypeKind::Int64);
        extra.flags.bits = ColumnFlags::kNullable;
        // Nullable, since rows 1 and 2 were written before this column existed and hold no value
        // for it.
        f.table.mutable_identity(table_internal).schema.columns.push_back(extra);
        f.attach_private_log();
    }

    void commit_cells(uint64_t row_id, std::map<uint16_t, int64_t> cells) {
        Row row;
        row.row_id = RowId{row_id};
        for (const auto& [column, value] : cells) row.columns[column] = Value::int64(value);
        f.table.mutable_staging(table_internal).staged.stage_row(std::move(row));
        auto committed = commit_staged_writes(f.table);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(committed) << describe(committed.error());
    }
};

TEST_F(CachedScanInvalidationTest, AWriteForgetsOnlyTheResultsThatReadItsColumns) {
    const std::vector<QueryCondition> on_value = {not_null(2)};
    const std::vector<QueryCondition> on_extra = {not_null(3)};
    // Both entries read column 1 through their projections, so the commits below leave that column
    // out; writing it would touch both and hide the difference between columns 2 and 3.
    ASSERT_TRUE(scan(on_value, 1));
    ASSERT_TRUE(scan(on_extra, 1, {1, 3}));
    ASSERT_EQ(cache->entries().size(), 2u);

    commit_cells(5, {{3, 7}});
    EXPECT_EQ(cache->entries().size(), 1u);
    const Lookups before = lookups(*cache);
    EXPECT_EQ(by_row(scan(on_value, 1)), (std::map<int64_t, int64_t>{{1, 10}, {2, 20}}));
    EXPECT_EQ(lookups(*cache).hits, before.hits + 1) << "a write to another column keeps the result";
    // This miss also stores the result again, so two entries exist before the next commit and the
    // count of 1 after it shows that exactly one was dropped.
    ASSERT_TRUE(scan(on_extra, 1, {1, 3}));
    EXPECT_EQ(lookups(*cache).misses, before.misses + 1) << "a write to a column read forgets the result";

    commit_cells(6, {{2, 60}});
    EXPECT_EQ(cache->entries().size(), 1u) << "only the result that reads column 2 went";
    EXPECT_EQ(by_row(scan(on_value, 1)), (std::map<int64_t, int64_t>{{1, 10}, {2, 20}}))
        << "recomputed at its own epoch, the result is what it was";
}

TEST_F(CachedScanInvalidationTest, ADeletionForgetsEveryResult) {
    ASSERT_TRUE(scan({not_null(2)}, 1));
    ASSERT_TRUE(scan({not_null(3)}, 1, {1, 3}));
    // A deletion is staged by row id alone and names no column, so there is nothing to match
    // against the columns an entry read, and both entries go.
    f.table.mutable_staging(table_internal).staged.stage_deletion(1);
    auto committed = commit_staged_writes(f.table);
    ASSERT_TRUE(committed) << describe(committed.error());
    EXPECT_EQ(cache->entries().size(), 0u);
}

}  // namespace
}  // namespace rerazuder::core::testing
