// The index kinds' rows: one per kind, found by kind and by record kind
// (the record kinds the global index file names), in the order the file
// holds their records, each kind's records restoring to indexes that write
// the same records again, the conditions each kind answers, copies of a
// table's indexes that are their own, and each kind's answer to whether a
// schema declares its index on a column.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/index/index_kinds.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/table/global_index_file.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core::index {
namespace {

// The kinds are walked by casting an index into kIndexKindNames to the enum, so the check relies
// on names and enum values running in the same order from 0. Comparing the two sizes first turns a
// kind without a row into a plain count failure instead of a bad lookup further down.
TEST(IndexKindsTest, EveryKindHasOneRowFoundByItsKindAndByItsRecordKind) {
    ASSERT_EQ(index_kind_rows().size(), kIndexKindNames.size());
    for (std::size_t i = 0; i < kIndexKindNames.size(); ++i) {
        const IndexKind kind = static_cast<IndexKind>(i);
        const IndexKindRow& row = index_kind_row(kind);
        EXPECT_EQ(row.kind, kind) << kIndexKindNames[i];
        // Compares addresses, so the lookup by record kind must return the very same row object
        // and not an equal one. If two kinds shared a record kind, one of them would fail here.
        EXPECT_EQ(index_kind_row_of_record(row.record_kind), &row) << kIndexKindNames[i];
        // A kind kept in memory can be made, filled and stored.
        if (row.row_maintained) {
            // The five members are tested together as booleans, so leaving one unset fails the
            // kind. Nothing is asked of them for a kind that is not maintained row by row, while
            // count, write_records and restore are required of every kind.
            EXPECT_TRUE(row.make && row.fits && row.freeze && row.insert && row.move_into) << kIndexKindNames[i];
        }
        EXPECT_TRUE(row.count && row.write_records && row.restore) << kIndexKindNames[i];
    }
    EXPECT_EQ(index_kind_row_of_record(1), nullptr);  // the primary keys' record is no index's
    // A record kind that no row carries gives null and not some default row, so callers have to
    // test the pointer before using it.
    EXPECT_EQ(index_kind_row_of_record(12), nullptr);
}

TEST(IndexKindsTest, RowsRunInTheGlobalIndexFilesRecordOrder) {
    std::vector<uint8_t> record_kinds;
    for (const IndexKindRow* row : index_kind_rows()) record_kinds.push_back(row->record_kind);
    // Vector equality checks the order and the number of rows at once, so a new kind has to be
    // added to this list at the place its records take in the file.
    EXPECT_EQ(record_kinds, (std::vector<uint8_t>{kBitmapRecordKind, kAnnRecordKind, kFmIndexRecordKind,
                                                  kSparseIndexRecordKind, kMinHashRecordKind,
                                                  kLearnedRangeRecordKind}));
}

constexpr uint16_t kNumber = 1, kText = 2, kSet = 3;

// Declares one index each of the Bitmap, FmIndex and MinHash kinds and leaves out Ann, Sparse and
// LearnedRange. The round trip below depends on that split: the first three write one record each,
// the others none.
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

// Derives the cells from the id so that keys repeat across rows while the text stays distinct. Id
// 12, for example, gives n = 12 % 7 = 5, the text "row 12 text" and the set ["a", "b", "2"].
Row row_of_kinds(uint64_t id) {
    Row row;
    row.row_id = RowId{id};
    row.columns = {{kNumber, Value::int64(static_cast<int64_t>(id % 7))},
                   {kText, text("row " + std::to_string(id) + " text")},
                   {kSet, text(R"(["a", "b", ")" + std::to_string(id % 5) + R"("])")}};
    return row;
}

// Every record the indexes write, kind by kind.
std::vector<GlobalIdxBody::Record> all_records(const TableIndexes& indexes) {
    std::vector<GlobalIdxBody::Record> records;
    // Each row appends to the same vector, so the result runs in the order of the rows and two
    // results compare equal only if every kind wrote the same. A failed write is reported but does
    // not stop the others.
    for (const IndexKindRow* row : index_kind_rows()) EXPECT_TRUE(row->write_records(indexes, nullptr, records));
    return records;
}

TEST(IndexKindsTest, EachKindsRecordsRestoreToIndexesThatWriteTheSameRecords) {
    const Schema schema = schema_of_kinds();
    TableIndexes indexes = make_table_indexes(schema);
    const RowIndexing context(schema, nullptr);
    // No freeze comes before the records are written, so they have to include rows that were only
    // just filed. Forty ids cover all seven values of n and all five sets.
    for (uint64_t id = 1; id <= 40; ++id) index_new_row(context, indexes, row_of_kinds(id));
    for (const IndexKindRow* row : index_kind_rows()) {
        std::vector<GlobalIdxBody::Record> written;
        ASSERT_TRUE(row->write_records(indexes, nullptr, written)) << index_kind_name(row->kind);
        // Only Bitmap, FmIndex and MinHash get past this branch, with one declared index each,
        // which is why exactly one record is expected below.
        if (!row->row_maintained || row->kind == IndexKind::Ann || row->kind == IndexKind::Sparse) {
            EXPECT_TRUE(written.empty()) << index_kind_name(row->kind);  // none declared, nothing written
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << index_kind_name(row->kind);
        // Starts from a default TableIndexes and not from make_table_indexes, so restore has to
        // create the index for the column itself. The count of 1 below shows that it did.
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

// The conditions are built empty because only the alternative held by the variant decides the
// kind, never its contents.
TEST(IndexKindsTest, EachIndexConditionIsAnsweredByOneKindAndRowConditionsByNone) {
    using Q = QueryCondition;
    struct Case {
        const char* what;
        Q::Variant condition;
        // Empty for conditions that answering_kind gives to no kind. The ranges are among them,
        // although a LearnedRange kind exists.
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

// After its first twenty rows the original is changed only by the freeze, and all further rows go
// into the copy. Any change in the original's records would therefore mean that copy and original
// share state that can be written. The second pass repeats this with frozen contents.
TEST(IndexKindsTest, ACopyOfATablesIndexesIsItsOwnBeforeAndAfterAFreeze) {
    const Schema schema = schema_of_kinds();
    const RowIndexing context(schema, nullptr);
    TableIndexes original = make_table_indexes(schema);
    for (uint64_t id = 1; id <= 20; ++id) index_new_row(context, original, row_of_kinds(id));
    // Carried across both passes so that no row id is filed twice: the copy gets ids 21 to 30 in
    // the first pass and 31 to 40 in the second. The inner loop fixes its end once, at next + 10.
    uint64_t next = 21;
    for (const bool frozen : {false, true}) {
        if (frozen) freeze_table_indexes(original);
        // Taken after the freeze, so the comparisons below speak of the copy alone and not of what
        // freezing does to the records.
        const std::vector<GlobalIdxBody::Record> before = all_records(original);
        TableIndexes copy = original;
        // Full equality, bitmap payloads included: a copy keeps even the order of the bitmap's
        // keys, which a restored index need not do.
        EXPECT_EQ(all_records(copy), before) << frozen;
        for (const uint64_t last = next + 10; next < last; ++next) index_new_row(context, copy, row_of_kinds(next));
        EXPECT_EQ(all_records(original), before) << frozen;
        const std::vector<GlobalIdxBody::Record> filled = all_records(copy);
        // Shows that the inserts really reached the copy; without this the check that the original
        // is unchanged could pass because nothing was filed at all.
        EXPECT_NE(filled, before) << frozen;
        // Moved, then assigned back into the moved-from copy.
        TableIndexes moved = std::move(copy);
        copy = moved;
        EXPECT_EQ(all_records(moved), filled) << frozen;
        EXPECT_EQ(all_records(copy), filled) << frozen;
        EXPECT_TRUE(table_indexes_fit_schema(copy, schema)) << frozen;
    }
    // Indexes never made read as empty for every kind, copied or not.
    const TableIndexes none{};
    const TableIndexes copied = none;
    for (const IndexKindRow* row : index_kind_rows()) {
        EXPECT_EQ(row->count(none), 0u) << index_kind_name(row->kind);
        EXPECT_EQ(row->count(copied), 0u) << index_kind_name(row->kind);
    }
    EXPECT_TRUE(all_records(copied).empty());
}

// Adds a partial bitmap on t and an Ann index on column 4 to the shared schema. Column 4 is not
// among the schema's columns, so the answers come from the index definitions alone.
TEST(IndexKindsTest, KindsAnswerWhetherASchemaDeclaresTheirIndexOnAColumn) {
    constexpr uint16_t kVector = 4;
    Schema schema = schema_of_kinds();
    // The predicate makes this index partial: it counts as a bitmap on t in the plain question,
    // but not when a whole index is asked for.
    schema.indexes.push_back(IndexDef{"p", kText, IndexKind::Bitmap, "t <> ''", {}});
    schema.indexes.push_back(IndexDef{"v", kVector, IndexKind::Ann, std::nullopt, {}});
    struct Case {
        const char* what;
        bool answer;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"bitmap on n", declares_bitmap_index(schema, kNumber), true},
        {"whole bitmap on n", declares_bitmap_index(schema, kNumber, /*whole=*/true), true},
        {"partial bitmap on t", declares_bitmap_index(schema, kText), true},
        {"whole bitmap on t", declares_bitmap_index(schema, kText, /*whole=*/true), false},
        {"bitmap on s", declares_bitmap_index(schema, kSet), false},
        {"fm on t", declares_fm_index(schema, kText), true},
        {"fm on n", declares_fm_index(schema, kNumber), false},
        {"ann on v", declares_ann_index(schema, kVector), true},
        {"ann on t", declares_ann_index(schema, kText), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, c.expected) << c.what;
    // Compares addresses: the result points into schema.indexes, at the entry pushed last. Such a
    // pointer lasts only as long as that vector is not reallocated.
    EXPECT_EQ(ann_definition(schema, kVector), &schema.indexes.back());

    // Loaded rows leave an index to rebuild whether it is filed row by row
    // or built from the run; a schema without indexes has none.
    Schema learned;
    learned.indexes = {IndexDef{"r", kNumber, IndexKind::LearnedRange, std::nullopt, {}}};
    EXPECT_TRUE(has_indexes_built_from_rows(learned));
    // The narrower of the two questions: a learned range is built from rows but never filed row by
    // row, so this schema answers yes above and no here.
    EXPECT_FALSE(has_row_maintained_indexes(learned));
    EXPECT_TRUE(has_indexes_built_from_rows(schema));
    EXPECT_FALSE(has_indexes_built_from_rows(Schema{}));
}

// Runs over every named kind, so a kind added later is checked without touching the test and is
// expected not to be built from the run.
TEST(IndexKindsTest, OnlyTheLearnedRangeKindIsBuiltFromTheRun) {
    for (std::size_t i = 0; i < kIndexKindNames.size(); ++i) {
        const IndexKind kind = static_cast<IndexKind>(i);
        EXPECT_EQ(built_from_run(kind), kind == IndexKind::LearnedRange) << kIndexKindNames[i];
    }
}

}  // namespace
}  // namespace rerazuder::core::index
