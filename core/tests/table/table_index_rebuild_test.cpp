// The one rebuild of a table's indexes against a small model: every
// secondary index holds the newest live version of each row, and a row gone
// since an epoch somebody still reads at (a database pin, an operation on
// the table, the history-retention window) is added back to the bitmap
// indexes only.

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/table/table_indexes.h"

#include "core/src/database/epoch_pins.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

std::set<uint64_t> postings(const TableEngine& table, int64_t value) {
    std::set<uint64_t> out;
    auto index = bitmap_indexes(table.memory().indexes).find(2);
    if (index == bitmap_indexes(table.memory().indexes).end()) return out;
    for (uint64_t id : index->second.get(value_key_bytes(Value::int64(value))).to_vector()) out.insert(id);
    return out;
}

struct HolderCase {
    const char* name;
    enum class Holder { None, Operation, DatabasePin, Retention } holder;
    bool deleted_row_kept;
};

class TableIndexRebuildModel : public ::testing::TestWithParam<HolderCase> {};

// Rows 1, 2, 3 at epoch 1 in a run; row 2 deleted at epoch 3 and row 3
// changed to 35 at epoch 4, both in the memtable; the table stands at 4 and
// a reader holds epoch 2 (or nobody does).
TEST_P(TableIndexRebuildModel, RowsVisibleAtAHeldEpochStayInTheBitmapsOnly) {
    const HolderCase& c = GetParam();
    TableFixture f(true);
    f.table.mutable_identity(table_internal).schema.indexes = {IndexDef{"v_bitmap", 2, IndexKind::Bitmap, std::nullopt, {}}};
    f.table.mutable_memory(table_internal).indexes = index::make_table_indexes(f.table.schema());
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
    f.in_memtable({{2, 3, std::nullopt}, {3, 4, 35}});
    f.table.mutable_staging(table_internal).epoch_state->raise_to(4);

    auto pins = std::make_shared<EpochPins>(c.holder == HolderCase::Holder::Retention ? 2 : 0, 0);
    std::optional<OperationRegistration> reader;
    if (c.holder == HolderCase::Holder::Operation) {
        reader.emplace(register_operation(f.table.mutable_services(table_internal).operations, 4, 2, [] { return std::string("reader"); }));
    }
    if (c.holder == HolderCase::Holder::DatabasePin) pins->pin(2);
    const std::shared_ptr<const HeldEpochs> held = held_epochs_of(pins);

    ASSERT_TRUE(rebuild_table_indexes(f.table, held.get()));

    EXPECT_EQ(postings(f.table, 10), std::set<uint64_t>{1});
    EXPECT_EQ(postings(f.table, 35), std::set<uint64_t>{3});
    // Row 3 is live with another value: its old one never comes back.
    EXPECT_TRUE(postings(f.table, 30).empty());
    EXPECT_EQ(postings(f.table, 20), c.deleted_row_kept ? std::set<uint64_t>{2} : std::set<uint64_t>{});
    // The primary-key index holds live rows only, whoever reads.
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(value_key_bytes(Value::int64(2))), std::nullopt);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(value_key_bytes(Value::int64(3))), 3u);
    // The rebuild's own registration is gone.
    EXPECT_EQ(f.table.mutable_services(table_internal).operations->operations.size(), reader ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Holders, TableIndexRebuildModel,
                         ::testing::Values(HolderCase{"nobody", HolderCase::Holder::None, false},
                                           HolderCase{"operation", HolderCase::Holder::Operation, true},
                                           HolderCase{"pin", HolderCase::Holder::DatabasePin, true},
                                           HolderCase{"retention", HolderCase::Holder::Retention, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableIndexRebuild, ACancelledScopeStopsBeforeAnyRowAndLeavesReadinessAlone) {
    TableFixture f(true);
    f.in_new_run({{1, 1, 10}});
    f.table.mutable_changes(table_internal).indexes_ready = false;
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    auto rebuilt = rebuild_table_indexes(f.table, nullptr, &scope);
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(f.table.mutable_changes(table_internal).indexes_ready);
    EXPECT_TRUE(f.table.mutable_services(table_internal).operations->operations.empty());
}

}  // namespace
}  // namespace rerazuder::core::testing
