// The memtable's key order against a std::map model: random inserts (after
// a run of keys in ascending order, or not), updates that move a row to
// another key, deletion markers, cells that are absent or not Int64, freezes
// (merges at the frozen-list limit among them) and a drain, with the active
// tree's own order kept over the key column from the start, from midway,
// over another column or not at all, then key ranges compared with every
// version the model holds.

#include "core/src/memtable/key_order.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/memtable/memtable.h"
#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

constexpr uint16_t kKeyColumn = 2;

// Every (key, row id) any version ever held, whatever its visibility.
using KeyModel = std::map<int64_t, std::set<uint64_t>>;

std::vector<uint64_t> model_range(const KeyModel& model, int64_t lo, int64_t hi) {
    std::set<uint64_t> ids;
    for (auto it = model.lower_bound(lo); it != model.end() && it->first <= hi; ++it) ids.insert(it->second.begin(), it->second.end());
    return {ids.begin(), ids.end()};
}

RowVersion keyed_version(uint64_t row_id, uint64_t epoch, std::optional<Value> key, bool deleted = false) {
    RowVersion v = test::version(row_id, epoch, static_cast<int64_t>(epoch), std::nullopt, deleted);
    if (key) v.row.columns.insert_or_assign(kKeyColumn, std::move(*key));
    return v;
}

TEST(MemtableKeyOrderTest, RangesNameEveryRowWithAVersionInRangeAcrossFreezesAndMerges) {
    enum class ActiveOrder { FromStart, FromMidway, OtherColumn, None };
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const auto active_order = static_cast<ActiveOrder>((seed / 2) % 4);
        Memtable memtable = memtable_keyed_by(active_order == ActiveOrder::FromStart     ? std::optional<uint16_t>(kKeyColumn)
                                              : active_order == ActiveOrder::OtherColumn ? std::optional<uint16_t>(1)
                                                                                         : std::nullopt);
        KeyModel model;
        std::map<uint64_t, int64_t> key_of;
        uint64_t epoch = 0;
        // Even seeds read ranges early, so that later freezes build and merge
        // orders eagerly; odd seeds build them all at the end.
        const bool read_early = seed % 2 == 0;
        // Fresh rows with ascending keys first, as an ordered key inserts.
        const int ascending_steps = (seed / 8) % 2 == 1 ? 120 : 0;
        for (int step = 0; step < 600; ++step) {
            ++epoch;
            const uint64_t op = rng() % 10;
            if (active_order == ActiveOrder::FromMidway && step == 300) {
                memtable.active_keys.keep_over(kKeyColumn, memtable.active);
            }
            if (step == 450) {
                const uint64_t before = memtable_len(memtable);
                const std::optional<uint16_t> column = memtable.active_keys.column();
                EXPECT_EQ(memtable_drain(memtable).size(), before);
                EXPECT_EQ(memtable.active_keys.column(), column);
                model.clear();
                key_of.clear();
            }
            if (step < ascending_steps) {
                const uint64_t id = 300 + static_cast<uint64_t>(step);
                const int64_t key = step - 20;
                memtable_put(memtable, keyed_version(id, epoch, Value::int64(key)));
                model[key].insert(id);
                key_of[id] = key;
            } else if (op < 4 || key_of.empty()) {
                const uint64_t id = 1 + rng() % 200;
                const auto key = static_cast<int64_t>(rng() % 120) - 20;
                memtable_put(memtable, keyed_version(id, epoch, Value::int64(key)));
                model[key].insert(id);
                key_of[id] = key;
            } else if (op < 7) {  // the row moves to another key
                auto it = key_of.begin();
                std::advance(it, static_cast<long>(rng() % key_of.size()));
                const auto key = static_cast<int64_t>(rng() % 120) - 20;
                memtable_put(memtable, keyed_version(it->first, epoch, Value::int64(key)));
                model[key].insert(it->first);
                it->second = key;
            } else if (op < 8) {  // a deletion marker carries the last key
                auto it = key_of.begin();
                std::advance(it, static_cast<long>(rng() % key_of.size()));
                memtable_put_tombstone(memtable, it->first, epoch);
            } else {  // no key, a null key or a key of another type: no range holds it
                const uint64_t id = 1000 + rng() % 50;
                const uint64_t shape = rng() % 3;
                memtable_put(memtable, keyed_version(id, epoch,
                                                     shape == 0   ? std::nullopt
                                                     : shape == 1 ? std::optional<Value>(Value::null())
                                                                  : std::optional<Value>(Value::float64(3.0))));
            }
            if (rng() % 7 == 0) memtable_freeze(memtable);
            if (read_early && step == 50) (void)memtable_row_ids_in_key_range(memtable, kKeyColumn, 0, 10);
            if (rng() % 25 == 0) {
                const auto lo = static_cast<int64_t>(rng() % 140) - 30;
                const int64_t hi = lo + static_cast<int64_t>(rng() % 60) - 5;
                EXPECT_EQ(memtable_row_ids_in_key_range(memtable, kKeyColumn, lo, hi), model_range(model, lo, hi))
                    << "step " << step << " [" << lo << ", " << hi << "]";
            }
        }
        ASSERT_GE(memtable.frozen->size(), 1u);
        for (int trial = 0; trial < 40; ++trial) {
            const auto lo = static_cast<int64_t>(rng() % 140) - 30;
            const int64_t hi = trial == 0 ? INT64_MAX : lo + static_cast<int64_t>(rng() % 60) - 5;
            EXPECT_EQ(memtable_row_ids_in_key_range(memtable, kKeyColumn, lo, hi), model_range(model, lo, hi))
                << "[" << lo << ", " << hi << "]";
        }
        // An order kept for one column is not taken for another.
        EXPECT_TRUE(memtable_row_ids_in_key_range(memtable, 1, -1000, 0).empty());
        EXPECT_EQ(memtable_row_ids_in_key_range(memtable, kKeyColumn, INT64_MIN, INT64_MAX),
                  model_range(model, INT64_MIN, INT64_MAX));
    }
}

