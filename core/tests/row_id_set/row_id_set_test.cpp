#include "core/src/row_id_set/row_id_set.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

using Form = RowIdSet::Form;
constexpr uint64_t kBig = uint64_t{1} << 40;

RowIdSet bits(std::initializer_list<uint64_t> ids) { return RowIdSet::bitmap(RowIdBitmap::of(ids)); }

struct Shape {
    Form form;
    std::vector<uint64_t> ids;
    friend bool operator==(const Shape&, const Shape&) = default;
};

Shape shape(RowIdSet set) {
    const Form form = set.form();
    return {form, std::move(set).to_sorted_vec()};
}

std::vector<RowIdSet> list(std::vector<RowIdSet>&& sets) { return std::move(sets); }

TEST(RowIdSet, FromBitmapIsCanonical) {
    EXPECT_EQ(shape(RowIdSet::from_bitmap(Roaring())), (Shape{Form::Empty, {}}));
    EXPECT_EQ(shape(RowIdSet::from_bitmap(Roaring::bitmapOf(1, 7))), (Shape{Form::Single, {7}}));
    EXPECT_EQ(shape(RowIdSet::from_bitmap(Roaring::bitmapOf(2, 9, 3))), (Shape{Form::Bitmap, {3, 9}}));
    // Row ids past 32 bits are kept, not truncated.
    EXPECT_EQ(shape(RowIdSet::from_bitmap(RowIdBitmap::of({kBig, 5}))), (Shape{Form::Bitmap, {5, kBig}}));
}

