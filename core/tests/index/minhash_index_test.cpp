// The MinHash index: member hashes, signatures, band candidates and scores,
// the budgeted search, layers merged past seven, and a snapshot restore that
// refuses inconsistent parameters instead of trusting them.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/minhash/minhash_index.h"
#include "platform/include/hashing.h"

namespace rerazuder::core::index {
namespace {

// Views the string's own memory without copying, so the string must outlive the span. A temporary
// passed within a call lasts until the end of that full expression, which is enough for the uses
// here.
std::span<const uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint64_t> members(const std::string& cell) { return minhash_row_members(text_bytes(cell)); }

// The defaults split a signature of 128 values into 32 bands of 4. The index is moved out of the
// result, so each test owns its own.
MinHashIndex index_of(uint64_t permutations = 128, uint64_t bands = 32) {
    auto made = MinHashIndex::make(permutations, bands);
    EXPECT_TRUE(made);
    return std::move(*made);
}

// Pins the hash of empty input and the first pair of coefficients. Signatures are stored in
// snapshots, so if these values changed, stored signatures could no longer be compared with newly
// computed ones.
TEST(MinHashIndexTest, HashesAndCoefficientsHaveTheirFixedValues) {
    EXPECT_EQ(platform::xxh3_64(std::span<const uint8_t>()), 0x2D06800538D394C2ULL);
    const auto [a0, b0] = minhash_coefficients(0);
    EXPECT_EQ(a0, 0x4B632B6C95C1CBC9ULL);
    EXPECT_EQ(b0, 0x5C00773E2702587FULL);
    const auto signature = minhash_signature(members(R"(["a"])"), 128);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->size(), 128u);
}

TEST(MinHashIndexTest, CellsReduceToTheirDistinctMembers) {
    const std::vector<uint64_t> ab = members(R"(["a","b"])");
    ASSERT_EQ(ab.size(), 2u);
    struct Case {
        const char* cell;
        std::vector<uint64_t> expected;
    };
    // Null, objects and nested arrays are dropped one by one, so a mixed array still keeps "a". A
    // cell that is not an array, does not parse or is not valid UTF-8 gives no members instead of
    // an error.
    const std::vector<Case> cases = {
        {R"(["b","a","a"])", ab},
        {R"( "[\"a\",\"b\"]" )", ab},  // a JSON string holding the array's text
        {R"([null, {}, "a", [1]])", {minhash_string_member_hash("a")}},
        {R"({"a": 1})", {}},
        {R"("not an array")", {}},
        {"[1,", {}},
        {"[]", {}},
        {"\xff", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        std::vector<uint64_t> got = members(c.cell);
        std::vector<uint64_t> want = c.expected;
        // Both sides are sorted because the order of the members is not part of the promise;
        // duplicates would still show as a difference in length.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    // Order and repetition in the cell leave no trace in the signature, so equal sets compare as
    // equal.
    EXPECT_EQ(minhash_signature(members(R"(["b","a","a"])"), 64), minhash_signature(ab, 64));
    // The string "1", the integer 1 and the float 1.0 are three members.
    EXPECT_EQ(members(R"(["1", 1, 1.0])").size(), 3u);
    EXPECT_EQ(members(R"([true, false, true])").size(), 2u);
}

TEST(MinHashIndexTest, ParametersOutsideTheirRangesAreRefusedAsValues) {
    struct Case {
        uint64_t permutations, bands;
        bool accepted;
    };
    // Pairs mark the limits: 4096 permutations pass and 8192 do not, 1024 bands pass and 2048 do
    // not, even though 2048 divides evenly. 6 and 4 fail because the bands have to divide the
    // permutations.
    for (const Case& c : std::vector<Case>{{128, 32, true}, {1, 1, true}, {4096, 1024, true}, {0, 1, false},
                                           {4, 0, false}, {6, 4, false}, {8192, 1, false}, {2048, 2048, false}}) {
        SCOPED_TRACE(std::to_string(c.permutations) + "/" + std::to_string(c.bands));
        EXPECT_EQ(MinHashIndex::make(c.permutations, c.bands).has_value(), c.accepted);
    }
}

TEST(MinHashIndexTest, CandidatesAndTopKScoreEachRowByItsBestEntry) {
    MinHashIndex index = index_of();
    const auto abc = members(R"(["a","b","c"])");
    EXPECT_TRUE(index.insert_cell(1, text_bytes(R"(["a","b","c"])")));
    EXPECT_TRUE(index.insert_cell(2, text_bytes(R"(["a","b","c"])")));
    EXPECT_TRUE(index.insert_cell(3, text_bytes(R"(["x","y","z"])")));
    // Separates the entries in two, so candidates and scores have to be gathered from the frozen
    // layer as well as from what is inserted afterwards.
    index.freeze();
    // Row 3 is updated: its older entry stays and still scores.
    EXPECT_TRUE(index.insert_cell(3, text_bytes(R"(["a","b","c"])")));
    // A cell without members is not filed, and the return value says so. Row 4 is in the allowed
    // set below and still never turns up.
    EXPECT_FALSE(index.insert_cell(4, text_bytes(R"([null])")));

    std::vector<uint64_t> found = index.candidates(abc);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<uint64_t>{1, 2, 3}));

    const std::unordered_set<uint64_t> all = {1, 2, 3, 4};
    const auto top = index.top_k(abc, 2, all);
    ASSERT_EQ(top.size(), 2u);
    // Equal sets give equal signatures, so the score is exactly 1 and can be compared without a
    // tolerance. Rows 1, 2 and 3 all tie, and a limit of two keeps the lowest ids.
    EXPECT_EQ(top[0], (std::pair<uint64_t, float>{1, 1.0F}));  // ties by row id
    EXPECT_EQ(top[1], (std::pair<uint64_t, float>{2, 1.0F}));
    EXPECT_TRUE(index.top_k(abc, 0, all).empty());
    EXPECT_TRUE(index.top_k(abc, 5, {}).empty());
    const std::unordered_set<uint64_t> only_three = {3};
    // The last argument narrows the allowed rows further. Row 3 scores 1 through its newer entry,
    // not through the older one with x, y and z.
    EXPECT_EQ(index.top_k(abc, 5, all, &only_three), (MinHashIndex::Scored{{3, 1.0F}}));
    EXPECT_TRUE(index.candidates({}).empty());

    // A null budget means no limit, and the answer has to equal that of the plain search.
    auto budgeted = index.top_k_budgeted(abc, 3, nullptr);
    ASSERT_TRUE(budgeted);
    EXPECT_EQ(*budgeted, index.top_k(abc, 3, all));
}

TEST(MinHashIndexTest, TheBudgetedSearchStopsBeforeItsFirstLayerWhenTheBudgetIsShort) {
    MinHashIndex index = index_of();  // w = 2 units per member
    EXPECT_TRUE(index.insert_cell(1, text_bytes(R"(["a"])")));
    const AiQueryBudget short_budget(new_cancellation_scope(std::nullopt), 1, 10);
    // One member costs 2 units and the budget holds 1, so the search is refused with an error and
    // gives no partial answer.
    auto refused = index.top_k_budgeted(members(R"(["a"])"), 1, &short_budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorkBudgetExceeded);

    const AiQueryBudget untouched(new_cancellation_scope(std::nullopt), 1, 10);
    // An empty query returns before anything is charged, so even a budget too small for one member
    // is left whole.
    auto empty = index.top_k_budgeted({}, 1, &untouched);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(untouched.work_remaining(), 1u);
}

TEST(MinHashIndexTest, EightFreezesLeaveOneLayerWithEveryEntry) {
    MinHashIndex index = index_of(16, 4);
    const auto query = members(R"(["m0","m1"])");
    for (int i = 0; i < 8; ++i) {
        const std::string cell = R"(["m)" + std::to_string(i) + R"(","m1"])";
        EXPECT_TRUE(index.insert_cell(static_cast<uint64_t>(i), text_bytes(cell)));
        // Seven freezes still leave seven separate layers. Only the eighth, at i = 7, merges them
        // all into one, so the count has to be checked here before it drops.
        if (i == 6) {
            index.freeze();
            EXPECT_EQ(index.layer_count(), 7u);
            continue;
        }
        index.freeze();
    }
    EXPECT_EQ(index.layer_count(), 1u);
    EXPECT_EQ(index.entries().size(), 8u);
    std::unordered_set<uint64_t> all;
    for (uint64_t i = 0; i < 8; ++i) all.insert(i);
    // Row 0 holds exactly m0 and m1, the members of the query, so after the merge it still scores
    // 1 and comes first.
    EXPECT_EQ(index.top_k(query, 8, all).front(), (std::pair<uint64_t, float>{0, 1.0F}));
}

TEST(MinHashIndexTest, SnapshotsRoundTripAndInconsistentOnesAreRefused) {
    MinHashIndex index = index_of(8, 2);
    EXPECT_TRUE(index.insert_cell(7, text_bytes(R"(["a","b"])")));
    index.freeze();
    // This id does not fit in 32 bits, so cutting it short anywhere between insert, snapshot and
    // restore would show. The entry is also not frozen, so the snapshot has to cover both states.
    EXPECT_TRUE(index.insert_cell(1ULL << 32, text_bytes(R"(["c"])")));
    const MinHashSnapshot snapshot = minhash_snapshot(index);
    const std::vector<uint8_t> payload = encode_minhash_snapshot(snapshot);
    // A header of 24 bytes is followed by two entries, each with 16 bytes and eight signature
    // values of 4 bytes: 24 + 2 * 48 = 120.
    EXPECT_EQ(payload.size(), 24u + 2 * (16 + 8 * 4));
    auto decoded = decode_minhash_snapshot(payload);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, snapshot);
    auto restored = minhash_from_snapshot(*decoded);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(minhash_snapshot(*restored), snapshot);
    EXPECT_EQ(restored->candidates(members(R"(["c"])")), std::vector<uint64_t>{1ULL << 32});

    struct Case {
        const char* name;
        MinHashSnapshot snapshot;
    };
    // The first four cases hold no entries, so only their parameters can be at fault. The last two
    // have valid parameters but 7 and 9 signature values where 8 permutations need 8.
    const std::vector<Case> bad = {
        {"no permutations", {0, 1, {}}},
        {"no bands", {8, 0, {}}},
        {"bands not dividing", {8, 3, {}}},
        {"too many permutations", {1ULL << 40, 1, {}}},
        {"short signature", {8, 2, {{1, std::vector<uint32_t>(7, 0)}}}},
        {"long signature", {8, 2, {{1, std::vector<uint32_t>(9, 0)}}}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(minhash_from_snapshot(c.snapshot));
        // The bytes decode; the restore is what refuses them.
        auto read = decode_minhash_snapshot(encode_minhash_snapshot(c.snapshot));
        ASSERT_TRUE(read);
        EXPECT_FALSE(minhash_from_snapshot(*read));
    }

    std::vector<uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(decode_minhash_snapshot(longer));
    for (std::size_t cut = 0; cut < payload.size(); ++cut) {
        EXPECT_FALSE(decode_minhash_snapshot(std::span(payload).first(cut))) << cut;
    }
    // A flipped byte anywhere never brings the reader down.
    for (std::size_t at = 0; at < payload.size(); ++at) {
        std::vector<uint8_t> flipped = payload;
        flipped[at] ^= 0xFF;
        // The result is dropped because a flipped byte may still leave a valid snapshot, for
        // example with another row id. Neither success nor refusal is asserted, only that both
        // steps return.
        if (auto read = decode_minhash_snapshot(flipped)) (void)minhash_from_snapshot(*read);
    }
}

}  // namespace
}  // namespace rerazuder::core::index
