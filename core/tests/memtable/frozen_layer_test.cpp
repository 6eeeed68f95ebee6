// The flat frozen layer against brute force: its look-ups (whole, and
// galloping from a position) over ids dense, sparse, repeated and
// clustered, and merges of several layers (frozen out of trees or laid flat
// from versions in arrival order) against the stable sort of their
// concatenation.

#include "core/src/memtable/frozen_layer.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::tag_of;
using test::version;

// (row id, epoch, tag) of every version in the layer's order.
std::vector<std::tuple<uint64_t, uint64_t, int64_t>> contents(const FrozenLayer& layer) {
    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> out;
    for (std::size_t i = 0; i < layer.size(); ++i) {
        EXPECT_EQ(layer.key(i), layer.version(i).key());
        out.emplace_back(layer.key(i).row_id, layer.key(i).epoch, tag_of(layer.version(i)));
    }
    return out;
}

std::vector<std::tuple<uint64_t, uint64_t, int64_t>> stable_sorted(std::vector<RowVersion> versions) {
    std::stable_sort(versions.begin(), versions.end(),
                     [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> out;
    for (const RowVersion& v : versions) out.emplace_back(v.row_id(), v.epoch(), tag_of(v));
    return out;
}

// Row ids drawn in the shape of a case.
uint64_t draw_id(int shape, std::mt19937_64& rng, int i) {
    switch (shape) {
        case 0: return 1000 + static_cast<uint64_t>(i);             // dense, one version each
        case 1: return rng() % 40;                                   // few ids, many versions
        case 2: return rng() % 1'000'000'007;                        // sparse
        case 3: return rng() % 2 == 0 ? rng() % 50 : 1'000'000 + rng() % 50;  // two far clusters
        default: return i == 0 ? 0 : UINT64_MAX - static_cast<uint64_t>(rng() % 100);  // the extremes
    }
}

TEST(FrozenLayer, LookUpsMatchBruteForceForEveryShapeOfIds) {
    for (int shape = 0; shape < 5; ++shape) {
        SCOPED_TRACE(shape);
        std::mt19937_64 rng(static_cast<uint64_t>(shape) + 11);
        for (int count : {0, 1, 2, 37, 3000}) {
            BeTree tree;
            std::vector<RowVersion> inserted;
            for (int i = 0; i < count; ++i) {
                auto v = version(draw_id(shape, rng, i), rng() % 5, i);
                inserted.push_back(v);
                be_tree_insert(tree, std::move(v));
            }
            const FrozenLayer layer = FrozenLayer::of_tree(std::move(tree));
            const auto want = stable_sorted(inserted);
            ASSERT_EQ(contents(layer), want) << "count " << count;
            std::vector<uint64_t> probes = {0, 1, UINT64_MAX, UINT64_MAX - 1};
            for (const auto& [id, epoch, tag] : want) {
                probes.push_back(id);
                if (id > 0) probes.push_back(id - 1);
                if (id < UINT64_MAX) probes.push_back(id + 1);
            }
            for (int i = 0; i < 200; ++i) probes.push_back(rng());
            for (uint64_t id : probes) {
                const auto first = static_cast<std::size_t>(
                    std::partition_point(want.begin(), want.end(), [&](const auto& t) { return std::get<0>(t) < id; }) -
                    want.begin());
                std::size_t last = first;
                while (last < want.size() && std::get<0>(want[last]) == id) ++last;
                ASSERT_EQ(layer.lower_bound(id), first) << "id " << id << " count " << count;
                // From any start at or before the answer the gallop finds it;
                // from past it, the start itself.
                for (std::size_t from : {std::size_t{0}, first / 2, first, first + 1, layer.size(), layer.size() + 3}) {
                    const std::size_t expected = from <= first ? first : std::min(from, layer.size());
                    ASSERT_EQ(layer.lower_bound_from(from, id), expected) << "id " << id << " from " << from;
                }
                const auto [got_first, got_last] = layer.row_versions(id);
                ASSERT_EQ(got_last - got_first, last - first) << "id " << id;
                if (last > first) {
                    EXPECT_EQ(got_first, first);
                }
            }
        }
    }
}

TEST(FrozenLayer, MergedLayersEqualTheStableSortOfTheirVersionsOldestFirst) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int parts = 1 + round % 8;
        std::vector<FrozenLayer> layers;
        std::vector<RowVersion> all;
        int64_t tag = 0;
        for (int p = 0; p < parts; ++p) {
            // Parts laid flat from their arrival order and parts frozen
            // out of a tree keep equal keys alike.
            const bool flat = (round + p) % 2 == 0;
            BeTree tree;
            std::vector<RowVersion> arrived;
            // Some rounds give each part its own span of ids, as rows loaded
            // in order do; others overlap them with equal keys across parts.
            const bool disjoint = round % 3 == 0;
            const int count = static_cast<int>(rng() % 300);
            for (int i = 0; i < count; ++i) {
                const uint64_t id = disjoint ? static_cast<uint64_t>(p) * 1000 + rng() % 1000 : rng() % 200;
                auto v = version(id, rng() % 3, ++tag);
                all.push_back(v);
                if (flat) {
                    arrived.push_back(std::move(v));
                } else {
                    be_tree_insert(tree, std::move(v));
                }
            }
            layers.push_back(flat ? FrozenLayer::of_versions(std::move(arrived)) : FrozenLayer::of_tree(std::move(tree)));
        }
        std::vector<const FrozenLayer*> pointers;
        for (const FrozenLayer& layer : layers) pointers.push_back(&layer);
        const FrozenLayer merged = FrozenLayer::merged(pointers);
        EXPECT_EQ(contents(merged), stable_sorted(all));
        // A merge of merges keeps the same order, and the parts' versions
        // stay valid after the parts are gone.
        const FrozenLayer* halves[] = {&merged};
        FrozenLayer again = FrozenLayer::merged(halves);
        layers.clear();
        EXPECT_EQ(contents(again), stable_sorted(all));
    }
}

}  // namespace
}  // namespace rerazuder::core