TEST(RowIdSet, CombineCases) {
    struct Case {
        const char* name;
        std::vector<RowIdSet> (*make)();
        Shape want;
    };
    const Case cases[] = {
        {"empty list", [] { return list({}); }, {Form::Empty, {}}},
        {"an empty member", [] { return list({bits({1, 2}), RowIdSet(), RowIdSet::single(1)}); }, {Form::Empty, {}}},
        {"a zero-length sorted member", [] { return list({RowIdSet::sorted({}), bits({1, 2})}); }, {Form::Empty, {}}},
        {"one bitmap", [] { return list({bits({4, 8})}); }, {Form::Bitmap, {4, 8}}},
        {"one sorted", [] { return list({RowIdSet::sorted({4, 8})}); }, {Form::Sorted, {4, 8}}},
        {"bitmaps disjoint", [] { return list({bits({1, 2}), bits({3, 4})}); }, {Form::Empty, {}}},
        {"bitmaps one common", [] { return list({bits({1, 2}), bits({2, 4})}); }, {Form::Single, {2}}},
        {"bitmaps with large ids", [] { return list({bits({1, kBig, kBig + 1}), bits({kBig, kBig + 1, 9})}); },
         {Form::Bitmap, {kBig, kBig + 1}}},
        {"bitmap and sorted", [] { return list({bits({1, 2, 3}), RowIdSet::sorted({2, 3, kBig})}); },
         {Form::Sorted, {2, 3}}},
        {"bitmap and large single", [] { return list({bits({1, 2, 3}), RowIdSet::single(kBig)}); }, {Form::Empty, {}}},
        {"large id survives a list intersection",
         [] { return list({bits({1, kBig}), RowIdSet::sorted({kBig, kBig + 2}), RowIdSet::sorted({0, kBig})}); },
         {Form::Single, {kBig}}},
        {"tie on smallest", [] { return list({RowIdSet::sorted({5, 6}), bits({5, 6}), RowIdSet::sorted({4, 5, 6})}); },
         {Form::Sorted, {5, 6}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(RowIdSet::combine(c.make())), c.want) << c.name;
}

TEST(RowIdSet, RemoveCases) {
    struct Case {
        const char* name;
        RowIdSet (*make)();
        uint64_t id;
        Shape want;
    };
    const Case cases[] = {
        {"empty", [] { return RowIdSet(); }, 1, {Form::Empty, {}}},
        {"single member", [] { return RowIdSet::single(3); }, 3, {Form::Empty, {}}},
        {"single other", [] { return RowIdSet::single(3); }, 4, {Form::Single, {3}}},
        {"bitmap absent large id", [] { return bits({1, 2}); }, (uint64_t{1} << 32) + 5, {Form::Bitmap, {1, 2}}},
        {"bitmap present large id", [] { return bits({1, 2, kBig}); }, kBig, {Form::Bitmap, {1, 2}}},
        {"bitmap of two", [] { return bits({1, kBig}); }, 1, {Form::Single, {kBig}}},
        {"bitmap of one", [] { return bits({6}); }, 6, {Form::Empty, {}}},
        {"sorted of two", [] { return RowIdSet::sorted({2, 9}); }, 9, {Form::Single, {2}}},
        {"sorted of three", [] { return RowIdSet::sorted({2, 5, 9}); }, 5, {Form::Sorted, {2, 9}}},
        {"sorted absent", [] { return RowIdSet::sorted({2, 5, 9}); }, 4, {Form::Sorted, {2, 5, 9}}},
        {"sorted of one", [] { return RowIdSet::sorted({2}); }, 2, {Form::Empty, {}}},
        {"sorted of zero", [] { return RowIdSet::sorted({}); }, 2, {Form::Sorted, {}}},
    };
    for (const auto& c : cases) {
        RowIdSet set = c.make();
        set.remove(c.id);
        EXPECT_EQ(shape(std::move(set)), c.want) << c.name;
    }
}

TEST(RowIdSet, ContainsAndCardinality) {
    const RowIdSet b = bits({1, kBig});
    EXPECT_TRUE(row_id_set_contains(b, kBig));
    EXPECT_FALSE(row_id_set_contains(b, kBig + 1));
    EXPECT_FALSE(row_id_set_contains(b, 1 + (uint64_t{1} << 32)));  // same low bits, other bucket
    EXPECT_EQ(b.cardinality(), 2u);
    EXPECT_EQ(RowIdSet::sorted({1, 4, 7}).cardinality(), 3u);
    EXPECT_TRUE(row_id_set_contains(RowIdSet::sorted({1, 4, 7}), 4));
    EXPECT_FALSE(row_id_set_contains(RowIdSet::sorted({1, 4, 7}), 5));
}

TEST(RowIdSet, RefusesAnUnorderedList) {
    EXPECT_ANY_THROW(RowIdSet::sorted({3, 1}));
    EXPECT_ANY_THROW(RowIdSet::sorted({1, 1}));
}

TEST(RowIdList, SortsUnsignedAndDropsDuplicates) {
    EXPECT_EQ(sort_dedup_u64({5, 1, 5, 3, 1}), (std::vector<uint64_t>{1, 3, 5}));
    EXPECT_EQ(sort_dedup_u64({1ull << 63, 2, (1ull << 63) + 1, 2}),
              (std::vector<uint64_t>{2, 1ull << 63, (1ull << 63) + 1}));
    EXPECT_EQ(sort_dedup_u64({7}), (std::vector<uint64_t>{7}));
    std::vector<uint64_t> big(100, 4);
    const auto capacity = big.capacity();
    const auto out = sort_dedup_u64(std::move(big));
    EXPECT_EQ(out, (std::vector<uint64_t>{4}));
    EXPECT_EQ(out.capacity(), capacity);
}

// The bounds of every form, ids past 2^32 and buckets that hold no id
// included.
TEST(RowIdSet, BoundsOfEveryForm) {
    constexpr uint64_t kHigh = uint64_t{1} << 32;
    RowIdBitmap hollow = RowIdBitmap::of({7, kHigh + 3});
    hollow.add_bucket(0xFFFF, Roaring());
    hollow.add_bucket(9, Roaring());
    struct Case {
        RowIdSet set;
        std::optional<std::pair<uint64_t, uint64_t>> bounds;
    };
    const std::vector<Case> cases = {
        {RowIdSet(), std::nullopt},
        {RowIdSet::single(kHigh + 5), std::pair<uint64_t, uint64_t>{kHigh + 5, kHigh + 5}},
        {RowIdSet::sorted({2, 9, kHigh}), std::pair<uint64_t, uint64_t>{2, kHigh}},
        {RowIdSet::bitmap(RowIdBitmap::of({40, 3, 2 * kHigh + 1})), std::pair<uint64_t, uint64_t>{3, 2 * kHigh + 1}},
        {RowIdSet::bitmap(hollow), std::pair<uint64_t, uint64_t>{7, kHigh + 3}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(row_id_set_bounds(cases[i].set), cases[i].bounds) << i;
}

}  // namespace
}  // namespace rerazuder::core
