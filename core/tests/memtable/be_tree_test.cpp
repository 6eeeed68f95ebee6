#include "core/src/memtable/be_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/src/memtable/memtable.h"
#include "core/src/memtable/visibility.h"
#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::hlc;
using test::tag_of;
using test::version;

TEST(BeTree, RootLeafSplitsAtThirtyThreeAndBufferFlushesAtSeventeen) {
    BeTree tree;
    // Keys arrive out of order; the split must still cut the sorted sequence.
    for (uint64_t i = 0; i < 33; ++i) be_tree_insert(tree, version((i * 7) % 33, 1));
    ASSERT_FALSE(tree.root.is_leaf());
    ASSERT_EQ(tree.root.pivots.size(), 1u);
    EXPECT_EQ(tree.root.pivots[0], (VersionKey{16, 1}));  // the 17th smallest
    EXPECT_EQ(tree.root.children[0].entries.size(), 16u);
    EXPECT_EQ(tree.root.children[1].entries.size(), 17u);

    // Keys below the largest go through the root's buffer (a key above every
    // other would be appended to the rightmost leaf).
    for (uint64_t i = 33; i < 49; ++i) be_tree_insert(tree, version(i - 33, 2));
    EXPECT_EQ(tree.root.buffer.size(), 16u);
    be_tree_insert(tree, version(16, 2));
    EXPECT_TRUE(tree.root.buffer.empty());
    EXPECT_EQ(tree.message_count, 50u);
    uint64_t seen = 0;
    tree_for_each_version(tree.root, [&](const RowVersion&) { ++seen; });
    EXPECT_EQ(seen, 50u);
}

TEST(BeTree, ManyInsertsKeepRoutingInvariantAndBoundedFanOut) {
    BeTree tree;
    for (uint64_t i = 0; i < 5000; ++i) be_tree_insert(tree, version((i * 7919) % 1013, i % 5));
    // Every version is under the child its key routes to, and no node is over
    // the fan-out limit after an insert.
    auto check = [&](auto&& self, const TreeNode& node, VersionKey lo, std::optional<VersionKey> hi) -> void {
        auto in_range = [&](const RowVersion& v) {
            EXPECT_LE(lo, v.key());
            if (hi) {
                EXPECT_LT(v.key(), *hi);
            }
        };
        if (node.is_leaf()) {
            for (const auto& v : node.entries) in_range(v);
            // Once an insert is done no leaf is over the threshold, nor
            // has room past one entry more: a leaf filled at random keeps
            // little idle room.
            EXPECT_LE(node.entries.size(), kLeafSplitThreshold);
            EXPECT_LE(node.entries.capacity(), kLeafSplitThreshold + 1);
            return;
        }
        EXPECT_LE(node.children.capacity(), kFanOutLimit + 1);
        EXPECT_LE(node.pivots.capacity(), kFanOutLimit);
        EXPECT_LE(node.children.size(), kFanOutLimit);
        EXPECT_EQ(node.children.size(), node.pivots.size() + 1);
        for (const auto& v : node.buffer) in_range(v);
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            self(self, node.children[i], i == 0 ? lo : node.pivots[i - 1],
                 i < node.pivots.size() ? std::optional(node.pivots[i]) : hi);
        }
    };
    check(check, tree.root, VersionKey{0, 0}, std::nullopt);
    // Leaves filled at random are mostly full: their room in all is within a
    // quarter of their entries more (growth by doubling left nearly half).
    std::size_t entries = 0;
    std::size_t room = 0;
    auto leaves = [&](auto&& self, const TreeNode& node) -> void {
        if (node.is_leaf()) {
            entries += node.entries.size();
            room += node.entries.capacity();
            return;
        }
        for (const TreeNode& child : node.children) self(self, child);
    };
    leaves(leaves, tree.root);
    EXPECT_LE(room * 4, entries * 5);
}

