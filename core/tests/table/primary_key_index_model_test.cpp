// The flat primary-key index against a plain ordered map: random inserts,
// replacements, removals, lookups, freezes (with the merges of layers they
// bring), copies that must keep their answers, ordered iteration, and the
// overflow of out-of-order writes folding into the newest layer; over keys
// of mixed lengths that share their first eight bytes, end in zeros or are
// empty, and over plain eight-byte keys. A layer built from sorted keys, as
// a decoded file builds one, answers the same.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/table/primary_key_index.h"

namespace rerazuder::core::testing {
namespace {

using Model = std::map<KeyBytes, uint64_t>;

// The first eight bytes of an eight-byte or longer key, big-endian.
uint64_t first_eight_bytes(const KeyBytes& key) {
    uint64_t k = 0;
    for (std::size_t i = 0; i < 8; ++i) k = (k << 8) | key[i];
    return k;
}

KeyBytes eight_byte_key(uint64_t k) {
    KeyBytes key(8);
    for (std::size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(k >> (56 - 8 * i));
    return key;
}

// Keys that stress the comparison of first eight bytes: the empty key,
// short keys and their zero-extended forms (which pad to the same number),
// and long keys with one common eight-byte start.
std::vector<KeyBytes> awkward_keys() {
    std::vector<KeyBytes> keys = {{}, {0}, {0, 0}, {1}, {1, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0},
                                  {255}, {255, 255, 255, 255, 255, 255, 255, 255, 255}};
    const KeyBytes common = {'u', 's', 'e', 'r', '_', '0', '0', '0'};
    for (int suffix = 0; suffix < 40; ++suffix) {
        KeyBytes key = common;
        for (int digit = suffix; digit > 0; digit /= 3) key.push_back(static_cast<uint8_t>('0' + digit % 3));
        keys.push_back(key);
    }
    keys.push_back(common);
    return keys;
}

Model live_entries(const PrimaryKeyLayer& layer) {
    Model out;
    std::array<uint8_t, 8> scratch;
    for (std::size_t i = 0; i < layer.size(); ++i) {
        const auto key = layer.key(i, scratch);
        EXPECT_NE(layer.owner(i), kRemovedKeyOwner);
        EXPECT_TRUE(out.emplace(KeyBytes(key.begin(), key.end()), layer.owner(i)).second);
    }
    EXPECT_TRUE(std::equal(out.begin(), out.end(), out.begin()));
    return out;
}

void expect_same(const PrimaryKeyIndex& index, const Model& model, const std::vector<KeyBytes>& probes) {
    for (const KeyBytes& key : probes) {
        const auto it = model.find(key);
        const std::optional<uint64_t> expected = it == model.end() ? std::nullopt : std::optional(it->second);
        ASSERT_EQ(index.lookup(key), expected);
    }
    // In key order, each once: the map a check or a file is built from.
    ASSERT_EQ(live_entries(index.live_keys()), model);
    ASSERT_EQ(index.entries(), model);
}

struct Scenario {
    const char* name;
    bool awkward;           // mixed-length keys besides the eight-byte ones
    uint64_t key_space;     // distinct eight-byte keys
    int steps;
    uint64_t freeze_every;  // steps between freezes, on average
    bool from_sorted;       // starts from a layer built of sorted keys
};

TEST(PrimaryKeyIndexModel, AnswersAsAnOrderedMapThroughRandomWritesFreezesAndCopies) {
    const Scenario scenarios[] = {
        {"eight-byte keys, few", false, 300, 6000, 60, false},
        {"mixed keys, few", true, 300, 6000, 60, false},
        // Enough out-of-order keys between freezes for the overflow to fold.
        {"eight-byte keys, many", false, 30000, 40000, 8000, false},
        {"mixed keys, many", true, 30000, 40000, 8000, false},
        {"from sorted eight-byte keys", false, 20000, 20000, 500, true},
        {"from sorted mixed keys", true, 20000, 20000, 500, true},
    };
    for (const Scenario& scenario : scenarios) {
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(scenario.name);
            SCOPED_TRACE(seed);
            std::mt19937_64 rng(seed);
            std::vector<KeyBytes> probes;
            for (uint64_t k = 0; k < scenario.key_space; ++k) probes.push_back(eight_byte_key(k * 7919 % (1u << 20)));
            if (scenario.awkward) {
                const std::vector<KeyBytes> extra = awkward_keys();
                probes.insert(probes.end(), extra.begin(), extra.end());
            }
            Model model;
            uint64_t next_row = 1;
            PrimaryKeyIndex index;
            if (scenario.from_sorted) {
                for (const KeyBytes& key : probes) {
                    if (rng() % 2 == 0) model.insert_or_assign(key, next_row++);
                }
                PrimaryKeyLayer sorted;
                for (const auto& [key, row_id] : model) sorted.append(key, row_id);
                index = PrimaryKeyIndex::from_sorted(std::move(sorted));
                EXPECT_EQ(index.frozen_layer_count(), 1u);
                EXPECT_FALSE(index.has_unfrozen_writes());
                ASSERT_NO_FATAL_FAILURE(expect_same(index, model, probes));
            }
            std::vector<std::pair<PrimaryKeyIndex, Model>> copies;
            // A run of ascending keys (the append path) now and then.
            std::size_t ascending_left = 0;
            std::size_t ascending_next = 0;
            for (int step = 0; step < scenario.steps; ++step) {
                const uint64_t op = rng() % 100;
                if (ascending_left == 0 && rng() % 2000 == 0) {
                    ascending_left = 500;
                    ascending_next = rng() % probes.size();
                }
                const KeyBytes& key = ascending_left > 0 ? probes[ascending_next++ % probes.size()]
                                                         : probes[rng() % probes.size()];
                if (ascending_left > 0) --ascending_left;
                if (op < 55) {
                    // A replacement when the key is held.
                    index.insert(key, next_row);
                    model.insert_or_assign(key, next_row++);
                    ASSERT_FALSE(index.empty());
                } else if (op < 80) {
                    index.remove(key);
                    model.erase(key);
                    ASSERT_FALSE(index.empty());
                } else {
                    const auto it = model.find(key);
                    ASSERT_EQ(index.lookup(key), it == model.end() ? std::nullopt : std::optional(it->second));
                }
                if (rng() % scenario.freeze_every == 0) {
                    index.freeze();
                    ASSERT_FALSE(index.has_unfrozen_writes());
                    // One layer per halving of what the list holds, at most.
                    ASSERT_LE(index.frozen_layer_count(), 24u);
                    if (copies.size() < 8 && rng() % 8 == 0) copies.emplace_back(index, model);
                } else if (copies.size() < 8 && rng() % (8 * scenario.freeze_every) == 0) {
                    // A copy taken between freezes owns its unfrozen writes.
                    copies.emplace_back(index, model);
                }
                if (step % (scenario.steps / 5) == 0) {
                    ASSERT_NO_FATAL_FAILURE(expect_same(index, model, probes));
                }
            }
            ASSERT_NO_FATAL_FAILURE(expect_same(index, model, probes));
            index.freeze();
            ASSERT_NO_FATAL_FAILURE(expect_same(index, model, probes));
            for (const auto& [copy, kept] : copies) ASSERT_NO_FATAL_FAILURE(expect_same(copy, kept, probes));
        }
    }
}

TEST(PrimaryKeyIndexModel, AscendingWritesStayInTheNewestLayerAndReplaceInPlace) {
    PrimaryKeyIndex index;
    EXPECT_TRUE(index.empty());
    for (uint64_t k = 0; k < 10000; ++k) index.insert(eight_byte_key(2 * k), k);
    // Replacing and removing keys already written changes them where they are.
    index.insert(eight_byte_key(10), 77);
    index.remove(eight_byte_key(12));
    // Keys between them go aside and are found all the same.
    index.insert(eight_byte_key(11), 88);
    EXPECT_EQ(index.lookup(eight_byte_key(10)), 77u);
    EXPECT_EQ(index.lookup(eight_byte_key(11)), 88u);
    EXPECT_EQ(index.lookup(eight_byte_key(12)), std::nullopt);
    EXPECT_EQ(index.lookup(eight_byte_key(19998)), 9999u);
    EXPECT_EQ(index.lookup(eight_byte_key(3)), std::nullopt);
    EXPECT_EQ(index.lookup(KeyBytes{0, 0, 0}), std::nullopt);
    EXPECT_EQ(index.frozen_layer_count(), 0u);
    index.freeze();
    EXPECT_EQ(index.frozen_layer_count(), 1u);
    const PrimaryKeyLayer keys = index.live_keys();
    // The removal masks nothing beneath the only layer: the key is gone.
    EXPECT_EQ(keys.size(), 10000u);
    EXPECT_EQ(index.lookup(eight_byte_key(11)), 88u);
}

TEST(PrimaryKeyLayer, MergesNewerOverOlderAndKeepsEveryKeyLength) {
    PrimaryKeyLayer older;
    older.append(eight_byte_key(5), 5);
    older.append(eight_byte_key(6), 6);
    older.append(KeyBytes{1}, 1);
    PrimaryKeyLayer newer;
    newer.append(eight_byte_key(5), kRemovedKeyOwner);
    newer.append(eight_byte_key(6), 60);
    newer.append(eight_byte_key(7), 7);
    // The layer turns from eight-byte keys to any length part way through.
    newer.append(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0}, 70);
    ASSERT_EQ(newer.size(), 4u);
    EXPECT_EQ(newer.find(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7}), 2u);
    EXPECT_EQ(newer.find(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0}), 3u);
    EXPECT_EQ(newer.find(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0}), std::nullopt);
    EXPECT_FALSE(newer.sorts_last(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0}));
    EXPECT_TRUE(newer.sorts_last(KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0}));

    const PrimaryKeyLayer kept = PrimaryKeyLayer::merged(older, newer, false);
    const PrimaryKeyLayer dropped = PrimaryKeyLayer::merged(older, newer, true);
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.owner(*kept.find(eight_byte_key(5))), kRemovedKeyOwner);
    EXPECT_EQ(dropped.find(eight_byte_key(5)), std::nullopt);
    EXPECT_EQ(live_entries(dropped), (Model{{eight_byte_key(6), 60},
                                            {eight_byte_key(7), 7},
                                            {KeyBytes{0, 0, 0, 0, 0, 0, 0, 7, 0}, 70},
                                            {KeyBytes{1}, 1}}));
}

