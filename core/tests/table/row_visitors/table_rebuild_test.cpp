// The copy of a table's visible rows into the building table of a rebuild:
// the new layout, bounded batches by rows and by bytes, and failures.

#include <gtest/gtest.h>

#include "core/src/table/row_visitors/table_rebuild.h"
#include "core/tests/table/row_visitors/layered_table.h"
#include "core/tests/table/row_visitors/visitor_doubles.h"

namespace rerazuder::core::testing {
namespace {

// The value column kept, the key column dropped, a new column 5 added.
Schema altered_schema() {
    Schema schema = two_int_schema();
    schema.schema_id = 4;
    ColumnDef added;
    added.id = 5;
    added.name = "w";
    added.ty = TypeId(TypeKind::Int64);
    // Stored rows have no cell for column 5, and the copy fills it with null, so the column has to
    // accept null.
    added.flags.bits = ColumnFlags::kNullable;
    // The braced list copies `columns[1]` before the assignment replaces the vector, so reading
    // from the vector being overwritten works.
    schema.columns = {schema.columns[1], added};
    return schema;
}

class TableRebuildTest : public ::testing::Test {
protected:
    // The scan flushes only when a batch is full or the next row would not fit, so the remainder
    // needs one more flush. That happens only after a successful scan. A flush failure keeps its
    // message but becomes an Other error, to fit the return type.
    Result<void> rebuild_all(const TableEngine& table, TableRebuild& rebuild) {
        auto scanned = copy_rows_for_rebuild(table, {{}, 20}, nullptr, context, rebuild);
        if (scanned) {
            if (auto rest = flush_rebuild_batch(rebuild); !rest) return fail(Error::other(rest.error().message()));
        }
        return scanned;
    }

