// The bitmap index: 64-bit postings, layers shared by copies and merged past
// seven, removal that leaves earlier copies alone, moving postings on update,
// and the persisted form with a reader that trusts nothing.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core::index {
namespace {

using Key = BitmapIndex::Key;

Key key(const char* text) { return Key(text, text + std::char_traits<char>::length(text)); }

constexpr uint64_t kLast32 = (uint64_t{1} << 32) - 1;
constexpr uint64_t kFirst64 = uint64_t{1} << 32;

TEST(BitmapIndexTest, RowIdsOnBothSidesOf32BitsArePostedRemovedAndKeptOutOfThe32BitForm) {
    BitmapIndex index;
    index.insert(key("a"), kLast32);
    index.insert(key("a"), kFirst64);
    index.insert(key("b"), kLast32);
    EXPECT_EQ(index.get(key("a")).to_vector(), (std::vector<uint64_t>{kLast32, kFirst64}));
    index.freeze();
    // A high id cannot be written in the persisted form: no snapshot at all.
    EXPECT_FALSE(bitmap_index_snapshot(index, index.keys()).has_value());

    EXPECT_TRUE(index.remove(key("a"), kFirst64));
    EXPECT_FALSE(index.remove(key("a"), kFirst64));
    auto snapshot = bitmap_index_snapshot(index, index.keys());
    ASSERT_TRUE(snapshot.has_value());
    auto restored = bitmap_index_from_snapshot(*snapshot);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->get(key("a")).to_vector(), std::vector<uint64_t>{kLast32});
    EXPECT_EQ(restored->get(key("b")).to_vector(), std::vector<uint64_t>{kLast32});
    EXPECT_EQ(restored->layer_count(), 0u);
}

TEST(BitmapIndexTest, AnEntryInsertedTwiceAndRemovedOnceIsGone) {
    BitmapIndex index;
    index.insert(key("k"), 5);
    index.freeze();
    index.insert(key("k"), 5);
    EXPECT_TRUE(index.remove(key("k"), 5));
    EXPECT_TRUE(index.get(key("k")).is_empty());
    EXPECT_TRUE(index.keys().empty());
    EXPECT_TRUE(index.empty());
}

TEST(BitmapIndexTest, TheEighthFreezeMergesTheLayersWithoutChangingAnswers) {
    BitmapIndex index;
    std::vector<std::vector<uint64_t>> before;
    for (uint64_t i = 0; i < 7; ++i) {
        index.insert(key(i % 2 == 0 ? "even" : "odd"), i);
        index.freeze();
    }
    EXPECT_EQ(index.layer_count(), 7u);
    index.freeze();  // nothing live: no new layer
    EXPECT_EQ(index.layer_count(), 7u);
    const auto even = index.get(key("even")).to_vector();
    index.insert(key("odd"), 7);
    index.freeze();
    EXPECT_EQ(index.layer_count(), 1u);
    EXPECT_EQ(index.get(key("even")).to_vector(), even);
    EXPECT_EQ(index.get(key("odd")).to_vector(), (std::vector<uint64_t>{1, 3, 5, 7}));
    EXPECT_EQ(index.keys().size(), 2u);
}

TEST(BitmapIndexTest, RemovingFromASharedLayerLeavesAnEarlierCopyAsItWas) {
    BitmapIndex index;
    index.insert(key("k"), 1);
    index.insert(key("k"), 2);
    index.freeze();
    const BitmapIndex view = index;  // what a read view holds
    EXPECT_TRUE(index.remove(key("k"), 1));
    EXPECT_EQ(index.get(key("k")).to_vector(), std::vector<uint64_t>{2});
    EXPECT_EQ(view.get(key("k")).to_vector(), (std::vector<uint64_t>{1, 2}));
    index.insert(key("k"), 3);
    EXPECT_EQ(view.get(key("k")).to_vector(), (std::vector<uint64_t>{1, 2}));
}

TEST(BitmapIndexTest, NullAndEmptyBytesShareTheEmptyKey) {
    BitmapIndex index;
    index.insert(value_key_bytes(Value::null()), 1);
    index.insert(value_key_bytes(Value::bytes({})), 2);
    EXPECT_EQ(index.get({}).to_vector(), (std::vector<uint64_t>{1, 2}));
}

Row row_with(uint64_t id, std::optional<int64_t> value) {
    Row row;
    row.row_id = RowId{id};
    if (value) row.columns[4] = Value::int64(*value);
    return row;
}

