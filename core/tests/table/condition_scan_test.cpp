// A condition scan must answer what the point reads answer, whichever path it
// takes: straight from a run of single live versions, through the single-run
// cursor (older versions, tombstones, rows in memory), or from memory alone.

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/src/table/condition_reads.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Answers every condition with the same ids, so the scan can be tested apart from condition
// resolution. The tests pass the ids in ascending order, as the sorted set built from them
// expects. The call counter is mutable because the overridden method is const, and it lets a test
// show that the resolver was never asked.
class FixedResolver final : public ConditionResolver {
public:
    explicit FixedResolver(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
    Result<RowIdSet> condition_row_ids(const TableEngine&, const QueryCondition&, const SnapshotStamp&) const override {
        ++calls;
        return RowIdSet::sorted(ids_);
    }
    mutable int calls = 0;

private:
    std::vector<uint64_t> ids_;
};

// With the fixed resolver the content of this condition does not matter; it only makes the list
// non-empty, since a scan without conditions does not apply. The real resolver, used once below,
// does receive it.
const std::vector<QueryCondition> kOneCondition = {QueryCondition{QueryCondition::IsNotNull{2}}};

// Row id (column 1) to value (column 2) of a column set projecting {1, 2}.
std::map<uint64_t, int64_t> by_row(const ColumnSet& set) {
    // Keying by row id makes the comparison independent of output order, which differs between
    // paths: a cursor may hand out run rows first and memory rows after them.
    std::map<uint64_t, int64_t> out;
    EXPECT_EQ(set.size(), 2u);
    for (std::size_t i = 0; i < set[0].second.rows(); ++i) {
        // Both cells are dereferenced without a check, so the set may contain only rows with a
        // value in columns 1 and 2. Deleted rows must already have been left out.
        out[static_cast<uint64_t>(set[0].second.get(i)->as_int64())] = set[1].second.get(i)->as_int64();
    }
    return out;
}

// The reference answer, taken from point reads. These accept an epoch with an empty commit
// timestamp, unlike the table's own condition resolver.
std::map<uint64_t, int64_t> fetched(const TableEngine& table, const std::vector<uint64_t>& ids, uint64_t epoch) {
    auto rows = fetch_rows(table, ids, {{}, epoch}, 0);
    EXPECT_TRUE(rows);
    std::map<uint64_t, int64_t> out;
    for (const Row& row : *rows) out[row.row_id.value] = *value_of(row);
    return out;
}

// Runs the same ids through a condition scan, choosing them with the fixed resolver and projecting
// columns 1 and 2, the layout by_row needs.
std::map<uint64_t, int64_t> scanned(const TableEngine& table, const std::vector<uint64_t>& ids, uint64_t epoch) {
    FixedResolver resolver(ids);
    auto set = open_cursor(table, resolver, kOneCondition, std::vector<uint16_t>{1, 2}, {{}, epoch});
    EXPECT_TRUE(set) << describe(set.error());
    // An empty optional means that the scan does not apply. That is not an error, so it needs its
    // own check before the set is unwrapped twice.
    EXPECT_TRUE(set->has_value());
    return by_row(**set);
}

// A run written as compaction would write a run of single live versions.
void add_unique_run(TableFixture& f, const std::vector<V>& versions, uint64_t epoch_created) {
    std::vector<Row> rows;
    for (const V& v : versions) rows.push_back(version_of(v).row);
    RunWriteOptions options;
    options.run_id = f.table.mutable_files(table_internal).next_run_id++;
    options.schema = run_schema_of(f.table.schema());
    options.epoch_created = epoch_created;
    // This flag is what opens the direct read path: the test below expects a run written with it
    // to report one live version per row.
    options.unique_row_ids = true;
    auto header = write_table_run(f.table, options.run_id, options, rows, {});
    ASSERT_TRUE(header) << describe(header.error());
    // Registered only after the write has succeeded, with the row count taken from the written
    // header.
    f.table.mutable_files(table_internal).run_refs.push_back({options.run_id, 1, epoch_created, header->row_count});
}

// A run that holds several versions or deletions has to go through the cursor, which picks the
// newest version at or below the read epoch for each row. Reading the run directly would return
// both versions of row 1.
TEST(ConditionScanTest, RunWithOldVersionsAndTombstonesIsNotReadDirectly) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {1, 3, 11}, {2, 1, 20}, {2, 2, std::nullopt}, {3, 1, 30}, {4, 5, 40}, {5, 2, 50}});
    auto run = open_table_run(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run_has_one_live_version_per_row(*run));
    // Id 9 is selected but stored nowhere, and row 5 is stored but not selected. Neither may
    // appear.
    const std::vector<uint64_t> ids = {1, 2, 3, 4, 9};
    for (uint64_t epoch : {1, 2, 4, 6}) {
        SCOPED_TRACE(epoch);
        EXPECT_EQ(scanned(f.table, ids, epoch), fetched(f.table, ids, epoch));
    }
    // At epoch 4 row 1 shows its version from epoch 3, row 2 was deleted at epoch 2, and row 4 is
    // not written until epoch 5.
    EXPECT_EQ(scanned(f.table, ids, 4), (std::map<uint64_t, int64_t>{{1, 11}, {3, 30}}));
}

