/*
 * Tests bitmap_distinct_count, which answers how many distinct values a column has from the keys
 * of its bitmap index. FixedKeyProbes takes the place of the index: it returns a preset key list,
 * counts how often it is asked, and fails the test when another probe is used. A number comes back
 * for a table whose single run holds exactly its live rows; the other shapes tried here give
 * nullopt. The order of the steps matters too: the schema is consulted first, then the indexes are
 * loaded if they are not ready, and only then are the keys read.
 */
#include "core/src/table/aggregates.h"
#include "core/src/table/table_internals.h"

#include <gtest/gtest.h>

#include "core/tests/table/table_fixture.h"
#include "core/tests/table/unavailable_index_maintenance.h"

namespace rerazuder::core::testing {
namespace {

// Bitmap index keys as given; no other probe is expected.
class FixedKeyProbes final : public ConditionIndexProbes {
public:
    explicit FixedKeyProbes(std::vector<KeyBytes> keys) : keys_(std::move(keys)) {}
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes&) const override {
        // ADD_FAILURE marks the test as failed but lets it run on, so a value still has to be
        // returned.
        ADD_FAILURE() << "a distinct count reads no postings";
        return RowIdBitmap();
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t column_id) const override {
        ++calls;
        EXPECT_EQ(column_id, 2);
        if (failing) return fail(Error::other("bitmap keys failed"));
        return keys_;
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>&) const override {
        ADD_FAILURE() << "a distinct count searches no text";
        return std::vector<uint64_t>{};
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition&, const SnapshotStamp&,
                                              const AllowSet*) const override {
        ADD_FAILURE() << "a distinct count ranks nothing";
        return std::vector<uint64_t>{};
    }
    // Mutable because the probe methods are const. It is raised before the failing check, so a
    // refused call counts as well.
    mutable int calls = 0;
    bool failing = false;

private:
    std::vector<KeyBytes> keys_;
};

// A bitmap index on column 2 only; column 1 has an FM index, which has no keys.
void declare_indexes(TableFixture& f) {
    f.table.mutable_identity(table_internal).schema.indexes = {IndexDef{"b", 2, IndexKind::Bitmap, std::nullopt, {}},
                              IndexDef{"f", 1, IndexKind::FmIndex, std::nullopt, {}}};
}

TEST(BitmapDistinctCountTest, CountsTheIndexKeysLessTheNullKey) {
    struct Case {
        std::vector<KeyBytes> keys;
        uint64_t distinct;
    };
    // The null key is the empty byte string and is left out of the count: 'a', empty, 'b' and 'c'
    // are four keys but give 3, and the empty key alone gives 0. A key of one zero byte is not
    // empty, so it counts as 1.
    const std::vector<Case> cases = {
        {{{'a'}, {'b'}, {'c'}}, 3}, {{{'a'}, {}, {'b'}, {'c'}}, 3}, {{{}}, 0}, {{}, 0}, {{{0}}, 1}};
    for (const Case& c : cases) {
        TableFixture f;
        declare_indexes(f);
        f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
        // Has to equal the three versions in the run, or the answer would be nullopt. The rows
        // themselves do not decide the number; the keys given to the probes do.
        f.table.mutable_counters(table_internal).row_count = 3;
        const FixedKeyProbes probes(c.keys);
        auto count = bitmap_distinct_count(f.table, *unavailable_index_maintenance(), probes, 2);
        ASSERT_TRUE(count) << describe(count.error());
        EXPECT_EQ(*count, std::optional<uint64_t>(c.distinct)) << c.keys.size() << " keys";
    }
}

TEST(BitmapDistinctCountTest, OtherShapesGiveNoneWithoutAskingTheIndex) {
    const FixedKeyProbes probes(std::vector<KeyBytes>{{'a'}, {'b'}, {'c'}});
    const auto& maintenance = *unavailable_index_maintenance();
    TableFixture two_runs;
    declare_indexes(two_runs);
    two_runs.in_new_run({{1, 1, 10}});
    two_runs.in_new_run({{2, 1, 20}});
    two_runs.table.mutable_counters(table_internal).row_count = 2;
    EXPECT_EQ(*bitmap_distinct_count(two_runs.table, maintenance, probes, 2), std::nullopt);

    TableFixture in_memory;
    declare_indexes(in_memory);
    in_memory.in_new_run({{1, 1, 10}});
    in_memory.in_memtable({{2, 2, 20}});
    in_memory.table.mutable_counters(table_internal).row_count = 2;
    EXPECT_EQ(*bitmap_distinct_count(in_memory.table, maintenance, probes, 2), std::nullopt);

    TableFixture old_versions;  // the run holds more versions than live rows
    declare_indexes(old_versions);
    // Row 1 has two versions against one live row. Index keys do not tell which version is
    // current, so a key count could include the replaced value 10.
    old_versions.in_new_run({{1, 1, 10}, {1, 2, 11}});
    old_versions.table.mutable_counters(table_internal).row_count = 1;
    EXPECT_EQ(*bitmap_distinct_count(old_versions.table, maintenance, probes, 2), std::nullopt);

    TableFixture with_ttl;
    declare_indexes(with_ttl);
    with_ttl.in_new_run({{1, 1, 10}});
    with_ttl.table.mutable_counters(table_internal).row_count = 1;
    // One run and a matching row count, as in the accepted shape, so the TTL alone is what makes
    // this answer nullopt.
    with_ttl.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    EXPECT_EQ(*bitmap_distinct_count(with_ttl.table, maintenance, probes, 2), std::nullopt);
    EXPECT_EQ(probes.calls, 0);
}

// The schema decides: a column without a bitmap index costs no index load.
TEST(BitmapDistinctCountTest, AColumnWithoutABitmapIndexGivesNoneBeforeAnyLoad) {
    // Turns an attempt to load the indexes into a visible error, so a successful result proves
    // that no load was tried.
    class FailingMaintenance final : public TableIndexMaintenance {
    public:
        Result<void> rebuild_table_indexes(TableEngine&) const override {
            return fail(Error::other("index load failed"));
        }
        void publish_global_index(TableEngine&) const override {}
    };
    TableFixture f;
    declare_indexes(f);
    f.in_new_run({{1, 1, 10}});
    f.table.mutable_counters(table_internal).row_count = 1;
    f.table.mutable_changes(table_internal).indexes_ready = false;
    FixedKeyProbes probes(std::vector<KeyBytes>{{'a'}});
    // Column 1 has an index of another kind and column 5 has none; both are turned away from the
    // schema while the indexes are still not ready.
    for (uint16_t column_id : {1, 5}) {
        auto count = bitmap_distinct_count(f.table, FailingMaintenance(), probes, column_id);
        ASSERT_TRUE(count) << describe(count.error());
        EXPECT_EQ(*count, std::nullopt);
    }
    EXPECT_EQ(probes.calls, 0);

    // Column 2 does have a bitmap index, so the load is tried now and its error is passed on.
    auto unloaded = bitmap_distinct_count(f.table, FailingMaintenance(), probes, 2);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().message(), "index load failed");

    // With the indexes marked ready the load is skipped, although it would still fail, and the
    // error from reading the keys is the one that comes through.
    f.table.mutable_changes(table_internal).indexes_ready = true;
    probes.failing = true;
    auto refused = bitmap_distinct_count(f.table, FailingMaintenance(), probes, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "bitmap keys failed");
}

}  // namespace
}  // namespace rerazuder::core::testing
