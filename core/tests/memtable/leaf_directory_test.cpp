#include "core/src/memtable/leaf_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/visibility.h"
#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::hlc;
using test::tag_of;
using test::version;

// The version the tree's own order makes newest visible: every version of
// the id offered in stored order, as the walk offers them.
const RowVersion* expected_version(const BeTree& tree, uint64_t row_id, const SnapshotStamp& at) {
    const RowVersion* best = nullptr;
    tree_for_each_version(tree.root, [&](const RowVersion& v) {
        if (v.row_id() == row_id) keep_newest_visible(at, best, v);
    });
    return best;
}

// Reads until the kept directory is built; none when it never is.
const LeafDirectory* built_directory(const BeTree& tree) {
    for (int i = 0; i < 100'000; ++i) {
        if (const LeafDirectory* directory = tree.leaf_directory.for_read(tree.root, tree.message_count)) {
            return directory;
        }
    }
    return nullptr;
}

struct TreeCase {
    const char* name;
    // Appended in row-id order: versions per row, and whether they share
    // one commit timestamp (equally new: the last offered wins).
    uint64_t rows;
    uint64_t versions_per_row;
    bool equal_timestamps;
};

TEST(LeafDirectory, AnswersEveryReadAsTheWalkOfAnOrderedTree) {
    const TreeCase cases[] = {
        {"one version a row", 20'000, 1, false},
        // A row's versions span leaves: pivots of one id at later epochs.
        {"many epochs a row", 3'000, 40, false},
        {"equal timestamps a row", 2'000, 5, true},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        BeTree tree;
        int64_t tag = 0;
        for (uint64_t row = 1; row <= c.rows; ++row) {
            for (uint64_t e = 1; e <= c.versions_per_row; ++e) {
                const uint64_t epoch = e * 2;
                const types::HlcTimestamp ts = c.equal_timestamps ? hlc(70) : hlc(epoch * 10, static_cast<uint32_t>(e));
                be_tree_insert(tree, version(row, epoch, ++tag, ts));
            }
        }
        const LeafDirectory* directory = built_directory(tree);
        ASSERT_NE(directory, nullptr);
        EXPECT_GT(directory->leaf_count(), 1u);
        std::mt19937_64 rng(3);
        const uint64_t last_epoch = c.versions_per_row * 2;
        for (int probe = 0; probe < 4000; ++probe) {
            // Ids past both ends, and read points before, among and after
            // the epochs.
            const uint64_t row_id = rng() % (c.rows + 3);
            const uint64_t epoch = rng() % (last_epoch + 3);
            const SnapshotStamp at{hlc(epoch * 10, 3), epoch};
            const RowVersion* from_directory = nullptr;
            directory->visit(row_id, at, from_directory);
            const RowVersion* from_tree = nullptr;
            tree_visit_key_versions(tree, row_id, at, from_tree);
            const RowVersion* expected = expected_version(tree, row_id, at);
            ASSERT_EQ(from_directory, expected) << row_id << " at " << epoch;
            ASSERT_EQ(from_tree, expected) << row_id << " at " << epoch;
        }
    }
}

TEST(LeafDirectory, IsDroppedByAnInsertAndRefusedWhileBuffersHoldVersions) {
    BeTree tree;
    for (uint64_t row = 1; row <= 10'000; ++row) be_tree_insert(tree, version(row, 1, static_cast<int64_t>(row)));
    ASSERT_NE(built_directory(tree), nullptr);
    // A newer version of an old row goes through the buffers: the directory
    // built before it would miss it, and none is built while it is buffered.
    be_tree_insert(tree, version(5, 2, -5));
    ASSERT_FALSE(tree.root.buffer.empty());
    EXPECT_FALSE(LeafDirectory::of_root(tree.root).has_value());
    EXPECT_EQ(built_directory(tree), nullptr);
    const RowVersion* best = nullptr;
    tree_visit_key_versions(tree, 5, SnapshotStamp{hlc(0), 2}, best);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(tag_of(*best), -5);
    // A copy of a tree keeps no directory of the tree it came from.
    BeTree ordered;
    for (uint64_t row = 1; row <= 10'000; ++row) be_tree_insert(ordered, version(row, 1));
    ASSERT_NE(built_directory(ordered), nullptr);
    const BeTree copy = ordered;
    const RowVersion* copied = nullptr;
    tree_visit_key_versions(copy, 77, SnapshotStamp{hlc(0), 1}, copied);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->row_id(), 77u);
    EXPECT_NE(copied, expected_version(ordered, 77, SnapshotStamp{hlc(0), 1}));
}

}  // namespace
}  // namespace rerazuder::core