// Keys arriving in order fill every leaf but the last and every node but
// those on the rightmost spine, and keep the routing invariant.
TEST(BeTree, AscendingInsertsLeaveFullLeaves) {
    BeTree tree;
    const uint64_t count = 10'000;
    for (uint64_t i = 0; i < count; ++i) be_tree_insert(tree, version(i, 1 + i / 700));
    std::vector<std::size_t> leaf_sizes;
    uint64_t next = 0;
    // `leftmost`: the first node of its level, once the root, grew one
    // child at a time.
    auto walk = [&](auto&& self, const TreeNode& node, bool rightmost, bool leftmost) -> void {
        if (node.is_leaf()) {
            leaf_sizes.push_back(node.entries.size());
            for (const RowVersion& v : node.entries) EXPECT_EQ(v.row_id(), next++);
            return;
        }
        EXPECT_TRUE(node.buffer.empty());
        EXPECT_EQ(node.children.size(), node.pivots.size() + 1);
        if (!rightmost) {
            EXPECT_EQ(node.children.size(), kFanOutLimit);
        }
        // A full node keeps room for the one child that split it, not twice
        // its children.
        if (!rightmost && !leftmost) {
            EXPECT_LE(node.children.capacity(), kFanOutLimit + 1);
            EXPECT_LE(node.pivots.capacity(), kFanOutLimit);
        }
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(node.pivots[i - 1].row_id, next);
            }
            self(self, node.children[i], rightmost && i + 1 == node.children.size(), leftmost && i == 0);
        }
    };
    walk(walk, tree.root, true, true);
    EXPECT_EQ(next, count);
    ASSERT_FALSE(leaf_sizes.empty());
    for (std::size_t i = 0; i + 1 < leaf_sizes.size(); ++i) EXPECT_EQ(leaf_sizes[i], kLeafSplitThreshold) << i;
    EXPECT_EQ(tree.max_key, (VersionKey{count - 1, 1 + (count - 1) / 700}));
}

TEST(BeTree, EqualKeysAnswerWithTheLaterInsertOnBothLookupPaths) {
    BeTree tree;
    EXPECT_FALSE(tree_get_at_epoch(tree, 1, 10).has_value());
    // Enough traffic that the two equal versions end up in different nodes.
    be_tree_insert(tree, version(5, 3, 1));
    for (uint64_t i = 0; i < 200; ++i) be_tree_insert(tree, version(100 + i, 1));
    be_tree_insert(tree, version(5, 3, 2));

    auto by_epoch = tree_get_at_epoch(tree, 5, 3);
    ASSERT_TRUE(by_epoch);
    EXPECT_EQ(tag_of(*by_epoch), 2);

    const RowVersion* best = nullptr;
    tree_visit_key_versions(tree, 5, SnapshotStamp{hlc(9), 3}, best);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(tag_of(*best), 2);
}