TEST(BitmapIndexTest, RowUpdatesMovePostingsBetweenKeysAndIds) {
    const std::vector<IndexDef> definitions = {IndexDef{"b", 4, IndexKind::Bitmap, std::nullopt, {}},
                                               IndexDef{"f", 4, IndexKind::FmIndex, std::nullopt, {}}};
    struct Case {
        const char* name;
        Row old_row;
        Row new_row;
        std::vector<uint64_t> at_ten;  // postings of value 10 after the update
        std::vector<uint64_t> at_twenty;
    };
    const std::vector<Case> cases = {
        {"same id, new value", row_with(1, 10), row_with(1, 20), {}, {1}},
        {"same id, same value", row_with(1, 10), row_with(1, 10), {1}, {}},
        {"new id, same value", row_with(1, 10), row_with(2, 10), {2}, {}},
        {"new id, new value", row_with(1, 10), row_with(2, 20), {}, {2}},
        {"cell dropped", row_with(1, 10), row_with(1, std::nullopt), {}, {}},
        {"cell added", row_with(1, std::nullopt), row_with(1, 20), {1}, {1}},  // its old posting is not its
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapIndexMap indexes;
        indexes[4].insert(value_key_bytes(Value::int64(10)), 1);
        indexes[4].freeze();
        bitmap_index_update_row(definitions, indexes, c.old_row, c.new_row);
        EXPECT_EQ(indexes[4].get(value_key_bytes(Value::int64(10))).to_vector(), c.at_ten);
        EXPECT_EQ(indexes[4].get(value_key_bytes(Value::int64(20))).to_vector(), c.at_twenty);
    }
}

TEST(BitmapIndexTest, ThePersistedFormRoundTripsThroughItsBytes) {
    BitmapIndex index;
    for (uint64_t id = 0; id < 5000; ++id) index.insert(key("dense"), id * 2);  // a bitset container
    index.insert(key(""), 70000);
    index.insert(key("x"), 3);
    index.freeze();
    index.insert(key("x"), 9);
    auto snapshot = bitmap_index_snapshot(index, index.keys());
    ASSERT_TRUE(snapshot.has_value());
    const std::vector<uint8_t> payload = encode_bitmap_snapshot(*snapshot);
    auto decoded = decode_bitmap_snapshot(payload);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, *snapshot);
    auto restored = bitmap_index_from_snapshot(*decoded);
    ASSERT_TRUE(restored);
    for (const Key& k : index.keys()) EXPECT_EQ(restored->get(k), index.get(k));
    // Written again from the restored index: the same pairs.
    auto again = bitmap_index_snapshot(*restored, index.keys());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *snapshot);

    std::vector<uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(decode_bitmap_snapshot(longer));
    for (std::size_t cut = 0; cut < payload.size(); cut += 97) {
        EXPECT_FALSE(decode_bitmap_snapshot(std::span(payload).first(cut))) << cut;
    }
}

TEST(BitmapIndexTest, DamagedBitmapBytesFailTheRestoreAsBadBitmapBytes) {
    BitmapIndex index;
    for (uint64_t id : {1, 2, 3, 65536 + 4}) index.insert(key("k"), id);
    auto snapshot = bitmap_index_snapshot(index, index.keys());
    ASSERT_TRUE(snapshot.has_value());
    const std::vector<uint8_t> good = snapshot->front().bitmap;
    ASSERT_EQ(good[0] | (good[1] << 8), 12346);  // the form without run containers

    std::vector<BitmapSnapshotEntry> bad = *snapshot;
    bad.front().bitmap[0] ^= 0x01;  // cookie 12347 ^ ... no longer a known cookie
    bad.front().bitmap[1] ^= 0x10;
    auto refused = bitmap_index_from_snapshot(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid argument: bad bitmap bytes");

    // Every single flipped byte either reads as some bitmap or is refused.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<BitmapSnapshotEntry> flipped = *snapshot;
            flipped.front().bitmap[at] ^= flip;
            (void)bitmap_index_from_snapshot(flipped);
        }
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<BitmapSnapshotEntry> cut_short = *snapshot;
        cut_short.front().bitmap.resize(cut);
        EXPECT_FALSE(bitmap_index_from_snapshot(cut_short)) << cut;
    }
}

}  // namespace
}  // namespace rerazuder::core::index
