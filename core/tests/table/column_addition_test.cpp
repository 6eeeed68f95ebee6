// The table engine's plan of an added column: its id one above the largest
// (gaps never reused), the schema sequence raised, and the refusals, a
// read-only copy first.

#include "core/src/table/column_changes.h"

#include <gtest/gtest.h>

#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

TEST(ColumnAddition, TheNewIdIsOneAboveTheLargestAndTheSequenceRises) {
    TableFixture f;
    f.attach_private_log();
    f.table.mutable_identity(table_internal).schema.columns[1].id = 5;  // ids 1 and 5
    const uint64_t sequence = f.table.schema().schema_id;
    auto planned = plan_added_column(f.table, "w", TypeId(TypeKind::Int64), ColumnFlags{ColumnFlags::kNullable},
                                     std::nullopt);
    ASSERT_TRUE(planned) << describe(planned.error());
    EXPECT_EQ(planned->column.id, 6u);
    EXPECT_EQ(planned->schema.schema_id, sequence + 1);
    EXPECT_EQ(f.table.schema().columns.size(), 2u);  // nothing changed

    struct Case {
        const char* name;
        uint16_t largest_id;
        const char* column;
        const char* message;
    };
    const Case cases[] = {{"taken name", 2, "v", "schema error: column v already exists"},
                          {"id space", 0xFFFF, "w", "schema error: column id space exhausted"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.table.mutable_identity(table_internal).schema.columns[1].id = c.largest_id;
        auto refused = plan_added_column(f.table, c.column, TypeId(TypeKind::Bytes), ColumnFlags{ColumnFlags::kNullable},
                                         std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.message);
    }
}

TEST(ColumnAddition, AReadOnlyCopyAndAPoisonedTableAreRefusedFirst) {
    TableFixture f;
    // No commit sink: a copy that cannot write.
    auto replica = plan_added_column(f.table, "v", TypeId(TypeKind::Int64), ColumnFlags{}, std::nullopt);
    ASSERT_FALSE(replica);
    EXPECT_EQ(replica.error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(settle_standalone_changes(f.table).error().kind(), ErrorKind::ReadOnlyReplica);
    f.attach_private_log();
    f.table.mutable_counters(table_internal).poisoned = true;
    EXPECT_EQ(plan_added_column(f.table, "w", TypeId(TypeKind::Int64), ColumnFlags{}, std::nullopt).error().message(),
              "table poisoned by post-commit failure; reopen required");
    f.table.mutable_counters(table_internal).poisoned = false;
    // Nothing pending: the table's own epoch, nothing committed.
    f.table.mutable_staging(table_internal).epoch_state->raise_to(7);
    auto settled = settle_standalone_changes(f.table);
    ASSERT_TRUE(settled) << describe(settled.error());
    EXPECT_EQ(*settled, 7u);
}

}  // namespace
}  // namespace rerazuder::core::testing