// How far apart a layer's eight-byte starts lie: evenly, as consecutive
// keys do (where a search's first guess is right), unevenly, evenly but
// for one long jump (where the guess is wrong for most keys), or spread
// over most of the number range (where the guess's product overflows 64
// bits).
enum class Spacing { Consecutive, Uneven, OneJump, Spread };

// A layer's search against every key it holds and keys between them, over
// sizes around its blocks of 32 and runs of keys that share their first
// eight bytes long enough to cross several blocks.
TEST(PrimaryKeyLayer, FindsEveryKeyItHoldsAndNoOtherAcrossItsBlocks) {
    std::mt19937_64 rng(38);
    for (const auto [shared_starts, spacing] : {std::pair(false, Spacing::Uneven), std::pair(true, Spacing::Uneven),
                                                std::pair(false, Spacing::Consecutive),
                                                std::pair(false, Spacing::OneJump),
                                                std::pair(false, Spacing::Spread),
                                                std::pair(true, Spacing::Consecutive)}) {
        for (const std::size_t size : {0u, 1u, 2u, 31u, 32u, 33u, 64u, 65u, 1000u, 5003u}) {
            SCOPED_TRACE(shared_starts);
            SCOPED_TRACE(static_cast<int>(spacing));
            SCOPED_TRACE(size);
            std::set<KeyBytes> keys;
            uint64_t start = 0;
            while (keys.size() < size) {
                start += spacing == Spacing::Uneven ? 1 + rng() % 3
                         : spacing == Spacing::Spread   ? 1 + rng() % (uint64_t{1} << 50)
                         : spacing == Spacing::OneJump && start == size / 3 ? 1'000'000'000
                                                                             : 1;
                KeyBytes key = eight_byte_key(2 * start);
                if (!shared_starts) {
                    keys.insert(key);
                    continue;
                }
                // A run of up to 100 keys behind one eight-byte start.
                const std::size_t run = 1 + rng() % 100;
                keys.insert(key);
                for (std::size_t i = 0; i < run && keys.size() < size; ++i) {
                    key.push_back(static_cast<uint8_t>(rng() % 3));
                    keys.insert(key);
                }
            }
            PrimaryKeyLayer layer;
            std::map<KeyBytes, std::size_t> positions;
            for (const KeyBytes& key : keys) {
                positions.emplace(key, layer.size());
                layer.append(key, layer.size());
            }
            for (const auto& [key, position] : positions) {
                ASSERT_EQ(layer.find(key), position);
                // Keys just beside it: one more byte, or an odd eight-byte start.
                KeyBytes longer = key;
                longer.push_back(255);
                ASSERT_EQ(layer.find(longer), keys.contains(longer) ? std::optional(positions.at(longer)) : std::nullopt);
                KeyBytes odd = eight_byte_key(first_eight_bytes(key) + 1);
                ASSERT_EQ(layer.find(odd), std::nullopt);
            }
            ASSERT_EQ(layer.find(eight_byte_key(0)), std::nullopt);
            ASSERT_EQ(layer.find(eight_byte_key(UINT64_MAX)), std::nullopt);
            // A merge lays out the same blocks again.
            const PrimaryKeyLayer copy = PrimaryKeyLayer::merged(PrimaryKeyLayer(), layer, false);
            for (const auto& [key, position] : positions) ASSERT_EQ(copy.find(key), position);
        }
    }
}


