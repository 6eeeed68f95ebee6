// A table keeps its runs open between reads: a read finds the run (with the
// pages earlier reads decoded) instead of opening its file again, copies of
// the state share what is kept, and runs the state no longer names drop out.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/table/table_reads.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

std::vector<int64_t> values_read(const TableEngine& table, const std::vector<uint64_t>& ids, uint64_t epoch) {
    auto rows = fetch_rows(table, ids, {{}, epoch}, 0);
    EXPECT_TRUE(rows) << describe(rows.error());
    std::vector<int64_t> out;
    if (!rows) return out;
    for (const Row& row : *rows) out.push_back(value_of(row).value_or(-1));
    return out;
}

TEST(OpenedRunsTest, ReadsOfOneRunOpenItOnceAndCopiesShareIt) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
    EXPECT_EQ(values_read(f.table, {2}, 5), (std::vector<int64_t>{20}));
    EXPECT_EQ(values_read(f.table, {3, 1}, 5), (std::vector<int64_t>{30, 10}));
    auto scanned = collect_visible_rows(f.table, {{}, 5}, 0);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->size(), 3u);
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->opened_count(), 1u);

    // A copy of the state, as a reader holds it, opens nothing either.
    const TableEngine copy = f.table;
    EXPECT_EQ(values_read(copy, {1}, 5), (std::vector<int64_t>{10}));
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->opened_count(), 1u);

    // The pages a point read decoded are kept with the run.
    auto run = kept_table_run(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    ASSERT_TRUE(run);
    auto first = (*run)->decoded_page(kRowIdColumn, 0);
    auto again = (*run)->decoded_page(kRowIdColumn, 0);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
}

TEST(OpenedRunsTest, RunsTheStateNoLongerNamesDropOut) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}});
    const RunId first_run = f.table.mutable_files(table_internal).run_refs[0].run_id;
    ASSERT_TRUE(kept_table_run(f.table, first_run));
    const RunSchema schema = run_schema_of(f.table.schema());
    ASSERT_NE(f.table.mutable_services(table_internal).opened_runs->find(first_run, schema), nullptr);

    // The reset retires every run.
    ASSERT_TRUE(reset_table_state(f.table, 2));
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->find(first_run, schema), nullptr);

    // A run the state stopped naming drops out when a read opens another.
    f.in_new_run({{2, 3, 20}});
    f.in_new_run({{3, 3, 30}});
    EXPECT_EQ(values_read(f.table, {2, 3}, 5), (std::vector<int64_t>{20, 30}));
    const RunId kept_run = f.table.mutable_files(table_internal).run_refs[0].run_id;
    const RunId dropped_run = f.table.mutable_files(table_internal).run_refs[1].run_id;
    f.table.mutable_files(table_internal).run_refs.pop_back();
    f.in_new_run({{4, 4, 40}});
    EXPECT_EQ(values_read(f.table, {2, 4}, 5), (std::vector<int64_t>{20, 40}));
    EXPECT_NE(f.table.mutable_services(table_internal).opened_runs->find(kept_run, schema), nullptr);
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->find(dropped_run, schema), nullptr);
}

TEST(OpenedRunsTest, ASchemaChangeOpensTheRunAfresh) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}});
    EXPECT_EQ(values_read(f.table, {1}, 5), (std::vector<int64_t>{10}));
    Schema changed = f.table.schema();
    changed.schema_id += 1;
    ColumnDef added = changed.columns[1];
    added.id = 3;
    added.name = "w";
    changed.columns.push_back(added);
    ASSERT_TRUE(install_schema(f.table, changed));
    auto rows = fetch_rows(f.table, {1}, {{}, 5}, 0);
    ASSERT_TRUE(rows) << describe(rows.error());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().columns.at(3), Value::null());
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->opened_count(), 2u);
}

// Several readers of one kept run fill its memo at once; each must see what
// a lone reader sees.
TEST(OpenedRunsTest, ConcurrentReadersShareOneRun) {
    TableFixture f;
    std::vector<V> versions;
    for (uint64_t id = 1; id <= 3000; ++id) versions.push_back({id, 1 + id % 3, static_cast<int64_t>(id * 7)});
    f.in_new_run(versions);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 3000; id += 37) ids.push_back(id);
    std::vector<int64_t> expected;
    for (uint64_t id : ids) expected.push_back(static_cast<int64_t>(id * 7));

    // Opened, nothing decoded yet.
    ASSERT_TRUE(kept_table_run(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id));
    const TableEngine shared = f.table;
    std::vector<std::vector<int64_t>> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        readers.emplace_back([&, t] {
            for (uint64_t id : ids) {
                auto one = values_read(shared, {id}, 5);
                seen[t].insert(seen[t].end(), one.begin(), one.end());
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (const auto& values : seen) EXPECT_EQ(values, expected);
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->opened_count(), 1u);
}

}  // namespace
}  // namespace rerazuder::core::testing
