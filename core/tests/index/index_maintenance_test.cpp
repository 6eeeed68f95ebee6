// Per-row index maintenance: which values each kind takes, partial-index
// predicates, equality tokens of encrypted columns, and moving a replaced
// row's postings.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/index/minhash/minhash_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core::index {
namespace {

constexpr uint16_t kId = 1, kBitmap = 2, kSet = 3;

// The columns are fixed and only the indexes vary. The capital in "Tags" matters, because a
// predicate case below depends on it.
Schema schema_with(std::vector<IndexDef> indexes) {
    auto column = [](uint16_t id, const char* name, TypeKind kind) {
        return testing::test_column(id, name, TypeId(kind), ColumnFlags::kNullable);
    };
    Schema schema;
    schema.columns = {column(kId, "id", TypeKind::Int64), column(kBitmap, "price", TypeKind::Int64),
                      column(kSet, "Tags", TypeKind::Bytes)};
    schema.indexes = std::move(indexes);
    return schema;
}

// Holds exactly the cells given. A column left out is absent from the map, which the tests treat
// as different from a cell holding Null: a bitmap files the Null but not the absent cell.
Row row_of(uint64_t id, ColumnMap cells) {
    Row row;
    row.row_id = RowId{id};
    row.columns = std::move(cells);
    return row;
}

Value text(const std::string& s) { return Value::bytes({s.begin(), s.end()}); }

// Files a single row through one definition at a time, without a RowIndexing context, and then
// asks whether that definition's index is still empty. Each case gets new indexes, so nothing
// filed by an earlier case can hide a refusal.
TEST(IndexMaintenanceTest, EachKindTakesOnlyTheValuesItCanIndex) {
    const IndexDef bitmap{"b", kBitmap, IndexKind::Bitmap, std::nullopt, {}};
    const IndexDef minhash{"m", kSet, IndexKind::MinHash, std::nullopt, {}};
    const IndexDef bitmap_on_set{"bs", kSet, IndexKind::Bitmap, std::nullopt, {}};
    // All three definitions are declared for every case, so at(column) finds an index even where
    // the case expects nothing to be filed.
    const Schema schema = schema_with({bitmap, minhash, bitmap_on_set});
    struct Case {
        const char* name;
        // Refers to one of the definitions above, which live longer than the table of cases.
        const IndexDef& definition;
        ColumnMap cells;
        bool indexed;
    };
    const std::vector<Case> cases = {
        {"bitmap int", bitmap, {{kBitmap, Value::int64(5)}}, true},
        {"bitmap null", bitmap, {{kBitmap, Value::null()}}, true},
        {"bitmap float", bitmap, {{kBitmap, Value::float64(0.5)}}, true},
        {"bitmap absent cell", bitmap, {{kId, Value::int64(1)}}, false},
        {"minhash array", minhash, {{kSet, text(R"(["a"])")}}, true},
        {"minhash not an array", minhash, {{kSet, text("{}")}}, false},
        {"minhash null", minhash, {{kSet, Value::null()}}, false},
        {"minhash json value", minhash, {{kSet, Value::json(R"(["a"])")}}, false},
        {"minhash int", minhash, {{kSet, Value::int64(3)}}, false},
        {"bitmap bytes", bitmap_on_set, {{kSet, text("xyz")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableIndexes indexes = make_table_indexes(schema);
        index_insert_row(c.definition, row_of(9, c.cells), indexes);
        const uint16_t column = c.definition.column_id;
        // The kind picks the map because column kSet carries both a bitmap and a MinHash index, so
        // the column id alone would not tell which one to look at.
        const bool filed = c.definition.kind == IndexKind::Bitmap ? !bitmap_indexes(indexes).at(column).empty()
                                                                   : !minhash_indexes(indexes).at(column).empty();
        EXPECT_EQ(filed, c.indexed);
    }
}

// A predicate that is not a single null test on a known column matches every row, so such an index
// files too many rows instead of losing some. An absent cell is treated like a Null one.
TEST(IndexMaintenanceTest, PartialPredicatesAreOneNullTestOrMatchEverything) {
    const ColumnNameMap names = column_name_map(schema_with({}));
    const ColumnMap none = {{kId, Value::int64(1)}};
    const ColumnMap null_price = {{kBitmap, Value::null()}};
    const ColumnMap five = {{kBitmap, Value::int64(5)}};
    struct Case {
        const char* predicate;
        bool absent, null, value;  // for rows without a price, a Null price, price 5
    };
    // The second case shows that outer spaces and letter case in the predicate are ignored. "price
    // > 5" matches even the price 5, so comparisons are not evaluated. None of the three rows has
    // a Tags cell, so the last case would be false throughout if the name were found.
    const std::vector<Case> cases = {
        {"price is not null", false, false, true},
        {"  Price IS NOT NULL  ", false, false, true},
        {"price is null", true, true, false},
        {"price > 5", true, true, true},
        {"nope is null", true, true, true},
        {"nope is not null", true, true, true},
        {"", true, true, true},
        {" \t ", true, true, true},
        {"Tags is not null", true, true, true},  // the name has a capital: never found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        EXPECT_EQ(partial_index_predicate_matches(c.predicate, none, names), c.absent);
        EXPECT_EQ(partial_index_predicate_matches(c.predicate, null_price, names), c.null);
        EXPECT_EQ(partial_index_predicate_matches(c.predicate, five, names), c.value);
    }
}

TEST(IndexMaintenanceTest, EqualityColumnsAreIndexedUnderTheirTokens) {
    std::array<uint8_t, 32> raw{};
    raw.fill(7);
    ColumnKeyMap keys;
    keys.emplace(kBitmap, ColumnKeyEntry{kColumnKeySchemeEquality, SecretKey(KeyView(raw))});
    // Both columns get the same raw key, so the scheme alone decides that the price is replaced by
    // a token while the id keeps its value.
    keys.emplace(kId, ColumnKeyEntry{kColumnKeySchemeOrderPreserving, SecretKey(KeyView(raw))});
    const Row a = row_of(1, {{kId, Value::int64(3)}, {kBitmap, Value::int64(42)}});
    // Shares only the price 42 with the first row and differs in row id and id, so equal tokens
    // mean that nothing but the value and its key goes into them.
    const Row b = row_of(2, {{kId, Value::int64(4)}, {kBitmap, Value::int64(42)}});
    const Row n = row_of(3, {{kBitmap, Value::null()}});
    const Row ka = encrypted_index_key(keys, a);
    const Row kb = encrypted_index_key(keys, b);
    // Asserted and not just expected, because the next lines read the cell as bytes.
    ASSERT_EQ(ka.columns.at(kBitmap).kind(), ValueKind::Bytes);
    EXPECT_EQ(ka.columns.at(kBitmap).as_bytes().size(), 32u);
    EXPECT_EQ(ka.columns.at(kBitmap), kb.columns.at(kBitmap));
    EXPECT_NE(ka.columns.at(kBitmap).as_bytes(), value_key_bytes(Value::int64(42)));
    EXPECT_EQ(ka.columns.at(kId), Value::int64(3));  // range columns keep their values
    // Null gets a full token as well, so rows without a price are not filed under the empty key
    // that a plain column uses for Null.
    EXPECT_EQ(encrypted_index_key(keys, n).columns.at(kBitmap).as_bytes().size(), 32u);
    EXPECT_EQ(a.columns.at(kBitmap), Value::int64(42));  // the input is untouched
    EXPECT_EQ(encrypted_index_key(ColumnKeyMap{}, a), a);

    // Maintained through the context, the index holds tokens and no value.
    const Schema schema = schema_with({IndexDef{"b", kBitmap, IndexKind::Bitmap, std::nullopt, {}}});
    const RowIndexing context(schema, &keys);
    TableIndexes indexes = make_table_indexes(schema);
    index_new_row(context, indexes, a);
    // Looking up the plain key finds nothing, so a query on an encrypted column has to turn its
    // value into the token first, as the next lookup does.
    EXPECT_TRUE(bitmap_indexes(indexes).at(kBitmap).get(value_key_bytes(Value::int64(42))).is_empty());
    EXPECT_EQ(bitmap_indexes(indexes).at(kBitmap).get(ka.columns.at(kBitmap).as_bytes()).to_vector(),
              std::vector<uint64_t>{1});
}

// One row id goes through insert, freeze, two replacements and a delete. The two passes differ
// only once the price becomes Null, which the predicate keeps out of the bitmap.
TEST(IndexMaintenanceTest, ReplacingARowMovesItsPostingsWithOrWithoutPredicates) {
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "with a predicate" : "without predicates");
        std::optional<std::string> predicate;
        if (partial) predicate = "price is not null";
        const Schema schema = schema_with({IndexDef{"b", kBitmap, IndexKind::Bitmap, predicate, {}},
                                           IndexDef{"m", kSet, IndexKind::MinHash, std::nullopt, {}}});
        const RowIndexing context(schema, nullptr);
        TableIndexes indexes = make_table_indexes(schema);
        const Row first = row_of(1, {{kBitmap, Value::int64(10)}, {kSet, text(R"(["a"])")}});
        index_new_row(context, indexes, first);
        // Freezing first means that the replacement has to take the posting for 10 out of frozen
        // contents and not out of what was just inserted.
        freeze_table_indexes(indexes);
        const Row second = row_of(1, {{kBitmap, Value::int64(20)}, {kSet, text(R"(["b"])")}});
        index_replacing_row(context, indexes, first, second);
        // Held across the later replacement and the delete, so the checks below see those changes
        // through the same object; they have to be made in place.
        const BitmapIndex& bitmap = bitmap_indexes(indexes).at(kBitmap);
        EXPECT_TRUE(bitmap.get(value_key_bytes(Value::int64(10))).is_empty());
        EXPECT_EQ(bitmap.get(value_key_bytes(Value::int64(20))).to_vector(), std::vector<uint64_t>{1});
        // MinHash keeps both entries; readers check candidates.
        EXPECT_EQ(minhash_indexes(indexes).at(kSet).entries().size(), 2u);

        const Row third = row_of(1, {{kBitmap, Value::null()}});
        index_replacing_row(context, indexes, second, third);
        // Null is filed under the empty key. Without a predicate, row 1 is found there and
        // is_empty is false; with one, the row has left the bitmap altogether and is_empty is
        // true.
        EXPECT_EQ(bitmap.get({}).is_empty(), partial);  // a Null price fails the predicate
        unindex_deleted_row(context, indexes, third);
        // In the pass with a predicate the row was already gone before the delete, so removing a
        // row that is not filed has to be harmless.
        EXPECT_TRUE(bitmap.empty());
    }
}

}  // namespace
}  // namespace rerazuder::core::index
