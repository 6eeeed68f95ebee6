#include "core/src/commit/commit_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/include/codec.h"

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

// The rows a plan's put carries.
std::vector<Row> put_rows(const ApplyOp& op) {
    std::vector<Row> rows;
    for (const AppliedRow& applied : std::get<apply_op::PutRows>(op).rows) rows.push_back(applied.row);
    return rows;
}

std::map<std::uint64_t, TableHandle> handles() { return {{kA, TableHandle{}}, {kB, TableHandle{}}}; }

TEST(CommitRecords, OneRecordPerMaximalGroupOfATableAndKindInWriteOrder) {
    const std::vector<StagedWrite> writes = {insert(kA), insert(kA), insert(kB), insert(kA), remove(kA, 5),
                                             remove(kA, 6), StagedWrite{kB, staged_op::Truncate{}}};
    PreparedWrites prepared;
    prepared.inserted[kA] = {AppliedRow{row(1, 10), std::nullopt}, AppliedRow{row(2, 20), std::nullopt},
                             AppliedRow{row(4, 40), std::nullopt}};
    prepared.inserted[kB] = {AppliedRow{row(3, 30), std::nullopt}};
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
    EXPECT_EQ(put_rows(built->plan[0].ops[0]), a_first);
    EXPECT_EQ(put_rows(built->plan[0].ops[1]), a_second);
    EXPECT_EQ(put_rows(built->plan[1].ops[0]), b_rows);
    EXPECT_EQ(std::get<apply_op::DeleteRows>(built->plan[0].ops[2]).row_ids, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(built->plan[1].table_id, kB);
    ASSERT_EQ(built->plan[1].ops.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<apply_op::TruncateTable>(built->plan[1].ops[1]));
}

TEST(CommitRecords, RefusesWhatPreparationDidNotLeave) {
    PreparedWrites prepared;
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
    // A group of inserts asks for more rows than its table's preparation left.
    prepared.inserted[kA] = {AppliedRow{row(1, 10), std::nullopt}};
    auto short_of_rows = build_commit_records(std::vector{insert(kA), insert(kA)}, prepared, handles(), 1);
    ASSERT_FALSE(short_of_rows.has_value());
    EXPECT_EQ(short_of_rows.error().text(), "transaction prepare lost a prebuilt put row");
    // Of two refusals the first write's is reported: a table's group short of
    // rows before a write of a table that was not prepared.
    auto first_refusal = build_commit_records(std::vector{insert(kA), insert(kA), insert(7)}, prepared, handles(), 1);
    ASSERT_FALSE(first_refusal.has_value());
    EXPECT_EQ(first_refusal.error().text(), "transaction prepare lost a prebuilt put row");
}

TEST(CommitRecords, RowEncodingsReadBackThroughTheRowCodec) {
    EXPECT_EQ(encode_put_rows({}), std::vector<std::uint8_t>(8, 0));
    // The rows of a plan encode as the same rows do, short lists and long
    // ones (encoded in slices) alike, with a row in the middle far longer
    // than the first and last (the buffer is sized from those two).
    for (const std::size_t count : {0, 1, 3, 32'767, 32'768, 33'792, 70'001}) {
        std::vector<Row> rows;
        std::vector<AppliedRow> applied;
        for (std::size_t i = 0; i < count; ++i) {
            Row r = row(i + 1, static_cast<std::int64_t>(i) - 5);
            r.committed_epoch = 7;
            if (i % 3 == 0) r.columns[2] = Value::bytes(std::vector<std::uint8_t>(i % 40, 0xA5));
            if (i % 5 == 0) r.columns[4] = Value::null();
            if (i == count / 2) r.columns[3] = Value::bytes(std::vector<std::uint8_t>(300, 0x5A));
            rows.push_back(r);
            applied.push_back(AppliedRow{std::move(r), std::nullopt});
        }
        EXPECT_EQ(encode_applied_rows(applied), encode_put_rows(rows)) << count;
    }
    // A first row of 4 MiB before 30,000 short ones: sized by it alone the
    // buffer would ask for 120 GB.
    {
        std::vector<Row> rows;
        std::vector<AppliedRow> applied;
        for (std::size_t i = 0; i < 30'000; ++i) {
            Row r = row(i + 1, static_cast<std::int64_t>(i));
            if (i == 0) r.columns[3] = Value::bytes(std::vector<std::uint8_t>(std::size_t{4} << 20, 0x3C));
            rows.push_back(r);
            applied.push_back(AppliedRow{std::move(r), std::nullopt});
        }
        EXPECT_EQ(encode_applied_rows(applied), encode_put_rows(rows));
    }
    const Row image = row(3, -4);
    const std::vector<std::uint8_t> bytes = encode_row_image(image);
    platform::BinaryReader reader(bytes);
    auto decoded = Row::decode(reader);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, image);
}

}  // namespace
}  // namespace rerazuder::core