// Versions inserted ascending (a commit's fresh rows) or at random with many
// equal keys, against a plain list: every version is kept, the versions of a
// key come out in arrival order, and a lookup at an epoch answers the newest
// version at or below it, of equal epochs the later insert.
TEST(BeTree, AnswersAsAPlainListOfTheInsertedVersions) {
    struct Pattern {
        const char* name;
        uint64_t (*row_id)(std::mt19937_64&, uint64_t);
        uint64_t (*epoch)(std::mt19937_64&, uint64_t);
    };
    const Pattern patterns[] = {
        {"ascending", [](std::mt19937_64&, uint64_t i) { return i; }, [](std::mt19937_64&, uint64_t i) { return i / 100; }},
        {"random", [](std::mt19937_64& rng, uint64_t) { return rng() % 150; },
         [](std::mt19937_64& rng, uint64_t) { return rng() % 8; }},
        // Runs of ascending keys (appended to the rightmost leaf) among
        // keys below them and equal to earlier ones (through the buffers).
        {"ascending among older",
         [](std::mt19937_64& rng, uint64_t i) { return i % 4 == 3 ? rng() % (i + 1) : i; },
         [](std::mt19937_64& rng, uint64_t i) { return i % 4 == 3 ? rng() % (i / 100 + 1) : i / 100; }},
        // Ids far apart and of every magnitude, up to the largest: a leaf's
        // ids are then nowhere dense between its ends.
        {"wide", [](std::mt19937_64& rng, uint64_t) { return rng() >> (rng() % 64); },
         [](std::mt19937_64& rng, uint64_t) { return rng() % 8; }},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        std::mt19937_64 rng(20261220);
        BeTree tree;
        std::vector<RowVersion> model;
        for (uint64_t i = 0; i < 4'000; ++i) {
            RowVersion v = version(pattern.row_id(rng, i), pattern.epoch(rng, i), static_cast<int64_t>(i));
            model.push_back(v);
            be_tree_insert(tree, std::move(v));
            if (i % 250 != 249) continue;
            // Stored order: sorted by key, equal keys in arrival order.
            std::vector<RowVersion> expected = model;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
            std::map<VersionKey, std::vector<int64_t>> expected_tags, seen_tags;
            for (const RowVersion& e : expected) expected_tags[e.key()].push_back(tag_of(e));
            std::size_t seen = 0;
            tree_for_each_version(tree.root, [&](const RowVersion& e) {
                seen_tags[e.key()].push_back(tag_of(e));
                ++seen;
            });
            ASSERT_EQ(seen, model.size());
            ASSERT_EQ(seen_tags, expected_tags);
            for (int probe = 0; probe < 50; ++probe) {
                // Ids stored, and next to stored ones (mostly absent).
                const uint64_t row_id = model[rng() % model.size()].row_id() + (probe % 5 == 4 ? 1 : 0);
                const uint64_t epoch = rng() % 10;
                const RowVersion* want = nullptr;
                for (const RowVersion& e : model) {
                    if (e.row_id() == row_id && e.epoch() <= epoch && (want == nullptr || want->epoch() <= e.epoch())) {
                        want = &e;
                    }
                }
                const std::optional<RowVersion> got = tree_get_at_epoch(tree, row_id, epoch);
                ASSERT_EQ(got.has_value(), want != nullptr) << row_id << "@" << epoch;
                if (want != nullptr) EXPECT_EQ(tag_of(*got), tag_of(*want)) << row_id << "@" << epoch;
                // The referenced lookup keeps the same version (these carry
                // no timestamp, so the epoch decides).
                const RowVersion* visited = nullptr;
                tree_visit_key_versions(tree, row_id, SnapshotStamp{hlc(1), epoch}, visited);
                ASSERT_EQ(visited != nullptr, want != nullptr) << row_id << "@" << epoch;
                if (want != nullptr) EXPECT_EQ(tag_of(*visited), tag_of(*want)) << row_id << "@" << epoch;
            }
        }
    }
}

