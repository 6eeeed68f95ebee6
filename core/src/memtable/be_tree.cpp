#include "core/src/memtable/be_tree.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/src/memtable/interpolated_search.h"
#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

namespace {
std::optional<TreeSplit> tree_flush_split(TreeNode& node);
void leaf_insert(TreeNode& leaf, RowVersion&& version);

bool key_before_entry(const VersionKey& key, const RowVersion& entry) { return key < entry.key(); }

// Room for one more item in a full vector of a node that splits once it
// holds more than `full` - 1: it grows by half, stopping at `full`, so that
// a node filled at random is mostly full (doubling left leaves and nodes a
// third empty, which was most of a version's cost past its own bytes). A node
// already past `full` (a flush overfills it until its split) grows by half.
template <class T>
void make_room(std::vector<T>& items, std::size_t full) {
    const std::size_t n = items.size();
    if (n < items.capacity()) return;
    items.reserve(std::max(n + 1, n < full ? std::min(n + n / 2, full) : n + n / 2));
}

// Each half goes to a vector of its own with room for half its growth to the
// next split (one step of make_room takes it the rest of the way): the whole
// leaf's vector would leave the left half's room idle, and a right half with
// room for a whole leaf would be half empty.
std::optional<TreeSplit> split_leaf(TreeNode& leaf) {
    const std::size_t n = leaf.entries.size();
    if (n <= kLeafSplitThreshold) return std::nullopt;
    std::vector<RowVersion>& all = leaf.entries;
    const std::size_t half = n / 2;
    const std::size_t room = (kLeafSplitThreshold + kLeafSplitThreshold / 2) / 2;
    TreeSplit split;
    split.right.entries.reserve(std::max(n - half, room));
    split.right.entries.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(half)),
                               std::make_move_iterator(all.end()));
    std::vector<RowVersion> left;
    left.reserve(std::max(half, room));
    left.assign(std::make_move_iterator(all.begin()),
                std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(half)));
    all = std::move(left);
    split.separator = split.right.entries.front().key();
    return split;
}

// A buffer is filled and emptied over and over: it keeps the capacity of a
// full one, so that refilling it never reallocates (most of an insert's cost
// was the regrowth of buffers emptied by a swap).
void push_to_buffer(TreeNode& node, RowVersion&& version) {
    if (node.buffer.capacity() == 0) node.buffer.reserve(kBufferFlushThreshold + 1);
    node.buffer.push_back(std::move(version));
}

void flush_buffer(TreeNode& node) {
    // Only the children change below: the buffer is read in place, then
    // emptied with its capacity kept.
    for (RowVersion& version : node.buffer) {
        TreeNode& child = node.children[route_child(node.pivots, version.key())];
        if (child.is_leaf()) {
            leaf_insert(child, std::move(version));
        } else {
            push_to_buffer(child, std::move(version));
        }
    }
    node.buffer.clear();
    // A child that split hands back its right half, which is not visited again
    // in this pass.
    std::size_t i = 0;
    while (i < node.children.size()) {
        auto split = tree_flush_split(node.children[i]);
        if (!split) {
            ++i;
            continue;
        }
        make_room(node.pivots, kFanOutLimit);
        node.pivots.insert(node.pivots.begin() + static_cast<std::ptrdiff_t>(i), split->separator);
        make_room(node.children, kFanOutLimit + 1);
        node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             std::move(split->right));
        i += 2;
    }
}

std::optional<TreeSplit> split_internal(TreeNode& node) {
    if (node.children.size() <= kFanOutLimit) return std::nullopt;
    const std::size_t g = node.pivots.size() / 2;
    TreeSplit split;
    split.separator = node.pivots[g];
    split.right.pivots.assign(node.pivots.begin() + static_cast<std::ptrdiff_t>(g + 1), node.pivots.end());
    split.right.children.assign(std::make_move_iterator(node.children.begin() + static_cast<std::ptrdiff_t>(g + 1)),
                                std::make_move_iterator(node.children.end()));
    node.pivots.resize(g);
    node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(g + 1), node.children.end());
    // The left half grows again from its size, as a leaf does.
    node.pivots.shrink_to_fit();
    node.children.shrink_to_fit();
    return split;
}

