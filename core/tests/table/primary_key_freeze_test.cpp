// The layered primary-key index under freezes: whatever mix of inserts,
// removals and freezes it goes through, every lookup and the full entry list
// answer as one plain map would; a copy taken before later writes keeps its
// answers; and the frozen list stays short.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/table/primary_key_index.h"

namespace rerazuder::core::testing {
namespace {

KeyBytes key_of(uint64_t k) { return {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)}; }

void expect_same(const PrimaryKeyIndex& index, const std::map<uint64_t, uint64_t>& model, uint64_t key_space) {
    for (uint64_t k = 0; k < key_space; ++k) {
        const auto it = model.find(k);
        const std::optional<uint64_t> expected = it == model.end() ? std::nullopt : std::optional(it->second);
        ASSERT_EQ(index.lookup(key_of(k)), expected) << "key " << k;
    }
    std::map<KeyBytes, uint64_t> expected_entries;
    for (const auto& [k, row] : model) expected_entries.emplace(key_of(k), row);
    ASSERT_EQ(index.entries(), expected_entries);
}

TEST(PrimaryKeyIndexFreeze, AnswersAsOneMapThroughRandomWritesAndFreezes) {
    constexpr uint64_t kKeys = 300;
    std::mt19937_64 rng(11);
    PrimaryKeyIndex index;
    std::map<uint64_t, uint64_t> model;
    // Copies taken along the way, each with the answers it must keep.
    std::vector<std::pair<PrimaryKeyIndex, std::map<uint64_t, uint64_t>>> copies;
    uint64_t next_row = 1;
    for (int step = 0; step < 4000; ++step) {
        const uint64_t k = rng() % kKeys;
        switch (rng() % 8) {
            case 0:
            case 1:
                index.remove(key_of(k));
                model.erase(k);
                break;
            case 2:
                index.freeze();
                if (copies.size() < 12 && rng() % 4 == 0) copies.emplace_back(index, model);
                break;
            default:
                index.insert(key_of(k), next_row);
                model.insert_or_assign(k, next_row++);
        }
        if (step % 97 == 0) ASSERT_NO_FATAL_FAILURE(expect_same(index, model, kKeys));
        // At most one layer per halving of the keys and removals held.
        ASSERT_LE(index.frozen_layer_count(), 16u);
    }
    index.freeze();
    EXPECT_FALSE(index.has_unfrozen_writes());
    ASSERT_NO_FATAL_FAILURE(expect_same(index, model, kKeys));
    ASSERT_FALSE(copies.empty());
    for (const auto& [copy, kept] : copies) ASSERT_NO_FATAL_FAILURE(expect_same(copy, kept, kKeys));
}

TEST(PrimaryKeyIndexFreeze, RemovalInANewerLayerMasksTheOlderOwner) {
    PrimaryKeyIndex index;
    index.insert(key_of(1), 10);
    index.insert(key_of(2), 20);
    index.insert(key_of(3), 30);
    index.insert(key_of(4), 40);
    index.freeze();
    // A small layer stays apart from the larger one beneath it.
    index.remove(key_of(1));
    index.freeze();
    ASSERT_EQ(index.frozen_layer_count(), 2u);
    EXPECT_EQ(index.lookup(key_of(1)), std::nullopt);
    EXPECT_EQ(index.lookup(key_of(2)), 20u);
    // Re-inserted above the removal, the key has its new owner.
    index.insert(key_of(1), 11);
    index.remove(key_of(2));
    index.freeze();
    EXPECT_EQ(index.lookup(key_of(1)), 11u);
    EXPECT_EQ(index.lookup(key_of(2)), std::nullopt);
    EXPECT_EQ(index.lookup(key_of(3)), 30u);
    EXPECT_EQ(index.entries(),
              (std::map<KeyBytes, uint64_t>{{key_of(1), 11}, {key_of(3), 30}, {key_of(4), 40}}));
    // Freezing an empty active layer adds nothing.
    const auto before = index.frozen_layers();
    index.freeze();
    EXPECT_EQ(index.frozen_layers(), before);
}

}  // namespace
}  // namespace rerazuder::core::testing
