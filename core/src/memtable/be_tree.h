#pragma once

// The memtable's write-optimised B-epsilon tree. Internal nodes buffer
// incoming versions and push them down in batches of 17; leaves keep their
// versions sorted by (row_id, committed_epoch), equal keys in arrival order.
// Nothing in a tree is ever changed or removed: deletions are new versions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/memtable/leaf_directory.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

inline constexpr std::size_t kLeafSplitThreshold = 32;   // a leaf above this is split
inline constexpr std::size_t kBufferFlushThreshold = 16; // a buffer above this is flushed
inline constexpr std::size_t kFanOutLimit = 8;           // a node above this many children splits

// A leaf when it has no children. An internal node has one child more than
// pivots; child i holds the keys K with pivots[i-1] <= K < pivots[i].
struct TreeNode {
    std::vector<RowVersion> entries;  // leaf: sorted, equal keys in arrival order
    std::vector<VersionKey> pivots;   // internal
    std::vector<TreeNode> children;   // internal
    std::vector<RowVersion> buffer;   // internal: arrival order, oldest first

    bool is_leaf() const { return children.empty(); }
};

struct BeTree {
    TreeNode root;
    // Versions inserted since the tree was created, every version counted.
    uint64_t message_count = 0;
    // The largest key inserted (meaningless while message_count is 0). A
    // version above it has no equal anywhere in the tree, so it may go
    // straight to the rightmost leaf: a commit's fresh rows arrive so.
    VersionKey max_key;
    // For point reads of a large tree that stopped changing; every insert
    // drops it.
    KeptLeafDirectory leaf_directory;
};

struct TreeSplit {
    TreeNode right;
    VersionKey separator;
};

// The child of an internal node a key routes to: the number of pivots <= key.
std::size_t route_child(const std::vector<VersionKey>& pivots, const VersionKey& key);

// Insert at the root; the only place where the tree grows in height. A key
// above every key in the tree is appended to the rightmost leaf instead of
// passing through the buffers, and a leaf or node it overfills gives only
// its newest entry or child to the new sibling, so keys arriving in order
// leave full leaves behind.
void be_tree_insert(BeTree& tree, RowVersion&& version);

// The newest version of `row_id` with committed_epoch <= epoch, where it
// lies in the tree (valid until the tree changes); of equal epochs the most
// recently inserted.
const RowVersion* tree_find_at_epoch(const BeTree& tree, uint64_t row_id, uint64_t epoch);

// A copy of what tree_find_at_epoch finds.
std::optional<RowVersion> tree_get_at_epoch(const BeTree& tree, uint64_t row_id, uint64_t epoch);

// Offers every version of `row_id` among a leaf's `count` sorted entries to
// a newest-visible keeper, in their order.
void leaf_visit_key_versions(const RowVersion* entries, std::size_t count, uint64_t row_id, const SnapshotStamp& at,
                             const RowVersion*& best);

// Offers every version of `row_id` in the tree to a newest-visible keeper,
// children before their parent's buffer, so older before newer.
void tree_visit_key_versions(const BeTree& tree, uint64_t row_id, const SnapshotStamp& at,
                             const RowVersion*& best);

// Every version in stored order: a leaf's entries in order, an internal
// node's children (in order) before its own buffer (oldest first). This keeps
// the arrival order of equal keys, which is what a rebuild must preserve.
// `Node` is TreeNode or const TreeNode.
template <class Node, class F>
void tree_for_each_version(Node& node, F&& visit) {
    if (node.is_leaf()) {
        for (auto& v : node.entries) visit(v);
        return;
    }
    for (auto& child : node.children) tree_for_each_version(child, visit);
    for (auto& v : node.buffer) visit(v);
}

}  // namespace rerazuder::core