// Every line of a vector's items asked for at once.
template <class T>
void prefetch_items(const std::vector<T>& items) {
    const auto* bytes = reinterpret_cast<const char*>(items.data());
    const std::size_t size = items.size() * sizeof(T);
    for (std::size_t at = 0; at < size; at += 64) __builtin_prefetch(bytes + at);
    if (size != 0) __builtin_prefetch(bytes + size - 1);
}

void visit_node_versions(const TreeNode& node, uint64_t row_id, const SnapshotStamp& at, const RowVersion*& best) {
    if (node.is_leaf()) {
        leaf_visit_key_versions(node.entries.data(), node.entries.size(), row_id, at, best);
        return;
    }
    // A node's pivots and its children's own fields are asked for together:
    // the child routed to is then read while its parent's pivots are
    // searched, and a level waits for memory about once, not once per probe
    // and again for the child.
    const auto& pivots = node.pivots;
    prefetch_items(pivots);
    prefetch_items(node.children);
    const std::size_t b = route_child(pivots, VersionKey{row_id, 0});
    // The children past b that the id's later epochs reach: one for each
    // pivot of the id from b on (the pivots ascend), as routing its highest
    // epoch would count them.
    std::size_t c = b;
    while (c < pivots.size() && pivots[c].row_id == row_id) ++c;
    for (std::size_t i = b; i <= c; ++i) visit_node_versions(node.children[i], row_id, at, best);
    for (const RowVersion& v : node.buffer) {
        if (v.row_id() == row_id) keep_newest_visible(at, best, v);
    }
}

}  // namespace

void leaf_visit_key_versions(const RowVersion* entries, std::size_t count, uint64_t row_id, const SnapshotStamp& at,
                             const RowVersion*& best) {
    // The first entry of the id (no epoch is below 0), found by its row id
    // alone: a leaf's ids are mostly dense, so the guess from its ends reads
    // a line or two where a binary search read one per probe.
    const std::size_t first =
        interpolated_lower_bound(count, row_id, [entries](std::size_t i) { return entries[i].row_id(); });
    for (std::size_t i = first; i < count && entries[i].row_id() == row_id; ++i) {
        keep_newest_visible(at, best, entries[i]);
    }
}

std::size_t route_child(const std::vector<VersionKey>& pivots, const VersionKey& key) {
    return static_cast<std::size_t>(std::upper_bound(pivots.begin(), pivots.end(), key) - pivots.begin());
}

namespace {

// Inserts after every entry with an equal key.
void leaf_insert(TreeNode& leaf, RowVersion&& version) {
    make_room(leaf.entries, kLeafSplitThreshold + 1);
    const auto at = std::upper_bound(leaf.entries.begin(), leaf.entries.end(), version.key(), key_before_entry);
    leaf.entries.insert(at, std::move(version));
}

// Pushes an overflowing buffer down, splits overfull nodes below, and returns
// the node's new right sibling when the node itself had to split.
std::optional<TreeSplit> tree_flush_split(TreeNode& node) {
    if (node.is_leaf()) return split_leaf(node);
    if (node.buffer.size() > kBufferFlushThreshold) flush_buffer(node);
    return split_internal(node);
}

}  // namespace