TEST(Visibility, ReadPointRules) {
    struct Case {
        const char* name;
        SnapshotStamp at;
        RowVersion v;
        bool visible;
    };
    const Case cases[] = {
        {"epoch equal", {{}, 5}, version(1, 5), true},
        {"epoch one later", {{}, 5}, version(1, 6), false},
        {"no ts on version falls back to epoch", {hlc(1), 5}, version(1, 6), false},
        {"no ts on read point ignores version ts", {{}, 5}, version(1, 5, 0, hlc(99)), true},
        {"ts equal", {hlc(10, 2, 3), 0}, version(1, 9, 0, hlc(10, 2, 3)), true},
        {"tiebreaker later", {hlc(10, 2, 3), 99}, version(1, 1, 0, hlc(10, 2, 4)), false},
        {"tiebreaker earlier", {hlc(10, 2, 3), 0}, version(1, 9, 0, hlc(10, 2, 2)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_visible(c.at, c.v), c.visible) << c.name;
}

TEST(Memtable, FreezeMergesAtEightTreesAndKeepsLength) {
    Memtable m;
    memtable_freeze(m);  // empty active tree: nothing happens
    EXPECT_TRUE(m.frozen->empty());
    for (uint64_t t = 0; t < 7; ++t) {
        for (uint64_t i = 0; i < 10; ++i) memtable_put(m, version(i, t + 1, int64_t(t)));
        memtable_freeze(m);
    }
    EXPECT_EQ(m.frozen->size(), 7u);
    const auto shared = m.frozen;  // a table-state copy still holds the old list
    for (uint64_t i = 0; i < 10; ++i) memtable_put(m, version(i, 7, 70));
    memtable_freeze(m);
    ASSERT_EQ(m.frozen->size(), 1u);
    EXPECT_EQ(shared->size(), 7u);
    EXPECT_EQ(memtable_len(m), 80u);
    EXPECT_EQ(m.frozen->front()->bytes(), m.bytes_total);
    EXPECT_EQ(m.bytes_since_freeze, 0u);
    // The equal-key tie (epoch 7 in the 7th and 8th tree) still goes to the later one.
    auto got = be_tree_get(m, 3, SnapshotStamp{{}, 7});
    ASSERT_TRUE(got);
    EXPECT_EQ(tag_of(*got), 70);
}

// Versions put frozen sit above everything the memtable held, the active
// tree's unfrozen versions included: of equal keys they win on both lookup
// paths, and later writes to the tree win over them in turn.
TEST(Memtable, VersionsPutFrozenAreNewerThanTheActiveTreeAndOlderThanLaterWrites) {
    Memtable m;
    memtable_put(m, version(1, 3, 10));
    memtable_put(m, version(2, 3, 20));
    const uint64_t bytes_before = m.bytes_total;
    memtable_put_frozen(m, {version(2, 3, 21), version(1, 3, 11), version(3, 1, 30)});
    EXPECT_EQ(m.active.message_count, 0u);
    ASSERT_EQ(m.frozen->size(), 2u);
    EXPECT_EQ(m.frozen->back()->bytes(), m.bytes_total - bytes_before);
    EXPECT_EQ(m.frozen->back()->bytes(), 3 * estimated_version_bytes(version(1, 3, 11)));
    EXPECT_EQ(memtable_len(m), 5u);
    memtable_put(m, version(3, 1, 31));
    const struct {
        uint64_t row_id;
        int64_t tag;
    } cases[] = {{1, 11}, {2, 21}, {3, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row_id);
        auto by_epoch = be_tree_get(m, c.row_id, SnapshotStamp{{}, 3});
        ASSERT_TRUE(by_epoch);
        EXPECT_EQ(tag_of(*by_epoch), c.tag);
        const RowVersion* visible = memtable_visible_version(m, c.row_id, SnapshotStamp{hlc(1), 3});
        ASSERT_NE(visible, nullptr);
        EXPECT_EQ(tag_of(*visible), c.tag);
    }
    memtable_put_frozen(m, {});
    EXPECT_EQ(m.active.message_count, 1u) << "nothing to put freezes nothing";
}

TEST(Memtable, DrainSortsStablyAndEmpties) {
    Memtable m;
    memtable_put(m, version(2, 1, 1));
    memtable_put(m, version(1, 4, 2));
    memtable_freeze(m);
    memtable_put(m, version(2, 1, 3));
    memtable_put(m, version(1, 2, 4));
    const auto drained = memtable_drain(m);
    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> got;
    for (const auto& v : drained) got.emplace_back(v.row_id(), v.epoch(), tag_of(v));
    EXPECT_EQ(got, (std::vector<std::tuple<uint64_t, uint64_t, int64_t>>{{1, 2, 4}, {1, 4, 2}, {2, 1, 1}, {2, 1, 3}}));
    EXPECT_EQ(memtable_len(m), 0u);
    EXPECT_EQ(m.bytes_total, 0u);
    EXPECT_TRUE(m.frozen->empty());
}

TEST(Memtable, TombstoneCarriesColumnsOfTheLiveVersionBeforeIt) {
    Memtable m;
    memtable_put(m, version(4, 2, 42));
    memtable_put_tombstone(m, 4, 5);
    memtable_put_tombstone(m, 4, 7);  // the version before is itself deleted
    auto first = be_tree_get(m, 4, SnapshotStamp{{}, 5});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->row.deleted);
    EXPECT_EQ(tag_of(*first), 42);
    auto second = be_tree_get(m, 4, SnapshotStamp{{}, 9});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->row.deleted);
    EXPECT_TRUE(second->row.columns.empty());
    EXPECT_EQ(memtable_len(m), 3u);
}

}  // namespace
}  // namespace rerazuder::core
