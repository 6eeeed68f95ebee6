// The bitmap index: 64-bit postings, layers shared by copies and merged past
// seven, removal that leaves earlier copies alone and costs the same however
// large the layers, moving postings on update, and the persisted form with a
// reader that trusts nothing.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core::index {
namespace {

using Key = BitmapIndex::Key;

// Copies the characters without the terminating zero, so "" gives a key of no bytes, which is a
// valid key in these tests.
Key key(const char* text) { return Key(text, text + std::char_traits<char>::length(text)); }

// 4294967295, the largest id that 32 bits can hold; kFirst64 is the next one, 4294967296. Together
// they sit on either side of the limit of the persisted form.
constexpr uint64_t kLast32 = (uint64_t{1} << 32) - 1;
constexpr uint64_t kFirst64 = uint64_t{1} << 32;

// One id too high for 32 bits blocks the whole snapshot, and removing that id makes the snapshot
// possible again.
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
    // The posting lies in a frozen layer, so the index has to know that it is already gone; a
    // second removal must answer false.
    EXPECT_FALSE(index.remove(key("a"), kFirst64));
    auto snapshot = bitmap_index_snapshot(index, index.keys());
    ASSERT_TRUE(snapshot.has_value());
    auto restored = bitmap_index_from_snapshot(*snapshot);
    ASSERT_TRUE(restored) << restored.error().message();
    // Only the low id comes back: the snapshot is taken from the answers after removal and not
    // from what the layer was frozen with.
    EXPECT_EQ(restored->get(key("a")).to_vector(), std::vector<uint64_t>{kLast32});
    EXPECT_EQ(restored->get(key("b")).to_vector(), std::vector<uint64_t>{kLast32});
    // A restored index has its postings live and starts without layers.
    EXPECT_EQ(restored->layer_count(), 0u);
}

// The pair 5 under "k" sits in a layer and in the live part at once. One removal must hide both,
// or the id would reappear from whichever was missed.
TEST(BitmapIndexTest, AnEntryInsertedTwiceAndRemovedOnceIsGone) {
    BitmapIndex index;
    index.insert(key("k"), 5);
    index.freeze();
    index.insert(key("k"), 5);
    EXPECT_TRUE(index.remove(key("k"), 5));
    EXPECT_TRUE(index.get(key("k")).is_empty());
    // A key without ids must also drop out of keys(), not only answer with an empty bitmap.
    EXPECT_TRUE(index.keys().empty());
    EXPECT_TRUE(index.empty());
}

// Seven freezes that each have something live give seven layers. The eighth such freeze goes past
// the limit and leaves a single one.
TEST(BitmapIndexTest, TheEighthFreezeMergesTheLayersWithoutChangingAnswers) {
    BitmapIndex index;
    std::vector<std::vector<uint64_t>> before;
    for (uint64_t i = 0; i < 7; ++i) {
        // Ids 0, 2, 4 and 6 go to "even" and 1, 3 and 5 to "odd", so each key is spread over
        // several layers that the merge has to unite.
        index.insert(key(i % 2 == 0 ? "even" : "odd"), i);
        index.freeze();
    }
    EXPECT_EQ(index.layer_count(), 7u);
    index.freeze();  // nothing live: no new layer
    EXPECT_EQ(index.layer_count(), 7u);
    // Taken before the merge and compared after it; "odd" gains id 7 meanwhile, so that key is
    // checked against a literal list.
    const auto even = index.get(key("even")).to_vector();
    index.insert(key("odd"), 7);
    index.freeze();
    EXPECT_EQ(index.layer_count(), 1u);
    EXPECT_EQ(index.get(key("even")).to_vector(), even);
    EXPECT_EQ(index.get(key("odd")).to_vector(), (std::vector<uint64_t>{1, 3, 5, 7}));
    EXPECT_EQ(index.keys().size(), 2u);
}

