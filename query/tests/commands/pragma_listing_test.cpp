#include "query/src/commands/foreign_key_pragmas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/ddl/table_creation.h"
#include "core/include/schema.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/arrow_type.h"
#include "query/src/arrow/record_batch.h"
#include "query/tests/support/scratch_database.h"

namespace rerazuder::query {
namespace {

std::vector<std::string> row_texts(const RecordBatches& batches) {
    std::vector<std::string> rows;
    for (const auto& batch : batches) {
        for (std::size_t row = 0; row < batch->num_rows(); ++row) {
            std::string text;
            for (std::size_t column = 0; column < batch->num_columns(); ++column) {
                if (column != 0) text += "|";
                const arrow::Array& array = *batch->column(column);
                text += array.type() == arrow::ArrowType::int64() ? std::to_string(array.values<std::int64_t>()[row])
                                                                  : std::string(array.text(row));
            }
            rows.push_back(std::move(text));
        }
    }
    return rows;
}

TEST(ForeignKeyList, PairsEachReferencingColumnWithItsParentColumn) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_table(*scratch.db, "parent", core::LiveTable{}, test::two_int_columns()).has_value());
    core::Schema child = test::two_int_columns();
    child.schema_id = 2;
    // Two keys, listed in schema order and by position within each.
    child.constraints.foreign_keys.push_back({.id = 3, .name = "fk_a", .columns = {1, 2}, .ref_table = "parent",
                                              .ref_columns = {2, 1}, .on_delete = core::FkAction::Cascade,
                                              .on_update = core::FkAction::Restrict});
    child.constraints.foreign_keys.push_back({.id = 4, .name = "fk_b", .columns = {2}, .ref_table = "parent",
                                              .ref_columns = {1}, .on_delete = core::FkAction::Restrict,
                                              .on_update = core::FkAction::Restrict});
    auto created = core::create_table(*scratch.db, "child", core::LiveTable{}, child);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    auto listed = commands::pragma_foreign_key_list(*scratch.db, "child");
    ASSERT_TRUE(listed.has_value()) << to_string(listed.error());
    EXPECT_EQ(row_texts(*listed), (std::vector<std::string>{
                                      "3|0|parent|k|v|RESTRICT|CASCADE|NONE",
                                      "3|1|parent|v|k|RESTRICT|CASCADE|NONE",
                                      "4|0|parent|v|k|RESTRICT|RESTRICT|NONE",
                                  }));
    auto none = commands::pragma_foreign_key_list(*scratch.db, "parent");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(row_texts(*none).empty());
    auto missing = commands::pragma_foreign_key_list(*scratch.db, "Child");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(to_string(missing.error()).find("table Child not found"), std::string::npos);
}

}  // namespace
}  // namespace rerazuder::query
