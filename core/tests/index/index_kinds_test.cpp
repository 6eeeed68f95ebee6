// The index kinds' rows: one per kind, found by kind and by record kind
// (the record kinds the global index file names), in the order the file
// holds their records, each kind's records restoring to indexes that write
// the same records again, and the conditions each kind answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/index_kinds.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/table/global_index_file.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core::index {
namespace {

TEST(IndexKindsTest, EveryKindHasOneRowFoundByItsKindAndByItsRecordKind) {
    ASSERT_EQ(index_kind_rows().size(), kIndexKindNames.size());
    for (std::size_t i = 0; i < kIndexKindNames.size(); ++i) {
        const IndexKind kind = static_cast<IndexKind>(i);
        const IndexKindRow& row = index_kind_row(kind);
        EXPECT_EQ(row.kind, kind) << kIndexKindNames[i];
        EXPECT_EQ(index_kind_row_of_record(row.record_kind), &row) << kIndexKindNames[i];
        // A kind kept in memory can be made, filled and stored.
        if (row.row_maintained) {
            EXPECT_TRUE(row.make && row.fits && row.freeze && row.insert && row.move_into) << kIndexKindNames[i];
        }
        EXPECT_TRUE(row.count && row.write_records && row.restore) << kIndexKindNames[i];
    }
    EXPECT_EQ(index_kind_row_of_record(1), nullptr);  // the primary keys' record is no index's
    EXPECT_EQ(index_kind_row_of_record(12), nullptr);
}

TEST(IndexKindsTest, RowsRunInTheGlobalIndexFilesRecordOrder) {
    std::vector<uint8_t> record_kinds;
    for (const IndexKindRow* row : index_kind_rows()) record_kinds.push_back(row->record_kind);
    EXPECT_EQ(record_kinds, (std::vector<uint8_t>{kBitmapRecordKind, kAnnRecordKind, kFmIndexRecordKind,
                                                  kSparseIndexRecordKind, kMinHashRecordKind,
                                                  kLearnedRangeRecordKind}));
}

constexpr uint16_t kNumber = 1, kText = 2, kSet = 3;

Schema schema_of_kinds() {
    auto column = [](uint16_t id, const char* name, TypeKind kind) {
        return testing::test_column(id, name, TypeId(kind), ColumnFlags::kNullable);
    };
    Schema schema;
    schema.columns = {column(kNumber, "n", TypeKind::Int64), column(kText, "t", TypeKind::Bytes),
                      column(kSet, "s", TypeKind::Bytes)};
    schema.indexes = {IndexDef{"b", kNumber, IndexKind::Bitmap, std::nullopt, {}},
                      IndexDef{"f", kText, IndexKind::FmIndex, std::nullopt, {}},
                      IndexDef{"m", kSet, IndexKind::MinHash, std::nullopt, {}}};
    return schema;
}

Value text(const std::string& s) { return Value::bytes({s.begin(), s.end()}); }

TEST(IndexKindsTest, EachKindsRecordsRestoreToIndexesThatWriteTheSameRecords) {
    const Schema schema = schema_of_kinds();
    TableIndexes indexes = make_table_indexes(schema);
    const RowIndexing context(schema, nullptr);
    for (uint64_t id = 1; id <= 40; ++id) {
        Row row;
        row.row_id = RowId{id};
        row.columns = {{kNumber, Value::int64(static_cast<int64_t>(id % 7))},
                       {kText, text("row " + std::to_string(id) + " text")},
                       {kSet, text(R"(["a", "b", ")" + std::to_string(id % 5) + R"("])")}};
        index_new_row(context, indexes, row);
    }
    for (const IndexKindRow* row : index_kind_rows()) {
        std::vector<GlobalIdxBody::Record> written;
        ASSERT_TRUE(row->write_records(indexes, nullptr, written)) << index_kind_name(row->kind);
        if (!row->row_maintained || row->kind == IndexKind::Ann || row->kind == IndexKind::Sparse) {
            EXPECT_TRUE(written.empty()) << index_kind_name(row->kind);  // none declared, nothing written
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << index_kind_name(row->kind);
        TableIndexes restored;
        LearnedRangeMap learned_range;
        ASSERT_TRUE(row->restore(written[0].column_id, written[0].payload, schema, restored, learned_range))
            << index_kind_name(row->kind);
        EXPECT_EQ(row->count(restored), 1u) << index_kind_name(row->kind);
        // Written again as it was (a bitmap's keys in its map's order, so
        // compared by record and length).
        std::vector<GlobalIdxBody::Record> again;
        ASSERT_TRUE(row->write_records(restored, nullptr, again));
        ASSERT_EQ(again.size(), 1u) << index_kind_name(row->kind);
        EXPECT_EQ(again[0].kind, written[0].kind);
        EXPECT_EQ(again[0].column_id, written[0].column_id);
        EXPECT_EQ(again[0].payload.size(), written[0].payload.size()) << index_kind_name(row->kind);
        if (row->kind != IndexKind::Bitmap) EXPECT_EQ(again, written) << index_kind_name(row->kind);
        // A payload cut short restores nothing.
        const std::vector<uint8_t> cut(written[0].payload.begin(), written[0].payload.end() - 1);
        TableIndexes refused;
        EXPECT_FALSE(row->restore(written[0].column_id, cut, schema, refused, learned_range))
            << index_kind_name(row->kind);
    }
}

TEST(IndexKindsTest, EachIndexConditionIsAnsweredByOneKindAndRowConditionsByNone) {
    using Q = QueryCondition;
    struct Case {
        const char* what;
        Q::Variant condition;
        std::optional<IndexKind> kind;
    };
    const std::vector<Case> cases = {
        {"bitmap eq", Q::BitmapEq{}, IndexKind::Bitmap},
        {"bitmap in", Q::BitmapIn{}, IndexKind::Bitmap},
        {"bytes prefix", Q::BytesPrefix{}, IndexKind::Bitmap},
        {"fm contains", Q::FmContains{}, IndexKind::FmIndex},
        {"fm contains all", Q::FmContainsAll{}, IndexKind::FmIndex},
        {"sparse match", Q::SparseMatch{}, IndexKind::Sparse},
        {"minhash similar", Q::MinHashSimilar{}, IndexKind::MinHash},
        {"pk", Q::Pk{}, std::nullopt},
        {"range", Q::Range{}, std::nullopt},
        {"range f64", Q::RangeF64{}, std::nullopt},
        {"is null", Q::IsNull{}, std::nullopt},
        {"is not null", Q::IsNotNull{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(answering_kind(QueryCondition{c.condition}), c.kind) << c.what;
}

TEST(IndexKindsTest, OnlyTheLearnedRangeKindIsBuiltFromTheRun) {
    for (std::size_t i = 0; i < kIndexKindNames.size(); ++i) {
        const IndexKind kind = static_cast<IndexKind>(i);
        EXPECT_EQ(built_from_run(kind), kind == IndexKind::LearnedRange) << kIndexKindNames[i];
    }
}

}  // namespace
}  // namespace rerazuder::core::index
