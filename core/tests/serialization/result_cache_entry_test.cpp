// The persisted form of a cached result: exact layouts of the small cases,
// an exact-length encoding for every value kind, and decoding that refuses
// what it cannot fully account for.

#include "core/src/serialization/result_cache_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/tests/embedding/sample_metadata.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

CachedResult every_value_kind() {
    Row row;
    row.row_id = RowId{9};
    row.committed_epoch = 4;
    const std::vector<Value> values = {
        Value::null(),
        Value::boolean(true),
        Value::int64(-3),
        Value::float64(2.5),
        Value::bytes({1, 2, 3}),
        Value::embedding({1.0f, -1.0f}),
        Value::decimal(Int128{12345}),
        Value::interval(Interval{1, 2, 3}),
        Value::uuid(Uuid{}),
        Value::json(std::string_view(R"({"a":1})")),
        Value::generated_embedding({{0.5f}, testing::sample_metadata()}),
    };
    for (std::size_t i = 0; i < values.size(); ++i) row.columns.emplace(static_cast<uint16_t>(i + 1), values[i]);
    Row tombstone{RowId{10}, 5, {}, true};
    return CachedResult{{3, 1}, {0, 7, 1u << 31}, std::vector<Row>{row, tombstone}};
}

TEST(ResultCacheEntryTest, EmptyEntriesAreTwentyEightBytes) {
    EXPECT_EQ(encode_result_cache_entry(CachedResult{{}, {}, std::vector<Row>{}}),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encode_result_cache_entry(CachedResult{{}, {}, std::vector<CachedColumn>{}}),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ResultCacheEntryTest, BytesColumnWithANullRow) {
    const CachedResult entry{
        {2}, {5}, std::vector<CachedColumn>{{4, NativeColumn(NativeBytes{{0, 2, 2}, {7, 8}, {1}})}}};
    const Bytes expected = {
        1, 0, 0, 0, 0, 0, 0, 0, 2, 0,                    // condition columns: [2]
        1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,              // footprint: [5]
        1, 0, 0, 0,                                      // Columns
        1, 0, 0, 0, 0, 0, 0, 0,                          // one column
        4, 0, 3, 0, 0, 0,                                // id 4, Bytes
        3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,  // offsets 0, 2, 2
        2, 0, 0, 0, 0, 0, 0, 0, 7, 8,                    // values
        1, 0, 0, 0, 0, 0, 0, 0, 1,                       // validity
    };
    EXPECT_EQ(encode_result_cache_entry(entry), expected);
    auto back = decode_result_cache_entry(expected);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(encode_result_cache_entry(*back), expected);
}

TEST(ResultCacheEntryTest, EveryValueKindRoundTripsAtItsComputedLength) {
    const CachedResult entry = every_value_kind();
    const Bytes bytes = encode_result_cache_entry(entry);
    std::size_t rows_length = 12;
    for (const Row& row : std::get<std::vector<Row>>(entry.data)) rows_length += row.encoded_len();
    EXPECT_EQ(bytes.size(), 16 + 2 * 2 + 4 * 3 + rows_length);
    auto back = decode_result_cache_entry(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->condition_cols, entry.condition_cols);
    EXPECT_EQ(back->footprint_bits, entry.footprint_bits);
    EXPECT_EQ(std::get<std::vector<Row>>(back->data), std::get<std::vector<Row>>(entry.data));
}

TEST(ResultCacheEntryTest, DecodingRefusesDamagedBytes) {
    const Bytes good = encode_result_cache_entry(every_value_kind());
    Bytes huge_count = good;
    huge_count[0] = 0xFF;  // condition-column count far beyond the input
    Bytes bad_variant = encode_result_cache_entry(CachedResult{{}, {}, std::vector<Row>{}});
    bad_variant[16] = 2;
    Bytes trailing = good;
    trailing.push_back(0);
    const std::vector<Bytes> cases = {
        Bytes{}, Bytes(good.begin(), good.end() - 1), huge_count, bad_variant, trailing,
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(decode_result_cache_entry(cases[i])) << "case " << i;
    }
}

TEST(ResultCacheEntryTest, ColumnsThatWouldReadPastTheirArraysAreNotWellFormed) {
    struct Case {
        NativeColumn column;
        bool well_formed;
    };
    const std::vector<Case> cases = {
        {NativeColumn(NativeInt64{{1, 2}, {}}), true},
        {NativeColumn(NativeInt64{{1, 2}, {3}}), true},
        {NativeColumn(NativeInt64{{1, 2}, {3, 0}}), false},
        {NativeColumn(NativeBool{std::vector<uint8_t>(9, 1), {0xFF}}), false},
        // A bytes column without offsets has not even the offset of row 0.
        {NativeColumn(NativeBytes{{}, {}, {}}), false},
        {NativeColumn(NativeBytes{{0}, {}, {}}), true},
        {NativeColumn(NativeBytes{{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {7}, {0xFF, 1}}), true},
        {NativeColumn(NativeBytes{{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {7}, {0xFF}}), false},
        {NativeColumn(NativeBytes{{0, 1, 3}, {1, 2, 3}, {3}}), true},
        {NativeColumn(NativeBytes{{0, 4}, {1, 2, 3}, {}}), false},
        {NativeColumn(NativeBytes{{0, 3, 1}, {1, 2, 3}, {}}), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<CachedColumn> columns = {{1, cases[i].column}};
        EXPECT_EQ(cached_columns_well_formed(columns), cases[i].well_formed) << "case " << i;
    }
}

// The column form's sizes: variant, lengths and arrays, nothing more.
TEST(ResultCacheEntryTest, ColumnDataSizes) {
    auto size_of = [](NativeColumn column) {
        platform::BinaryWriter out;
        column.encode(out);
        return out.bytes().size();
    };
    EXPECT_EQ(size_of(NativeColumn(NativeFloat64{{1.5, -2.0}, {}})), 4u + 8 + 16 + 8);
    EXPECT_EQ(size_of(NativeColumn(NativeBytes{{0, 1, 3}, {'a', 'b', 'c'}, {}})), 4u + 8 + 12 + 8 + 3 + 8);
    EXPECT_EQ(size_of(NativeColumn(NativeInt64{std::vector<int64_t>(9, 1), {0xFF, 1}})), 4u + 8 + 72 + 8 + 2);
}

}  // namespace
}  // namespace rerazuder::core
