// Fingerprints ignore the order and repeats of set-like arguments and
// nothing else; the cache key follows its fixed mixing; column ids and
// evaluation ranks per variant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/condition_fingerprint.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using Q = QueryCondition;
using Bytes = std::vector<uint8_t>;

uint64_t fp(Q::Variant v) { return condition_fingerprint(QueryCondition{std::move(v)}); }

TEST(ConditionFingerprint, StreamLayoutOfTagsColumnsAndLengths) {
    // BytesPrefix is the fourth variant but tagged 12.
    platform::BinaryWriter prefix;
    prefix.put_u8(12);
    prefix.put_u16(3);
    prefix.put_u64(2);
    prefix.put_raw(Bytes{'a', 'b'});
    EXPECT_EQ(fp(Q::BytesPrefix{3, {'a', 'b'}}), platform::siphash13(prefix.take()));
    // An empty ANN query hashes tag, column and k only.
    platform::BinaryWriter ann;
    ann.put_u8(3);
    ann.put_u16(7);
    ann.put_u64(10);
    EXPECT_EQ(fp(Q::Ann{7, {}, 10}), platform::siphash13(ann.take()));
    platform::BinaryWriter range;
    range.put_u8(6);
    range.put_u16(2);
    range.put_u64(static_cast<uint64_t>(int64_t{-1}));
    range.put_u64(5);
    EXPECT_EQ(fp(Q::Range{2, -1, 5}), platform::siphash13(range.take()));
}

TEST(ConditionFingerprint, SetLikeArgumentsIgnoreOrderAndRepeatsOnly) {
    struct Case {
        const char* name;
        Q::Variant a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"bitmap in order and repeats", Q::BitmapIn{1, {{'b'}, {'a'}, {'b'}}}, Q::BitmapIn{1, {{'a'}, {'b'}}}, true},
        {"bitmap eq is not a one-value in", Q::BitmapEq{1, {'a'}}, Q::BitmapIn{1, {{'a'}}}, false},
        {"a prefix string sorts first", Q::BitmapIn{1, {{'a', 'b'}, {'a'}}}, Q::BitmapIn{1, {{'a'}, {'a', 'b'}}}, true},
        {"fm patterns", Q::FmContainsAll{1, {{'x'}, {'y'}, {'x'}}}, Q::FmContainsAll{1, {{'y'}, {'x'}}}, true},
        {"sparse distinct terms reordered", Q::SparseMatch{1, {{2, 0.5f}, {1, 0.25f}}, 3},
         Q::SparseMatch{1, {{1, 0.25f}, {2, 0.5f}}, 3}, true},
        {"sparse equal terms swapped", Q::SparseMatch{1, {{1, 0.5f}, {1, 0.25f}}, 3},
         Q::SparseMatch{1, {{1, 0.25f}, {1, 0.5f}}, 3}, false},
        {"minhash members", Q::MinHashSimilar{1, {9, 3, 9}, 2}, Q::MinHashSimilar{1, {3, 9}, 2}, true},
        {"ann vector order matters", Q::Ann{1, {1, 2}, 2}, Q::Ann{1, {2, 1}, 2}, false},
        {"columns differ", Q::IsNull{1}, Q::IsNull{2}, false},
        {"null and not null", Q::IsNull{1}, Q::IsNotNull{1}, false},
        {"inclusive flags", Q::RangeF64{1, 0, 1, true, true}, Q::RangeF64{1, 0, 1, true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fp(c.a) == fp(c.b), c.same);
    }
}

TEST(ConditionFingerprint, CacheKeyMixing) {
    constexpr uint64_t K = 0x9e3779b97f4a7c15ULL;
    const uint64_t e = 42;
    EXPECT_EQ(result_cache_key({}, std::nullopt, e), (0x16d0b4c1593ca973ULL + e * K) * K + 165);
    const uint64_t base = 0x16d0b4c1593ca973ULL + e * K;
    EXPECT_EQ(result_cache_key({}, std::vector<uint16_t>{}, e), base * K * K + 0x185eb21cbd598fb6ULL);
    EXPECT_EQ(result_cache_key({}, std::vector<uint16_t>{5, 3, 5}, e),
              ((base * K * K + 0x185eb21cbd598fb6ULL + 2) * K + 3) * K + 5);

    const std::vector<QueryCondition> ab = {{Q::IsNull{1}}, {Q::Range{2, 0, 9}}};
    const std::vector<QueryCondition> ba = {{Q::Range{2, 0, 9}}, {Q::IsNull{1}}};
    const std::vector<QueryCondition> aab = {{Q::IsNull{1}}, {Q::IsNull{1}}, {Q::Range{2, 0, 9}}};
    EXPECT_EQ(result_cache_key(ab, std::nullopt, e), result_cache_key(ba, std::nullopt, e));
    EXPECT_NE(result_cache_key(ab, std::nullopt, e), result_cache_key(aab, std::nullopt, e));
    EXPECT_NE(result_cache_key(ab, std::nullopt, e), result_cache_key(ab, std::nullopt, e + 1));
    EXPECT_NE(result_cache_key(ab, std::nullopt, e), result_cache_key(ab, std::vector<uint16_t>{}, e));
}

TEST(ConditionFingerprint, ColumnIdsNamesAndRanks) {
    const std::vector<QueryCondition> conditions = {
        {Q::Pk{{1}}}, {Q::IsNull{5}}, {Q::RangeF64{3, 0, 1, true, true}}, {Q::BitmapEq{5, {}}}};
    EXPECT_EQ(condition_column_ids(conditions), (std::vector<uint16_t>{5, 3, 5}));
    EXPECT_EQ(sorted_unique_column_ids(conditions), (std::vector<uint16_t>{3, 5}));

    const std::vector<std::pair<uint16_t, std::string>> columns = {{4, "b"}, {1, "a"}, {9, "c"}};
    const std::vector<std::string> names = {"c", "missing", "b"};
    EXPECT_EQ(column_ids_for_names(columns, names), (std::vector<uint16_t>{4, 9}));
    EXPECT_TRUE(column_ids_for_names(columns, {}).empty());

    const std::vector<std::pair<Q::Variant, uint8_t>> ranks = {
        {Q::Pk{}, 0},           {Q::BitmapEq{}, 0},      {Q::BitmapIn{}, 0},       {Q::BytesPrefix{}, 0},
        {Q::Ann{}, 2},          {Q::FmContains{}, 2},    {Q::FmContainsAll{}, 2},  {Q::Range{}, 1},
        {Q::RangeF64{}, 1},     {Q::SparseMatch{}, 2},   {Q::MinHashSimilar{}, 1}, {Q::IsNull{}, 0},
        {Q::IsNotNull{}, 0},
    };
    for (const auto& [variant, rank] : ranks) {
        EXPECT_EQ(condition_evaluation_rank(QueryCondition{variant}), rank) << variant.index();
    }
}

}  // namespace
}  // namespace rerazuder::core