// Holding one version per row does not make every row visible. The direct path must still compare
// epochs: row 3 is written at epoch 6, so a read at 4 leaves it out, and a read at 1 keeps only
// row 4 of the selected ids.
TEST(ConditionScanTest, RunOfSingleLiveVersionsIsReadDirectlyAtTheReadPoint) {
    TableFixture f;
    add_unique_run(f, {{1, 1, 10}, {2, 2, 20}, {3, 6, 30}, {4, 1, 40}}, 6);
    auto run = open_table_run(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run_has_one_live_version_per_row(*run));
    const std::vector<uint64_t> ids = {2, 3, 4};
    for (uint64_t epoch : {1, 4, 6}) {
        SCOPED_TRACE(epoch);
        EXPECT_EQ(scanned(f.table, ids, epoch), fetched(f.table, ids, epoch));
    }
    EXPECT_EQ(scanned(f.table, ids, 4), (std::map<uint64_t, int64_t>{{2, 20}, {4, 40}}));
}

TEST(ConditionScanTest, CursorAndMemoryPathsAgreeWithPointReadsOnRandomTables) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed per round makes a failure repeatable, and the seed is named in the trace.
        std::mt19937_64 rng(seed);
        // Keyed by id and epoch, so a second draw of the same pair replaces the first and no row
        // has two versions at one epoch. Iteration then gives the versions sorted by id and epoch.
        std::map<std::pair<uint64_t, uint64_t>, V> run_versions, memory_versions;
        for (int i = 0; i < 80; ++i) {  // run epochs 1..10, newer writes in memory at 11..20
            const uint64_t id = 1 + rng() % 30;
            std::optional<int64_t> value;
            // About one draw in four leaves the value empty, which stands for a deletion.
            if (rng() % 4 != 0) value = static_cast<int64_t>(rng() % 1000);
            if (i % 2 == 0) {
                const uint64_t epoch = 1 + rng() % 10;
                run_versions[{id, epoch}] = V{id, epoch, value};
            } else {
                // The two epoch ranges do not overlap, so a version in memory is newer than every
                // run version of the same row. The reverse case has a test of its own further
                // down.
                const uint64_t epoch = 11 + rng() % 10;
                memory_versions[{id, epoch}] = V{id, epoch, value};
            }
        }
        std::vector<V> in_run, in_memory;
        for (auto& [k, v] : run_versions) in_run.push_back(v);
        for (auto& [k, v] : memory_versions) in_memory.push_back(v);
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= 30; ++id) {
            if (rng() % 2 == 0) ids.push_back(id);
        }

        TableFixture memory_only;
        // The older versions go into the memtable and the newer ones into the mutable run, so a
        // reader that trusted the memtable to be newest would fail here.
        memory_only.in_memtable(in_run);
        memory_only.in_mutable_run(in_memory);
        TableFixture with_run;
        with_run.in_new_run(in_run);
        with_run.in_memtable(in_memory);
        TableFixture with_two_runs;  // the run's versions split over two runs
        std::vector<V> first, second;
        // Neighbours in the sorted list go to different runs, so the versions of one row are often
        // split between the two, and neither run alone can tell which is newest.
        for (std::size_t i = 0; i < in_run.size(); ++i) (i % 2 == 0 ? first : second).push_back(in_run[i]);
        with_two_runs.in_new_run(first);
        with_two_runs.in_new_run(second);
        with_two_runs.in_mutable_run(in_memory);
        // Epoch 5 cuts through the run versions, 10 takes all of them and nothing newer, 15 cuts
        // through the versions in memory, and 20 sees everything.
        for (uint64_t epoch : {5, 10, 15, 20}) {
            SCOPED_TRACE(epoch);
            EXPECT_EQ(scanned(memory_only.table, ids, epoch), fetched(memory_only.table, ids, epoch));
            EXPECT_EQ(scanned(with_run.table, ids, epoch), fetched(with_run.table, ids, epoch));
            EXPECT_EQ(scanned(with_two_runs.table, ids, epoch), fetched(with_two_runs.table, ids, epoch));
            // The checks above compare a scan with point reads of the same table. These two
            // compare the layouts with each other, so an error shared by scan and point read in
            // one layout still shows.
            EXPECT_EQ(fetched(with_run.table, ids, epoch), fetched(memory_only.table, ids, epoch));
            EXPECT_EQ(fetched(with_two_runs.table, ids, epoch), fetched(memory_only.table, ids, epoch));
        }
    }
}