// A copy shares the frozen layers, so a removal must be recorded apart from them. Changing the
// layer in place would take id 1 from the copy as well.
TEST(BitmapIndexTest, RemovingFromASharedLayerLeavesAnEarlierCopyAsItWas) {
    BitmapIndex index;
    index.insert(key("k"), 1);
    index.insert(key("k"), 2);
    index.freeze();
    const BitmapIndex view = index;  // what a read view holds
    EXPECT_TRUE(index.remove(key("k"), 1));
    EXPECT_EQ(index.get(key("k")).to_vector(), std::vector<uint64_t>{2});
    EXPECT_EQ(view.get(key("k")).to_vector(), (std::vector<uint64_t>{1, 2}));
    // A later live insert must stay out of the copy too, which is why the copy is read a second
    // time.
    index.insert(key("k"), 3);
    EXPECT_EQ(view.get(key("k")).to_vector(), (std::vector<uint64_t>{1, 2}));
}

// Each step of a sequence: file, remove, freeze, or take a copy that must keep
// answering as the index did when it was taken.
struct Step {
    enum Kind { Insert, Remove, Freeze, Copy } kind;
    // Freeze and Copy steps use neither field, so the defaults let them be written as {S::Freeze}
    // and {S::Copy}.
    const char* key = "";
    uint64_t id = 0;
};

using Model = std::map<std::string, std::set<uint64_t>>;

// Compares the index with the model in three ways: the ids of each given key, the list of keys,
// and empty(). The given keys may include some that were never filed; they must answer with no
// ids.
void expect_answers(const BitmapIndex& index, const Model& model, const std::vector<const char*>& keys) {
    for (const char* k : keys) {
        const auto it = model.find(k);
        const std::vector<uint64_t> want =
            it == model.end() ? std::vector<uint64_t>{} : std::vector<uint64_t>(it->second.begin(), it->second.end());
        EXPECT_EQ(index.get(key(k)).to_vector(), want) << k;
    }
    std::set<std::string> listed;
    // The insert fails on a repeated key, so this catches a key listed once for each layer that
    // holds it.
    for (const Key& k : index.keys()) EXPECT_TRUE(listed.insert(std::string(k.begin(), k.end())).second);
    std::set<std::string> held;
    for (const auto& [k, ids] : model) {
        // The model keeps an entry with an empty set after its last id is erased, and gains one
        // when an absent key is removed. The index must list neither.
        if (!ids.empty()) held.insert(k);
    }
    EXPECT_EQ(listed, held);
    EXPECT_EQ(index.empty(), held.empty());
}