TEST(MemtableKeyOrderTest, MergedOrdersEqualTheOrderOfTheMergedVersions) {
    BeTree a, b;
    be_tree_insert(a, keyed_version(5, 1, Value::int64(7)));
    be_tree_insert(a, keyed_version(6, 1, Value::int64(7)));
    be_tree_insert(b, keyed_version(5, 2, Value::int64(7)));  // the same pair again
    be_tree_insert(b, keyed_version(2, 2, Value::int64(-3)));
    be_tree_insert(b, keyed_version(9, 2, std::nullopt));
    const TreeKeyOrder left = TreeKeyOrder::of_layer(FrozenLayer::of_tree(std::move(a)), kKeyColumn);
    const TreeKeyOrder right = TreeKeyOrder::of_layer(FrozenLayer::of_tree(std::move(b)), kKeyColumn);
    const TreeKeyOrder* parts[] = {&left, &right};
    const TreeKeyOrder merged = TreeKeyOrder::merged(parts, kKeyColumn);
    EXPECT_EQ(merged.size(), 3u);
    std::vector<uint64_t> ids;
    merged.row_ids_in(-3, 7, ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{2, 5, 6}));
    ids.clear();
    merged.row_ids_in(8, 7, ids);
    EXPECT_TRUE(ids.empty());
}

// A range's first key is looked for from where it would sit if the keys
// were dense: keys where that guess is exact, far off on either side, the
// distances overflow a signed subtraction, or a key is held by several rows,
// each against every pair in the range by brute force.
TEST(MemtableKeyOrderTest, RangesFindTheirFirstKeyHoweverTheKeysAreSpread) {
    struct Shape {
        const char* name;
        std::vector<int64_t> keys;
    };
    std::vector<Shape> shapes{{"dense", {}}, {"a gap", {}}, {"powers of two", {}}, {"extremes", {}},
                              {"repeated", {}}, {"scattered", {}}};
    for (int64_t k = 1; k <= 400; ++k) shapes[0].keys.push_back(k);
    for (int64_t k = 1; k <= 400; ++k) shapes[1].keys.push_back(k <= 390 ? k : k + 1'000'000);
    for (int64_t k = 0; k < 63; ++k) shapes[2].keys.push_back(int64_t{1} << k);
    shapes[3].keys = {INT64_MIN, INT64_MIN + 1, -5, 0, 7, INT64_MAX - 1, INT64_MAX};
    for (int64_t k = 0; k < 100; ++k) shapes[4].keys.insert(shapes[4].keys.end(), {2 * k, 2 * k, 2 * k});
    std::mt19937_64 rng(38);
    for (int i = 0; i < 300; ++i) shapes[5].keys.push_back(static_cast<int64_t>(rng()));
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        BeTree tree;
        std::vector<std::pair<int64_t, uint64_t>> pairs;
        for (std::size_t i = 0; i < shape.keys.size(); ++i) {
            be_tree_insert(tree, keyed_version(i + 1, 1, Value::int64(shape.keys[i])));
            pairs.emplace_back(shape.keys[i], i + 1);
        }
        std::sort(pairs.begin(), pairs.end());
        const TreeKeyOrder order = TreeKeyOrder::of_layer(FrozenLayer::of_tree(std::move(tree)), kKeyColumn);
        ASSERT_EQ(order.size(), pairs.size());
        std::vector<int64_t> bounds{INT64_MIN, INT64_MAX};
        for (int64_t key : shape.keys) {
            bounds.push_back(key);
            if (key > INT64_MIN) bounds.push_back(key - 1);
            if (key < INT64_MAX) bounds.push_back(key + 1);
        }
        for (int64_t lo : bounds) {
            for (int64_t hi : {lo, lo < INT64_MAX - 3 ? lo + 3 : INT64_MAX, INT64_MAX}) {
                std::vector<uint64_t> expected;
                for (const auto& [key, id] : pairs) {
                    if (lo <= key && key <= hi) expected.push_back(id);
                }
                std::vector<uint64_t> got;
                order.row_ids_in(lo, hi, got);
                ASSERT_EQ(got, expected) << "[" << lo << ", " << hi << "]";
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
