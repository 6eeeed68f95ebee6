// The primary-key index's searches of large frozen layers against a plain
// map: random inserts, removals and freezes over 8-byte keys (an integer
// key's form), copies taken along the way keeping their answers, and layers
// that mix in keys of another length.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/primary_key_index.h"

namespace rerazuder::core::testing {
namespace {

KeyBytes int_key(int64_t k) { return value_key_bytes(Value::int64(k)); }

using Model = std::map<KeyBytes, uint64_t>;

void expect_same(const PrimaryKeyIndex& index, const Model& model, const std::vector<KeyBytes>& probes) {
    for (const KeyBytes& key : probes) {
        const auto it = model.find(key);
        const std::optional<uint64_t> expected = it == model.end() ? std::nullopt : std::optional(it->second);
        ASSERT_EQ(index.lookup(key), expected);
    }
}

TEST(PrimaryKeyIndexFlatLayers, LargeLayersAnswerAsOneMapThroughWritesRemovalsAndFreezes) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        PrimaryKeyIndex index;
        Model model;
        std::vector<KeyBytes> probes;
        for (int64_t k = -1200; k < 1200; k += 3) probes.push_back(int_key(k));
        // Odd seeds also write keys of other lengths, which the layers
        // then keep whole.
        if (seed % 2 == 1) {
            probes.push_back({1, 2, 3});
            probes.push_back({});
        }
        std::vector<std::pair<PrimaryKeyIndex, Model>> copies;
        uint64_t next_row = 1;
        for (int step = 0; step < 6000; ++step) {
            const uint64_t op = rng() % 10;
            const KeyBytes key = probes[rng() % probes.size()];
            if (op < 6) {
                index.insert(key, next_row);
                model[key] = next_row++;
            } else if (op < 8) {
                index.remove(key);
                model.erase(key);
            }
            if (rng() % 90 == 0) index.freeze();
            if (rng() % 1500 == 0) copies.emplace_back(index, model);
        }
        index.freeze();
        expect_same(index, model, probes);
        for (const auto& [copy, answers] : copies) expect_same(copy, answers, probes);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