// Runs each sequence on the index and on a map of sets side by side, and compares the two after
// every step.
TEST(BitmapIndexTest, RemovesAndRefilesAcrossFreezesAndMergesAnswerAsAPlainSet) {
    using S = Step;
    auto freezes = [](int n) { return std::vector<Step>(n, Step{S::Freeze}); };
    // Chains step lists so that a case can mix literal steps with generated ones.
    auto join = [](std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The long cases exist to reach a merge. In "every id of a key removed", the freeze straight
    // after the copy has nothing live and adds no layer, so the layers grow with the inserts of
    // "c": id 3 makes the second, id 8 the seventh, and id 9 triggers the merge. By then "a" has
    // no ids left, so the merged layer must not bring it back.
    const std::vector<Case> cases = {
        {"removed from a layer, then filed again live",
         {{S::Insert, "a", 1}, {S::Insert, "a", 2}, {S::Freeze}, {S::Remove, "a", 1}, {S::Copy},
          {S::Insert, "a", 1}, {S::Remove, "a", 2}, {S::Freeze}}},
        {"removed twice, filed again, removed again",
         {{S::Insert, "a", 1}, {S::Freeze}, {S::Remove, "a", 1}, {S::Remove, "a", 1}, {S::Insert, "a", 1},
          {S::Freeze}, {S::Remove, "a", 1}, {S::Remove, "b", 1}}},
        {"every id of a key removed, then the merge",
         join({{{S::Insert, "a", 1}, {S::Insert, "b", 2}, {S::Freeze}, {S::Remove, "a", 1}, {S::Copy}},
               freezes(1),
               {{S::Insert, "c", 3}},
               freezes(1),
               {{S::Insert, "c", 4}, {S::Freeze}, {S::Insert, "c", 5}, {S::Freeze}, {S::Insert, "c", 6},
                {S::Freeze}, {S::Insert, "c", 7}, {S::Freeze}, {S::Insert, "c", 8}, {S::Freeze},
                {S::Insert, "c", 9}, {S::Freeze}, {S::Remove, "b", 2}, {S::Insert, "c", 10}, {S::Freeze}}})},
        {"an id in several layers and live at once",
         {{S::Insert, "a", 7}, {S::Freeze}, {S::Insert, "a", 7}, {S::Freeze}, {S::Insert, "a", 7},
          {S::Copy}, {S::Remove, "a", 7}, {S::Copy}, {S::Insert, "a", 7}, {S::Freeze}, {S::Remove, "a", 7}}},
        {"a removal merged in, the id filed again later",
         join({{{S::Insert, "a", 1}, {S::Insert, "a", 2}, {S::Freeze}, {S::Remove, "a", 2}},
               [] {
                   std::vector<Step> out;
                   // One layer exists already, so the freeze after id 106 is the eighth and
                   // merges, folding in the removal of 2 from "a". Id 107 then starts a second
                   // layer. Filing 2 again afterwards must work, so the old removal may not linger
                   // and hide it.
                   for (uint64_t i = 0; i < 8; ++i) {
                       out.push_back({S::Insert, "b", 100 + i});
                       out.push_back({S::Freeze});
                   }
                   return out;
               }(),
               {{S::Copy}, {S::Insert, "a", 2}, {S::Remove, "a", 1}, {S::Freeze}, {S::Copy},
                {S::Remove, "b", 103}}})},
        {"removals of ids never filed",
         {{S::Insert, "a", 1}, {S::Freeze}, {S::Remove, "a", 2}, {S::Remove, "z", 1}, {S::Remove, "a", 1},
          {S::Freeze}, {S::Freeze}}},
        {"ids above 32 bits",
         {{S::Insert, "a", kFirst64}, {S::Insert, "a", kLast32}, {S::Freeze}, {S::Remove, "a", kFirst64},
          {S::Copy}, {S::Insert, "a", kFirst64 + 1}, {S::Freeze}, {S::Remove, "a", kLast32}}},
    };
    // No case files "z", so it checks that an unknown key is answered with nothing, even after a
    // removal was tried on it.
    const std::vector<const char*> keys = {"a", "b", "c", "z"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapIndex index;
        Model model;
        // Each copy is kept with the model as it stood at that moment, which is what it must go on
        // answering.
        std::vector<std::pair<BitmapIndex, Model>> copies;
        for (std::size_t at = 0; at < c.steps.size(); ++at) {
            SCOPED_TRACE(at);
            const Step& step = c.steps[at];
            switch (step.kind) {
            case S::Insert:
                index.insert(key(step.key), step.id);
                model[step.key].insert(step.id);
                break;
            case S::Remove:
                // erase returns 1 only if the id was present, so remove must report truthfully
                // whether it took something out.
                EXPECT_EQ(index.remove(key(step.key), step.id), model[step.key].erase(step.id) == 1);
                break;
            case S::Freeze:
                index.freeze();
                break;
            case S::Copy:
                copies.emplace_back(index, model);
                break;
            }
            expect_answers(index, model, keys);
        }
        // Copies are checked after the last step, so that every later insert, removal, freeze and
        // merge has had its chance to leak into them.
        for (const auto& [copy, then] : copies) expect_answers(copy, then, keys);
    }
}

// Filing through one key buffer remembers where recent keys' postings live:
// a freeze, a removal that empties a key and a copy must each leave no
// filing in a posting it no longer owns. More keys than it remembers, some
// alike in their last eight bytes and length, cycle through it.
TEST(BitmapIndexTest, FilingThroughOneBufferAnswersAsAPlainSetAcrossFreezesRemovalsAndCopies) {
    // Sixteen keys with the empty one among them. The last four end in the same eight bytes; three
    // of those are also equally long, so telling them apart takes the bytes before the last eight.
    const std::vector<const char*> keys = {"a",          "b",          "c",          "d",         "e", "f", "g",
                                           "h",          "i",          "j",          "",          "k",
                                           "x-12345678", "y-12345678", "z-12345678", "12345678"};
    struct Case {
        const char* name;
        std::size_t first;  // keys[first, first + count) are filed
        std::size_t count;
        uint64_t seed;
    };
    // The windows choose how hard the remembered postings are worked: two keys stay remembered,
    // nine are one too many, and the window from 12 holds just the four look-alikes.
    const std::vector<Case> cases = {
        {"two keys", 0, 2, 1},
        {"as many keys as are remembered and one more", 0, 9, 2},
        {"every key", 0, 16, 3},
        {"keys alike in length and last eight bytes", 12, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapIndex index;
        Model model;
        std::vector<std::pair<BitmapIndex, Model>> copies;
        // One buffer is overwritten for every filing, so the index cannot rely on the buffer still
        // holding an earlier key.
        Key buffer;
        uint64_t state = c.seed;
        // A linear congruential generator modulo 2^64. Its low bits repeat after short periods, so
        // the shift keeps only the upper 31. The seed is fixed, so a failing step can be run
        // again.
        auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return state >> 33;
        };
        // Mostly fresh ids, so that an id lost from a posting shows; the
        // newest id of a key is the one most removals take, which empties
        // a key's live posting right after a freeze.
        uint64_t fresh = 0;
        // Not updated by removals, so it may name an id already taken out; for a key never filed
        // it gives 0. Both make removals that may find nothing, and the model then expects false.
        std::map<std::string, uint64_t> newest;
        for (int at = 0; at < 3000; ++at) {
            const char* k = keys[c.first + next() % c.count];
            buffer.assign(k, k + std::char_traits<char>::length(k));
            // Splits 100 values into 55 fresh filings, 10 filings of an arbitrary id, 20 removals
            // of the newest id, 5 removals of an arbitrary id, 5 freezes and 5 copies.
            const uint64_t choice = next() % 100;
            if (choice < 65) {
                // The + 1 keeps the modulo from being zero before the first fresh id. It also lets
                // the draw equal the next fresh id, which may then be filed twice.
                const uint64_t id = choice < 55 ? fresh++ : next() % (fresh + 1);
                index.insert_copying(buffer, id);
                model[k].insert(id);
                newest[k] = id;
            } else if (choice < 90) {
                const uint64_t id = choice < 85 ? newest[k] : next() % (fresh + 1);
                EXPECT_EQ(index.remove(buffer, id), model[k].erase(id) == 1) << at;
            } else if (choice < 95) {
                index.freeze();
            } else {
                copies.emplace_back(index, model);
                // The copy files on its own from here; the original must not see it.
                auto& [copy, then] = copies.back();
                // The copy was made while the original may remember a posting for this very key.
                // Were that memory carried over, this filing would land in the original's posting.
                copy.insert_copying(buffer, fresh);
                then[k].insert(fresh++);
            }
            // A full comparison every 100 steps and not at each one; it covers all sixteen keys,
            // so those outside the window must stay empty.
            if (at % 100 == 99) expect_answers(index, model, keys);
        }
        expect_answers(index, model, keys);
        for (const auto& [copy, then] : copies) expect_answers(copy, then, keys);
    }
}

// Measures work by the index's own counter and not by time, so the result does not depend on the
// machine.
TEST(BitmapIndexTest, ARemovalCostsTheSameWhateverTheLayersHold) {
    // Work of one removal from a frozen layer of `keys` distinct keys.
    auto removal_work = [](uint64_t keys) {
        BitmapIndex index;
        for (uint64_t i = 0; i < keys; ++i) index.insert(value_key_bytes(Value::int64(int64_t(i))), i);
        index.freeze();
        // The counter also holds work done earlier, so only the difference across the one removal
        // is returned.
        const uint64_t before = index.removal_work();
        EXPECT_TRUE(index.remove(value_key_bytes(Value::int64(0)), 0));
        EXPECT_TRUE(index.get(value_key_bytes(Value::int64(0))).is_empty());
        // The neighbouring key must keep its id: a cheap removal may not take more than it was
        // asked to.
        EXPECT_EQ(index.get(value_key_bytes(Value::int64(1))).to_vector(), std::vector<uint64_t>{1});
        return index.removal_work() - before;
    };
    const uint64_t small = removal_work(10);
    EXPECT_LE(small, 3u);
    // Ten thousand times as many keys, and exactly the same work.
    EXPECT_EQ(removal_work(100000), small);
}

// Removals from layers pile up as pending until a freeze finds more than kMaxPendingRemovals and
// folds them into the layer.
TEST(BitmapIndexTest, PendingRemovalsAreMergedOnceThereAreManyOfThem) {
    BitmapIndex index;
    const uint64_t total = kMaxPendingRemovals + 10;
    for (uint64_t id = 0; id < total; ++id) index.insert(key("k"), id);
    index.freeze();
    // The bound is inclusive: ids 0 to kMaxPendingRemovals are one more than the limit. Of the
    // total, limit + 10, nine ids remain.
    for (uint64_t id = 0; id <= kMaxPendingRemovals; ++id) EXPECT_TRUE(index.remove(key("k"), id));
    // Passing the limit does nothing by itself; the removals wait for the next freeze.
    EXPECT_EQ(index.pending_removals(), kMaxPendingRemovals + 1);
    const BitmapIndex view = index;
    index.freeze();  // nothing live, but the removals are folded in
    EXPECT_EQ(index.pending_removals(), 0u);
    EXPECT_EQ(index.layer_count(), 1u);
    EXPECT_EQ(index.get(key("k")).cardinality(), total - kMaxPendingRemovals - 1);
    // The copy was taken before the fold and still has its removals pending, yet it must give the
    // same answer.
    EXPECT_EQ(view.get(key("k")), index.get(key("k")));
    // After the fold no record of the removal is left, so the id must be gone from the layer
    // itself.
    EXPECT_FALSE(index.remove(key("k"), 0));
}

// Both values encode to no bytes at all, so the index alone cannot tell a Null from empty bytes; a
// lookup of that key returns the rows of both.
TEST(BitmapIndexTest, NullAndEmptyBytesShareTheEmptyKey) {
    BitmapIndex index;
    index.insert(value_key_bytes(Value::null()), 1);
    index.insert(value_key_bytes(Value::bytes({})), 2);
    EXPECT_EQ(index.get({}).to_vector(), (std::vector<uint64_t>{1, 2}));
}

// Without a value the row has no cell in column 4 at all, which differs from a cell holding Null.
Row row_with(uint64_t id, std::optional<int64_t> value) {
    Row row;
    row.row_id = RowId{id};
    if (value) row.columns[4] = Value::int64(*value);
    return row;
}

TEST(BitmapIndexTest, RowUpdatesMovePostingsBetweenKeysAndIds) {
    // Two kinds of index over the same column; the postings checked below are those of the bitmap
    // index.
    const std::vector<IndexDef> definitions = {IndexDef{"b", 4, IndexKind::Bitmap, std::nullopt, {}},
                                               IndexDef{"f", 4, IndexKind::FmIndex, std::nullopt, {}}};
    struct Case {
        const char* name;
        Row old_row;
        Row new_row;
        std::vector<uint64_t> at_ten;  // postings of value 10 after the update
        std::vector<uint64_t> at_twenty;
    };
    // Traced for "new id, new value": the old row takes id 1 from value 10 and the new row files
    // id 2 under 20, which leaves nothing at ten and 2 at twenty.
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
        // Every case starts with id 1 under value 10, whatever its old row says. The freeze that
        // follows puts the posting in a layer, so the update has to remove it from there.
        indexes[4].insert(value_key_bytes(Value::int64(10)), 1);
        indexes[4].freeze();
        bitmap_index_update_row(definitions, indexes, c.old_row, c.new_row);
        EXPECT_EQ(indexes[4].get(value_key_bytes(Value::int64(10))).to_vector(), c.at_ten);
        EXPECT_EQ(indexes[4].get(value_key_bytes(Value::int64(20))).to_vector(), c.at_twenty);
    }
}