// Everything a layer answers, position by position and for each probe,
// against a layer of the same entries held in the arrays.
void expect_same_layer(const PrimaryKeyLayer& layer, const PrimaryKeyLayer& arrays,
                       const std::vector<KeyBytes>& probes) {
    ASSERT_EQ(layer.size(), arrays.size());
    ASSERT_EQ(layer.holds_removal(), arrays.holds_removal());
    ASSERT_EQ(layer.holds_eight_byte_keys(), arrays.holds_eight_byte_keys());
    std::array<uint8_t, 8> scratch;
    std::array<uint8_t, 8> arrays_scratch;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const auto key = layer.key(i, scratch);
        const auto expected = arrays.key(i, arrays_scratch);
        ASSERT_TRUE(std::equal(key.begin(), key.end(), expected.begin(), expected.end())) << i;
        ASSERT_EQ(layer.owner(i), arrays.owner(i)) << i;
    }
    for (const KeyBytes& probe : probes) {
        ASSERT_EQ(layer.find(probe), arrays.find(probe));
        ASSERT_EQ(layer.find_owner(probe), arrays.find_owner(probe));
        ASSERT_EQ(layer.sorts_last(probe), arrays.sorts_last(probe));
    }
}

// A layer built as stretches (as a decoded file builds one) against the
// same entries in the arrays: stretches of keys in step with their rows,
// gaps between them, rows out of step, keys across the middle of the range
// and up to its top, removal marks, and so many short
// stretches that the layer turns to the arrays part way. The copies that
// merge it with newer layers, change an owner in place or take a key of
// another length must answer as the arrays' do.
TEST(PrimaryKeyLayer, HeldAsStretchesItAnswersAsTheArraysDo) {
    constexpr uint64_t kLargest = UINT64_MAX;
    using Entries = std::vector<std::pair<uint64_t, uint64_t>>;  // key, owner
    auto run = [](uint64_t key, uint64_t owner, uint64_t count, Entries& out) {
        for (uint64_t i = 0; i < count; ++i) out.emplace_back(key + i, owner + i);
    };
    std::mt19937_64 rng(71);
    struct Case {
        const char* name;
        Entries entries;
        bool stays_stretched;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, true});
    {
        Entries e;
        run(1, 0, 1000, e);
        cases.push_back({"keys in step with their rows", e, true});
    }
    {
        Entries e;
        for (uint64_t s = 0; s < 10; ++s) run(1 + s * 107, s * 100, 100, e);
        cases.push_back({"gaps between stretches", e, true});
    }
    {
        Entries e;
        for (uint64_t s = 0; s < 20; ++s) run(1 + s * 50, 5000 - s * 300, 50, e);
        cases.push_back({"rows out of step every 50 keys", e, true});
    }
    {
        Entries e;
        run((uint64_t{1} << 63) - 500, 3, 1000, e);
        cases.push_back({"keys across the middle of the range", e, true});
    }
    {
        Entries e;
        run(kLargest - 40, 9, 41, e);
        cases.push_back({"keys up to the largest", e, true});
    }
    {
        Entries e;
        run(10, 10, 40, e);
        e[17].second = kRemovedKeyOwner;
        e[18].second = kRemovedKeyOwner;
        run(60, 50, 10, e);
        cases.push_back({"removal marks inside a stretch", e, true});
    }
    {
        // Every key its own stretch: far more than one per eight entries.
        Entries e;
        uint64_t key = 0;
        for (int i = 0; i < 3000; ++i) {
            key += 2 + rng() % 5;
            e.emplace_back(key, rng() % 100'000);
        }
        run(key + 1, 7, 500, e);
        cases.push_back({"so many stretches the arrays take them", e, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryKeyLayer arrays;
        PrimaryKeyLayer stretched = PrimaryKeyLayer::stretching(c.entries.size());
        for (const auto& [key, owner] : c.entries) {
            arrays.append_eight_byte_key(key, owner);
            stretched.append_eight_byte_key(key, owner);
        }
        // The same entries appended a whole stretch at a time.
        PrimaryKeyLayer bulk = PrimaryKeyLayer::stretching(c.entries.size());
        for (std::size_t i = 0; i < c.entries.size();) {
            std::size_t count = 1;
            while (i + count < c.entries.size() && c.entries[i].second != kRemovedKeyOwner &&
                   c.entries[i + count].second != kRemovedKeyOwner &&
                   c.entries[i + count].first == c.entries[i].first + count &&
                   c.entries[i + count].second == c.entries[i].second + count) {
                ++count;
            }
            bulk.append_eight_byte_stretch(c.entries[i].first, c.entries[i].second, count);
            i += count;
        }
        EXPECT_EQ(stretched.holds_stretches(), c.stays_stretched);
        EXPECT_EQ(bulk.holds_stretches(), c.stays_stretched);
        std::vector<KeyBytes> probes = {eight_byte_key(0), eight_byte_key(kLargest), KeyBytes{}, KeyBytes(9, 0)};
        for (const auto& [key, owner] : c.entries) {
            for (const uint64_t near : {key - 1, key, key + 1}) probes.push_back(eight_byte_key(near));
        }
        expect_same_layer(stretched, arrays, probes);
        expect_same_layer(bulk, arrays, probes);
        // The keys each visit gives, in order, are the entries.
        Entries visited;
        stretched.visit_eight_byte_stretches(
            [&](uint64_t key, uint64_t owner, uint64_t count) { run(key, owner, count, visited); });
        EXPECT_EQ(visited, c.entries);

        // Newer layers over it, and it over an older one: replacements,
        // removals, keys in its gaps, below and above it.
        PrimaryKeyLayer newer;
        std::set<uint64_t> newer_keys = {0, 5, kLargest - 1};
        for (std::size_t i = 0; i < c.entries.size(); i += 1 + rng() % 40) {
            newer_keys.insert(c.entries[i].first);
            newer_keys.insert(c.entries[i].first + 1);
        }
        for (const uint64_t key : newer_keys) {
            newer.append_eight_byte_key(key, rng() % 3 == 0 ? kRemovedKeyOwner : 200'000 + key % 1000);
        }
        PrimaryKeyLayer in_step_newer = PrimaryKeyLayer::stretching(100);
        in_step_newer.append_eight_byte_stretch(3, 1'000'000, 100);
        PrimaryKeyLayer in_step_arrays;
        for (uint64_t i = 0; i < 100; ++i) in_step_arrays.append_eight_byte_key(3 + i, 1'000'000 + i);
        for (const bool drop_removed : {false, true}) {
            SCOPED_TRACE(drop_removed);
            for (const auto& [other, other_arrays] : {std::pair(&newer, &newer), std::pair(&in_step_newer, &in_step_arrays)}) {
                expect_same_layer(PrimaryKeyLayer::merged(stretched, *other, drop_removed),
                                  PrimaryKeyLayer::merged(arrays, *other_arrays, drop_removed), probes);
                expect_same_layer(PrimaryKeyLayer::merged(*other, stretched, drop_removed),
                                  PrimaryKeyLayer::merged(*other_arrays, arrays, drop_removed), probes);
            }
            expect_same_layer(PrimaryKeyLayer::merged(PrimaryKeyLayer(), stretched, drop_removed),
                              PrimaryKeyLayer::merged(PrimaryKeyLayer(), arrays, drop_removed), probes);
        }
        if (c.entries.empty()) continue;
        // One owner changed in place, and a key of another length taken.
        PrimaryKeyLayer changed = stretched;
        PrimaryKeyLayer changed_arrays = arrays;
        const std::size_t middle = c.entries.size() / 2;
        changed.set_owner(middle, 4242);
        changed_arrays.set_owner(middle, 4242);
        expect_same_layer(changed, changed_arrays, probes);
        KeyBytes longer = eight_byte_key(c.entries.back().first);
        longer.push_back(1);
        changed.append(longer, 77);
        changed_arrays.append(longer, 77);
        probes.push_back(longer);
        expect_same_layer(changed, changed_arrays, probes);
        // An index over it answers as one over the arrays.
        const PrimaryKeyIndex index = PrimaryKeyIndex::from_sorted(stretched);
        const PrimaryKeyIndex arrays_index = PrimaryKeyIndex::from_sorted(arrays);
        for (const KeyBytes& probe : probes) ASSERT_EQ(index.lookup(probe), arrays_index.lookup(probe));
        EXPECT_EQ(index.entries(), arrays_index.entries());
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