    FakeQuery query;
    VisibleRowVisitorContext context{nullptr, query};
    RecordingRebuildTarget building;
};

TEST_F(TableRebuildTest, CopiesTheVisibleRowsInTheNewLayout) {
    LayeredTable layered(3, 400, 1000);
    const Schema target = altered_schema();
    TableRebuild rebuild{target, building, {}, 0};
    auto done = rebuild_all(layered.table(), rebuild);
    ASSERT_TRUE(done) << describe(done.error());
    std::vector<StagedRow> copied;
    // Joining the batches in flush order must give the rows in ascending id order, so this checks
    // order across batch borders as well as content.
    for (auto& batch : building.batches) {
        EXPECT_LE(batch.size(), kRebuildBatchRows);
        copied.insert(copied.end(), batch.begin(), batch.end());
    }
    std::vector<StagedRow> expected;
    // A staged row lists its cells in the order of the new schema and carries no row id; column 1
    // is gone.
    for (const Row& row : layered.visible_at(20)) expected.push_back({{2, row.columns.at(2)}, {5, Value::null()}});
    EXPECT_EQ(copied, expected);
}

TEST_F(TableRebuildTest, BatchesHoldAtMost256Rows) {
    struct Case {
        uint64_t rows;
        std::vector<std::size_t> batches;  // during the scan, then the final flush
    };
    // The sizes around one and two full batches: 256 rows must not leave an empty second batch,
    // and 257 must leave a batch of one.
    const Case cases[] = {{255, {255}}, {256, {256}}, {257, {256, 1}}, {513, {256, 256, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        TableFixture f;
        std::vector<V> versions;
        for (uint64_t id = 1; id <= c.rows; ++id) versions.push_back({id, 1, 7});
        f.in_memtable(versions);
        RecordingRebuildTarget target_table;
        const Schema target = two_int_schema();
        TableRebuild rebuild{target, target_table, {}, 0};
        FakeQuery fresh_query;
        VisibleRowVisitorContext fresh{nullptr, fresh_query};
        auto scanned = copy_rows_for_rebuild(f.table, {{}, 1}, nullptr, fresh, rebuild);
        ASSERT_TRUE(scanned) << describe(scanned.error());
        const std::size_t during_scan = target_table.batches.size();
        // Each cell counts 48 bytes plus its payload, 8 for an int64, so a row counts 112. With
        // 255 rows pending that is 28560, with one row 112, and with none 0.
        EXPECT_EQ(rebuild.batch_bytes, rebuild.batch.size() * (2 * (48 + 8)));
        ASSERT_TRUE(flush_rebuild_batch(rebuild));
        std::vector<std::size_t> sizes;
        for (const auto& batch : target_table.batches) sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.batches);
        // A batch goes out as soon as its 256th row joins, not when the 257th arrives: 256 rows
        // give one flush during the scan and 513 give two. For 256 rows the final flush then finds
        // nothing and must add no batch.
        EXPECT_EQ(during_scan, c.rows / 256);
        EXPECT_TRUE(rebuild.batch.empty());
        EXPECT_EQ(rebuild.batch_bytes, 0u);
    }
}

// Rows of just over 32 MiB go one per batch: a second one would take the
// batch past 64 MiB. A row over 64 MiB is refused even into an empty batch.
TEST_F(TableRebuildTest, BatchesHoldAtMost64MiBAndLargerRowsAreRefused) {
    // Each row has two cells in the target, the absent column 1 being counted as null, so a
    // half-size row comes to 33554528 bytes. Two of them make 67109056, which is 192 over the
    // limit.
    constexpr std::size_t kHalf = 32 * 1024 * 1024;
    TableFixture f;
    put_cells(f.table, 1, 1, {{2, Value::bytes(std::vector<uint8_t>(kHalf, 1))}});
    put_cells(f.table, 2, 1, {{2, Value::bytes(std::vector<uint8_t>(kHalf, 2))}});
    // The payload alone is exactly 64 MiB; the 96 bytes for the two cells take it over.
    put_cells(f.table, 3, 1, {{2, Value::bytes(std::vector<uint8_t>(2 * kHalf, 3))}});
    const Schema target = two_int_schema();
    TableRebuild rebuild{target, building, {}, 0};
    auto scanned = copy_rows_for_rebuild(f.table, {{}, 1}, nullptr, context, rebuild);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), "visible-row callback failed");
    // The scan itself returns only a general stop message, and the reason is kept in the context's
    // slot.
    ASSERT_TRUE(context.error);
    const Error& error = context.error->core_error();
    EXPECT_EQ(error.kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_STREQ(error.static_text(), "table rebuild staged row bytes");
    EXPECT_EQ(error.requested(), 2 * kHalf + 2 * 48);
    EXPECT_EQ(error.limit(), kRebuildBatchBytes);
    // Row 1 was flushed alone before row 2 joined the batch; row 3 never did.
    ASSERT_EQ(building.batches.size(), 1u);
    EXPECT_EQ(building.batches[0].size(), 1u);
    // Row 3 is refused before any flush to make room for it; otherwise row 2 would have gone out
    // as a second batch. The fill byte 2 identifies the row still pending.
    ASSERT_EQ(rebuild.batch.size(), 1u);
    EXPECT_EQ(rebuild.batch[0][1].second.as_bytes()[0], 2);
    EXPECT_EQ(rebuild.batch_bytes, kHalf + 2 * 48);
}

TEST_F(TableRebuildTest, AFailedFlushFailsTheRebuildWithItsOwnError) {
    TableFixture f;
    std::vector<V> versions;
    for (uint64_t id = 1; id <= 600; ++id) versions.push_back({id, 1, 7});
    f.in_new_run(versions);
    // The first flush, at row 256, succeeds and the second, at row 512, fails. The scan ends
    // there, so the remaining 88 rows are never visited.
    building.fail_at = 2;
    const Schema target = two_int_schema();
    TableRebuild rebuild{target, building, {}, 0};
    auto scanned = copy_rows_for_rebuild(f.table, {{}, 1}, nullptr, context, rebuild);
    ASSERT_FALSE(scanned);
    // Needed to get the real error: `scanned` carries only the stop signal, while the failed flush
    // left its own error in the context.
    auto outcome = visitor_outcome(context, scanned);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "duplicate primary key");
    EXPECT_EQ(context.rows_seen, 512u);
    EXPECT_EQ(building.batches.size(), 1u);  // the first batch stays committed
}

}  // namespace
}  // namespace rerazuder::core::testing