TEST(BitmapIndexTest, ThePersistedFormRoundTripsThroughItsBytes) {
    BitmapIndex index;
    // The even ids 0 to 9998 share one 65536-wide chunk. A Roaring array container holds at most
    // 4096 values, so 5000 need a bitset.
    for (uint64_t id = 0; id < 5000; ++id) index.insert(key("dense"), id * 2);  // a bitset container
    // 70000 lies past 65535 and so falls in the second chunk, here under the empty key.
    index.insert(key(""), 70000);
    index.insert(key("x"), 3);
    index.freeze();
    // Filed after the freeze, so "x" has id 3 in a layer and 9 live; the snapshot must unite them.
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
    // One byte too many is refused, so the reader has to end exactly at the end of the input.
    EXPECT_FALSE(decode_bitmap_snapshot(longer));
    // Prefixes at steps of 97 bytes, starting with the empty one; none may be read as a smaller
    // snapshot.
    for (std::size_t cut = 0; cut < payload.size(); cut += 97) {
        EXPECT_FALSE(decode_bitmap_snapshot(std::span(payload).first(cut))) << cut;
    }
}

TEST(BitmapIndexTest, DamagedBitmapBytesFailTheRestoreAsBadBitmapBytes) {
    BitmapIndex index;
    // 65540 opens a second chunk next to 1, 2 and 3, so the bytes describe two containers.
    for (uint64_t id : {1, 2, 3, 65536 + 4}) index.insert(key("k"), id);
    auto snapshot = bitmap_index_snapshot(index, index.keys());
    ASSERT_TRUE(snapshot.has_value());
    const std::vector<uint8_t> good = snapshot->front().bitmap;
    // The cookie is stored low byte first.
    ASSERT_EQ(good[0] | (good[1] << 8), 12346);  // the form without run containers

    std::vector<BitmapSnapshotEntry> bad = *snapshot;
    bad.front().bitmap[0] ^= 0x01;  // cookie 12347 ^ ... no longer a known cookie
    // 12346 is 0x303A. Flipping the first bit alone gives 0x303B, or 12347, the Roaring cookie for
    // the form with run containers. This second flip makes it 0x203B, which is neither.
    bad.front().bitmap[1] ^= 0x10;
    auto refused = bitmap_index_from_snapshot(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid argument: bad bitmap bytes");

    // Every single flipped byte either reads as some bitmap or is refused.
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The lowest bit, the highest bit and all eight, so that counts and offsets are moved by a
        // little as well as by a lot. No outcome is asserted, since a changed value can still be a
        // valid bitmap.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<BitmapSnapshotEntry> flipped = *snapshot;
            flipped.front().bitmap[at] ^= flip;
            (void)bitmap_index_from_snapshot(flipped);
        }
    }
    // Unlike a flipped byte, a missing tail must be refused at every length, from no bytes up to
    // one short of the whole.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<BitmapSnapshotEntry> cut_short = *snapshot;
        cut_short.front().bitmap.resize(cut);
        EXPECT_FALSE(bitmap_index_from_snapshot(cut_short)) << cut;
    }
}

}  // namespace
}  // namespace rerazuder::core::index