namespace {

// Appends a version whose key is above every key of `node`'s subtree (its
// buffers included) along the rightmost spine. The buffers passed by hold
// only smaller keys, so each stays where it routes.
std::optional<TreeSplit> append_rightmost(TreeNode& node, RowVersion&& version) {
    if (node.is_leaf()) {
        node.entries.push_back(std::move(version));
        if (node.entries.size() <= kLeafSplitThreshold) return std::nullopt;
        TreeSplit split;
        split.right.entries.reserve(kLeafSplitThreshold + 1);
        split.right.entries.push_back(std::move(node.entries.back()));
        node.entries.pop_back();
        split.separator = split.right.entries.front().key();
        return split;
    }
    auto below = append_rightmost(node.children.back(), std::move(version));
    if (!below) return std::nullopt;
    make_room(node.pivots, kFanOutLimit);
    node.pivots.push_back(below->separator);
    make_room(node.children, kFanOutLimit + 1);
    node.children.push_back(std::move(below->right));
    if (node.children.size() <= kFanOutLimit) return std::nullopt;
    // The new child holds only the new key, above everything in the buffer.
    // Like a leaf's, the new node's room is that of a full node: the node
    // left behind never grows again, and doubling from one child would
    // leave every full node with room for twice its children.
    TreeSplit split;
    split.separator = node.pivots.back();
    split.right.pivots.reserve(kFanOutLimit);
    split.right.children.reserve(kFanOutLimit + 1);
    split.right.children.push_back(std::move(node.children.back()));
    node.pivots.pop_back();
    node.children.pop_back();
    return split;
}

// The root split in two: a new root above both halves.
void grow_root(BeTree& tree, TreeSplit split) {
    TreeNode root;
    root.pivots.push_back(split.separator);
    root.children.reserve(2);
    root.children.push_back(std::move(tree.root));
    root.children.push_back(std::move(split.right));
    tree.root = std::move(root);
}

}  // namespace

void be_tree_insert(BeTree& tree, RowVersion&& version) {
    tree.leaf_directory.reset();
    const VersionKey key = version.key();
    const bool above_all = tree.message_count == 0 || tree.max_key < key;
    tree.message_count += 1;
    if (above_all) {
        tree.max_key = key;
        // All but one append in a leaf's worth end in the rightmost leaf
        // without a split: the spine is walked down, and only a split climbs
        // it back up.
        TreeNode* leaf = &tree.root;
        while (!leaf->is_leaf()) leaf = &leaf->children.back();
        if (leaf->entries.size() < kLeafSplitThreshold) {
            leaf->entries.push_back(std::move(version));
            return;
        }
        if (auto split = append_rightmost(tree.root, std::move(version))) grow_root(tree, std::move(*split));
        return;
    }
    if (tree.root.is_leaf()) {
        leaf_insert(tree.root, std::move(version));
    } else {
        push_to_buffer(tree.root, std::move(version));
    }
    if (auto split = tree_flush_split(tree.root)) grow_root(tree, std::move(*split));
}

const RowVersion* tree_find_at_epoch(const BeTree& tree, uint64_t row_id, uint64_t epoch) {
    const VersionKey key{row_id, epoch};
    const RowVersion* result = nullptr;
    // Higher buffers hold later arrivals than anything below them, and each
    // buffer is searched newest first, so the first candidate wins ties.
    auto offer = [&](const RowVersion& candidate) {
        if (result == nullptr || result->epoch() < candidate.epoch()) result = &candidate;
    };
    const TreeNode* node = &tree.root;
    while (!node->is_leaf()) {
        for (auto it = node->buffer.rbegin(); it != node->buffer.rend(); ++it) {
            if (it->row_id() == row_id && it->epoch() <= epoch) offer(*it);
        }
        node = &node->children[route_child(node->pivots, key)];
    }
    auto p = std::upper_bound(node->entries.begin(), node->entries.end(), key, key_before_entry);
    while (p != node->entries.begin()) {
        --p;
        if (p->row_id() != row_id) break;
        offer(*p);
    }
    return result;
}

std::optional<RowVersion> tree_get_at_epoch(const BeTree& tree, uint64_t row_id, uint64_t epoch) {
    const RowVersion* found = tree_find_at_epoch(tree, row_id, epoch);
    if (found == nullptr) return std::nullopt;
    return *found;
}

void tree_visit_key_versions(const BeTree& tree, uint64_t row_id, const SnapshotStamp& at, const RowVersion*& best) {
    if (const LeafDirectory* directory = tree.leaf_directory.for_read(tree.root, tree.message_count)) {
        directory->visit(row_id, at, best);
        return;
    }
    visit_node_versions(tree.root, row_id, at, best);
}

}  // namespace rerazuder::core