TEST(ConditionScanTest, DoesNotApplyOrFailsClearly) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}});
    FixedResolver resolver({1});
    // An empty condition list gives a successful result with nothing in it, which tells the caller
    // to read some other way.
    auto no_conditions = open_cursor(f.table, resolver, {}, std::nullopt, {{}, 1});
    ASSERT_TRUE(no_conditions);
    EXPECT_FALSE(no_conditions->has_value());
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    auto with_ttl = open_cursor(f.table, resolver, kOneCondition, std::nullopt, {{}, 1});
    ASSERT_TRUE(with_ttl);
    EXPECT_FALSE(with_ttl->has_value());
    // Both refusals to apply, for no conditions and for a table with a time-to-live policy, must
    // come before the conditions are resolved.
    EXPECT_EQ(resolver.calls, 0);
    // The policy has to go first, or the scan would again report that it does not apply and the
    // resolver's error would never be reached.
    f.table.mutable_counters(table_internal).ttl.reset();
    // The resolver's refusal (here of a read point without its commit
    // timestamp) is the cursor's answer.
    auto refused = open_cursor(f.table, *table_condition_resolver(), kOneCondition, std::nullopt, {{}, 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid argument: read point at epoch 1 has no recorded commit timestamp");
}

// Four rows remain of the five versions stored: the run gives rows 1 and 3, memory gives 2 and 7,
// and the run's version of row 2 is replaced by the one written at epoch 2.
TEST(ScanCursorTest, SingleRunCursorCountsAndDrainsRunRowsThenMemoryRows) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
    f.in_memtable({{2, 2, 21}, {7, 2, 70}});
    // Column 9 is not in the schema. It still gets a place in the projection, typed as bytes, so
    // that the output columns line up with the request.
    const auto projected = projected_column_types({1, 2, 9}, f.table.schema());
    EXPECT_EQ(projected[2].type, TypeId(TypeKind::Bytes));
    auto cursor = open_single_run_cursor(f.table, {{}, 2}, projected, std::nullopt);
    // Two layers are checked: the call must not fail, and it must return a cursor. The third
    // dereference further down goes through the pointer to the cursor itself.
    ASSERT_TRUE(cursor && *cursor);
    EXPECT_EQ((**cursor)->remaining_rows(), 4u);
    auto set = drain_cursor(***cursor, projected, nullptr);
    ASSERT_TRUE(set) << describe(set.error());
    EXPECT_EQ((**cursor)->remaining_rows(), 0u);
    std::vector<int64_t> values;
    for (std::size_t i = 0; i < (*set)[1].second.rows(); ++i) values.push_back((*set)[1].second.get(i)->as_int64());
    EXPECT_EQ(values, (std::vector<int64_t>{10, 30, 21, 70}));  // run rows first, memory rows last
    EXPECT_EQ((*set)[2].second.rows(), 4u);
    EXPECT_FALSE((*set)[2].second.get(0).has_value());  // a column the table lacks reads as nulls

    // An epoch before any write together with an empty selection still opens a cursor, and
    // draining it succeeds with zero rows.
    auto empty = open_single_run_cursor(f.table, {{}, 0}, projected, RowIdSet::sorted({}));
    ASSERT_TRUE(empty && *empty);
    auto none = drain_cursor(***empty, projected, nullptr);
    ASSERT_TRUE(none);
    for (const auto& [id, column] : *none) EXPECT_EQ(column.rows(), 0u);
}

