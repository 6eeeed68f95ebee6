#include "core/src/commit/commit_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kA = 1;
constexpr std::uint64_t kB = 2;

Row row(std::uint64_t row_id, std::int64_t value) {
    Row out;
    out.row_id = RowId{row_id};
    out.columns[1] = Value::int64(value);
    return out;
}

StagedWrite insert(std::uint64_t table_id) { return StagedWrite{table_id, staged_op::Insert{}}; }
StagedWrite remove(std::uint64_t table_id, std::uint64_t row_id) { return StagedWrite{table_id, staged_op::Delete{row_id}}; }

std::map<std::uint64_t, TableHandle> handles() { return {{kA, TableHandle{}}, {kB, TableHandle{}}}; }

TEST(CommitRecords, OneRecordPerMaximalGroupOfATableAndKindInWriteOrder) {
    const std::vector<StagedWrite> writes = {insert(kA), insert(kA), insert(kB), insert(kA), remove(kA, 5),
                                             remove(kA, 6), StagedWrite{kB, staged_op::Truncate{}}};
    PreparedWrites prepared;
    prepared.rows = {row(1, 10), row(2, 20), row(3, 30), row(4, 40), std::nullopt, std::nullopt, std::nullopt};
    prepared.before_images.resize(writes.size());
    // Row 6 has no visible version: it is deleted without a before-image.
    prepared.before_images[4] = RowVersion{row(5, 50), std::nullopt};

    auto built = build_commit_records(writes, prepared, handles(), 9);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    std::vector<Row> a_first = {row(1, 10), row(2, 20)};
    std::vector<Row> b_rows = {row(3, 30)};
    std::vector<Row> a_second = {row(4, 40)};
    for (auto* rows : {&a_first, &b_rows, &a_second}) {
        for (Row& r : *rows) r.committed_epoch = 9;
    }
    const std::vector<Op> expected = {
        Op{Op::Put{kA, encode_put_rows(a_first)}},
        Op{Op::Put{kB, encode_put_rows(b_rows)}},
        Op{Op::Put{kA, encode_put_rows(a_second)}},
        Op{Op::BeforeImage{kA, 5, encode_row_image(row(5, 50))}},
        Op{Op::Delete{kA, {5, 6}}},
        Op{Op::Truncate{kB}},
    };
    EXPECT_EQ(built->ops, expected);
    ASSERT_EQ(built->plan.size(), 2u);
    EXPECT_EQ(built->plan[0].table_id, kA);
    ASSERT_EQ(built->plan[0].ops.size(), 3u);
    EXPECT_EQ(std::get<apply_op::PutRows>(built->plan[0].ops[1]).rows, a_second);
    EXPECT_EQ(std::get<apply_op::DeleteRows>(built->plan[0].ops[2]).row_ids, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(built->plan[1].table_id, kB);
    ASSERT_EQ(built->plan[1].ops.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<apply_op::TruncateTable>(built->plan[1].ops[1]));
}

TEST(CommitRecords, RefusesWhatPreparationDidNotLeave) {
    PreparedWrites prepared;
    prepared.rows = {std::nullopt};
    prepared.before_images = {std::nullopt};
    struct Case {
        StagedWrite write;
        std::string text;
    };
    const std::vector<Case> cases = {
        {insert(7), "table 7 not prepared"},
        {insert(kA), "transaction prepare lost a prebuilt put row"},
        {StagedWrite{kA, staged_op::Update{}}, "transaction contains an unnormalized update at the sequencer"},
    };
    for (const Case& c : cases) {
        auto built = build_commit_records(std::vector{c.write}, prepared, handles(), 1);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().text(), c.text);
    }
}

TEST(CommitRecords, RowEncodingsReadBackThroughTheRowCodec) {
    EXPECT_EQ(encode_put_rows({}), std::vector<std::uint8_t>(8, 0));
    const Row image = row(3, -4);
    const std::vector<std::uint8_t> bytes = encode_row_image(image);
    platform::BinaryReader reader(bytes);
    auto decoded = Row::decode(reader);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, image);
}

}  // namespace
}  // namespace rerazuder::core
