// The single-run shortcuts answer only for a table held in exactly one run
// with nothing in memory, and the foreign-key join entry point vets the
// table, bounds the condition list in its fixed order and judges expiry at
// the wall clock.

#include <limits>

#include <gtest/gtest.h>

#include "core/src/table/condition_reads.h"
#include "core/src/table/row_queries.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/model_resolver.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/unavailable_index_maintenance.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kBeyond32Bits = (uint64_t{1} << 32) + 1;

TEST(SingleRunShortcutsTest, ConditionBitmapKeepsSixtyFourBitRowIds) {
    TableFixture f;
    f.in_new_run({{7, 1, 10}, {9, 1, 20}, {11, 1, 90}, {kBeyond32Bits, 1, 30}});
    ModelResolver resolver;
    EXPECT_EQ(single_run_condition_bitmap(f.table, resolver, {value_between(0, 50)}, {{}, 1}).to_vector(),
              (std::vector<uint64_t>{7, 9, kBeyond32Bits}));
}

TEST(SingleRunShortcutsTest, ConditionBitmapIsEmptyForOtherShapesAndFailures) {
    ModelResolver resolver;
    const std::vector<QueryCondition> conditions = {value_between(0, 50)};
    TableFixture two_runs;
    two_runs.in_new_run({{1, 1, 10}});
    two_runs.in_new_run({{2, 1, 20}});
    EXPECT_TRUE(single_run_condition_bitmap(two_runs.table, resolver, conditions, {{}, 1}).is_empty());

    TableFixture in_memory;
    in_memory.in_new_run({{1, 1, 10}});
    in_memory.in_memtable({{2, 2, 20}});
    EXPECT_TRUE(single_run_condition_bitmap(in_memory.table, resolver, conditions, {{}, 2}).is_empty());

    TableFixture failing;
    failing.in_new_run({{1, 1, 10}});
    resolver.failing = true;
    EXPECT_TRUE(single_run_condition_bitmap(failing.table, resolver, conditions, {{}, 1}).is_empty());
}

void add_unique_run(TableFixture& f, const std::vector<V>& versions) {
    std::vector<Row> rows;
    for (const V& v : versions) rows.push_back(version_of(v).row);
    RunWriteOptions options;
    options.run_id = f.table.mutable_files(table_internal).next_run_id++;
    options.schema = run_schema_of(f.table.schema());
    options.epoch_created = 1;
    options.unique_row_ids = true;
    auto header = write_table_run(f.table, options.run_id, options, rows, {});
    ASSERT_TRUE(header) << describe(header.error());
    f.table.mutable_files(table_internal).run_refs.push_back({options.run_id, 1, 1, header->row_count});
}

TEST(SingleRunShortcutsTest, UniqueRowIdsOnlyOfOneRunWithoutTtl) {
    TableFixture unique;
    add_unique_run(unique, {{1, 1, 10}, {2, 1, 20}});
    EXPECT_TRUE(single_run_has_unique_row_ids(unique.table));

    TableFixture versions;
    versions.in_new_run({{1, 1, 10}, {1, 2, 11}});
    EXPECT_FALSE(single_run_has_unique_row_ids(versions.table));

    // Neither shape opens a file.
    TableFixture two_runs;
    add_unique_run(two_runs, {{1, 1, 10}});
    add_unique_run(two_runs, {{2, 1, 20}});
    EXPECT_FALSE(single_run_has_unique_row_ids(two_runs.table));
    TableFixture with_ttl;
    add_unique_run(with_ttl, {{1, 1, 10}});
    with_ttl.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    EXPECT_FALSE(single_run_has_unique_row_ids(with_ttl.table));
    EXPECT_EQ(two_runs.table.mutable_services(table_internal).opened_runs->opened_count(), 0u);
    EXPECT_EQ(with_ttl.table.mutable_services(table_internal).opened_runs->opened_count(), 0u);
}

class RefusingHook final : public TableReadHook {
public:
    Result<void> check(uint64_t, uint64_t, bool writing) const override {
        EXPECT_FALSE(writing);
        return fail(Error::read_only_replica());
    }
};

class FailingMaintenance final : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override { return fail(Error::other("index load failed")); }
    void publish_global_index(TableEngine&) const override {}
};

std::vector<uint64_t> row_ids_of(const std::vector<Row>& rows) {
    std::vector<uint64_t> ids;
    for (const Row& row : rows) ids.push_back(row.row_id.value);
    return ids;
}

TEST(ReadEntryPointsTest, ForeignKeyJoinRowsBoundTheConditionList) {
    TableFixture f;
    f.in_memtable({{1, 1, 0}, {2, 1, 1}, {3, 1, 5}});
    ModelResolver resolver;
    const auto& maintenance = *unavailable_index_maintenance();
    auto accepted = fk_join_rows(f.table, maintenance, resolver, std::vector<QueryCondition>(256, value_between(0, 1)),
                                 {{}, 4});
    ASSERT_TRUE(accepted) << describe(accepted.error());
    EXPECT_EQ(row_ids_of(*accepted), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(resolver.calls, 256);

    auto refused = fk_join_rows(f.table, maintenance, resolver, std::vector<QueryCondition>(257, value_between(0, 1)),
                                {{}, 4});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "invalid argument: query exceeds 256 conditions");
    EXPECT_EQ(resolver.calls, 256);
}

// Expiry is judged at the wall clock: the row of timestamp 5 with a
// one-nanosecond TTL is long gone, the one at the end of time is not.
TEST(ReadEntryPointsTest, ForeignKeyJoinRowsLeaveOutRowsExpiredNow) {
    TableFixture f;
    f.in_memtable({{1, 1, 5}, {2, 1, std::numeric_limits<int64_t>::max() - 1}});
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    ModelResolver resolver;
    const QueryCondition any_value = value_between(0, std::numeric_limits<int64_t>::max());
    for (const auto& conditions : {std::vector<QueryCondition>{}, std::vector<QueryCondition>{any_value}}) {
        auto rows = fk_join_rows(f.table, *unavailable_index_maintenance(), resolver, conditions, {{}, 1});
        ASSERT_TRUE(rows) << describe(rows.error());
        EXPECT_EQ(row_ids_of(*rows), (std::vector<uint64_t>{2})) << conditions.size() << " conditions";
    }
}

TEST(ReadEntryPointsTest, TheHookThenTheIndexLoadComeBeforeTheLimit) {
    TableFixture f;
    ModelResolver resolver;
    FailingMaintenance maintenance;
    const std::vector<QueryCondition> too_many(257, value_between(0, 1));
    f.table.mutable_changes(table_internal).indexes_ready = false;
    auto unloaded = fk_join_rows(f.table, maintenance, resolver, too_many, {{}, 1});
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().message(), "index load failed");

    f.table.mutable_services(table_internal).read_hook = std::make_shared<RefusingHook>();
    auto vetoed = fk_join_rows(f.table, maintenance, resolver, too_many, {{}, 1});
    ASSERT_FALSE(vetoed);
    EXPECT_EQ(vetoed.error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(probe_read_hook(f.table).error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(resolver.calls, 0);

    TableFixture unhooked;
    EXPECT_TRUE(probe_read_hook(unhooked.table));
}

}  // namespace
}  // namespace rerazuder::core::testing