// Memory does not always hold the newest version, so the cursor has to compare epochs before it
// lets a row in memory hide the one in the run. Hiding by row id alone would lose rows 1 and 2 at
// epoch 5.
TEST(ScanCursorTest, OlderInMemoryVersionsDoNotShadowNewerRunRows) {
    TableFixture f;
    f.in_new_run({{1, 5, 50}, {2, 4, 40}, {3, 1, 30}});
    f.in_memtable({{1, 3, 10}, {2, 2, std::nullopt}, {3, 2, 31}});
    const std::vector<uint64_t> ids = {1, 2, 3};
    for (uint64_t epoch : {2, 3, 4, 5}) {
        SCOPED_TRACE(epoch);
        EXPECT_EQ(scanned(f.table, ids, epoch), fetched(f.table, ids, epoch));
    }
    // Row 1 is newer in the run (5 over 3), row 2 was written again at epoch 4 after its deletion
    // at 2, and only row 3 is newer in memory (2 over 1).
    EXPECT_EQ(scanned(f.table, ids, 5), (std::map<uint64_t, int64_t>{{1, 50}, {2, 40}, {3, 31}}));
}

// The runs hold ids 1, 4 and 2, 3, so reading them one after the other would give 10, 40, 20, 30.
// The cursor has to merge them by row id. Rows in memory follow in a batch of their own.
TEST(ScanCursorTest, MultiRunCursorInterleavesRunsByRowIdThenHandsOverMemoryRows) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {4, 1, 40}});
    f.in_new_run({{2, 1, 20}, {3, 1, 30}});
    f.in_memtable({{9, 2, 90}});
    const auto projected = projected_column_types({2}, f.table.schema());
    auto cursor = open_multi_run_cursor(f.table, {{}, 2}, projected, std::nullopt);
    ASSERT_TRUE(cursor && *cursor);
    MultiRunCursor& c = ***cursor;
    EXPECT_EQ(c.remaining_rows(), 5u);
    auto batch = c.next_batch();
    ASSERT_TRUE(batch && *batch);
    std::vector<int64_t> values;
    for (std::size_t i = 0; i < (**batch)[0].rows(); ++i) values.push_back((**batch)[0].get(i)->as_int64());
    EXPECT_EQ(values, (std::vector<int64_t>{10, 20, 30, 40}));
    EXPECT_EQ(c.remaining_rows(), 1u);
    auto pending = c.next_batch();
    ASSERT_TRUE(pending && *pending);
    EXPECT_EQ((**pending)[0].get(0)->as_int64(), 90);
    auto end = c.next_batch();
    // The end is a successful result without a batch, which keeps it apart from a failed read.
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());

    // Projecting no columns is allowed: the drained set is empty, yet the cursor still moves past
    // all its rows and ends with none remaining.
    auto no_columns = open_multi_run_cursor(f.table, {{}, 2}, {}, std::nullopt);
    ASSERT_TRUE(no_columns && *no_columns);
    auto drained = drain_cursor(***no_columns, {}, nullptr);
    ASSERT_TRUE(drained);
    EXPECT_TRUE(drained->empty());
    EXPECT_EQ((**no_columns)->remaining_rows(), 0u);
}

TEST(ScanCursorTest, GroupsPositionsByPage) {
    // The arguments are positions in the run, the row ids at those positions, and the row counts
    // of the pages. Pages of 3, 0, 4 and 3 rows start at 0, 3, 3 and 7, so position 5 is offset 2
    // of page 2 and position 9 is offset 2 of page 3. The empty page 1 gets no group.
    const auto groups = group_positions_by_page({0, 2, 5, 6, 9}, {10, 12, 15, 16, 19}, {3, 0, 4, 3}, nullptr);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].page, 0u);
    EXPECT_EQ(groups[0].positions, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(groups[1].page, 2u);
    EXPECT_EQ(groups[1].positions, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(groups[2].page, 3u);
    EXPECT_EQ(groups[2].positions, (std::vector<std::size_t>{2}));
    // The filter works on row ids, not positions: 12 and 19 sit at positions 2 and 9. Page 2 loses
    // both of its rows, so its group disappears instead of staying empty.
    const RowIdSet keep = RowIdSet::sorted({12, 19});
    const auto kept = group_positions_by_page({0, 2, 5, 6, 9}, {10, 12, 15, 16, 19}, {3, 0, 4, 3}, &keep);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].positions, (std::vector<std::size_t>{2}));
}

}  // namespace
}  // namespace rerazuder::core::testing
