#include "core/src/row.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Row& row) {
    platform::BinaryWriter out;
    row.encode(out);
    return out.take();
}

Row sample_row() {
    Row row;
    row.row_id = RowId{5};
    row.committed_epoch = 9;
    row.columns.emplace(2, Value::int64(-3));
    row.columns.emplace(7, Value::bytes({1, 2}));
    return row;
}

TEST(RowTest, EmptyRowIsTwentyFiveBytes) {
    Row row;
    row.row_id = RowId{1};
    row.committed_epoch = 2;
    row.deleted = true;
    const Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(encode(row), expected);
    EXPECT_EQ(row.encoded_len(), 25u);
}

TEST(RowTest, RowsRoundTripAsAList) {
    const std::vector<Row> rows = {sample_row(), Row{RowId{6}, 10, {}, true}};
    platform::BinaryWriter out;
    out.put_len(rows.size());
    for (const Row& row : rows) {
        EXPECT_EQ(row.encoded_len(), encode(row).size());
        row.encode(out);
    }
    const Bytes bytes = out.take();
    platform::BinaryReader in(bytes);
    auto back = Row::decode_list(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rows);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(RowTest, RepeatedColumnIdKeepsTheLaterValue) {
    platform::BinaryWriter out;
    out.put_u64(1);
    out.put_u64(1);
    out.put_len(2);
    out.put_u16(4);
    Value::int64(1).encode(out);
    out.put_u16(4);
    Value::int64(2).encode(out);
    out.put_bool(false);
    const Bytes bytes = out.take();
    platform::BinaryReader in(bytes);
    auto row = Row::decode(in);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->columns.size(), 1u);
    EXPECT_EQ(row->columns.at(4), Value::int64(2));
}

TEST(RowTest, DecodeRefusesCutInputAndBadTombstoneByte) {
    const Bytes bytes = encode(sample_row());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        platform::BinaryReader in(std::span(bytes.data(), cut));
        auto row = Row::decode(in);
        ASSERT_FALSE(row) << cut;
        EXPECT_EQ(row.error().kind, platform::CodecErrorKind::UnexpectedEnd);
    }
    Bytes bad = bytes;
    bad.back() = 2;
    platform::BinaryReader in(bad);
    EXPECT_EQ(Row::decode(in).error().kind, platform::CodecErrorKind::InvalidBool);

    const Bytes huge_list = {0, 0, 0, 0, 0, 0, 0, 1, 5};  // 2^56 rows
    platform::BinaryReader list(huge_list);
    EXPECT_EQ(Row::decode_list(list).error().kind, platform::CodecErrorKind::UnexpectedEnd);
}

TEST(RowTest, JsonTreeForm) {
    Row row = sample_row();
    row.columns.erase(7);
    auto tree = row.serialize();
    ASSERT_TRUE(tree);
    EXPECT_EQ(platform::json::to_json_string(*tree),
              "{\"row_id\":5,\"committed_epoch\":9,\"columns\":{\"2\":{\"Int64\":-3}},"
              "\"deleted\":false}");

    auto list = Row::serialize_list({row, Row{}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->as_array()->size(), 2u);

    row.columns.emplace(3, Value::decimal(static_cast<Int128>(1) << 100));
    auto wide = row.serialize();
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(), "number out of range");
}

TEST(RowTest, RowIdDebugForm) { EXPECT_EQ(RowId{42}.debug(), "RowId(42)"); }

}  // namespace
}  // namespace rerazuder::core
