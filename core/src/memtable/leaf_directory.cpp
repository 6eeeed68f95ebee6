#include "core/src/memtable/leaf_directory.h"

#include <algorithm>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/interpolated_search.h"

namespace rerazuder::core {

namespace {

// Below this many versions a walk is short: no directory is kept.
constexpr uint64_t kLeastVersions = 4096;
// A walk costs about what building the directory costs for this many
// versions (a few memory waits against a line or two per leaf).
constexpr uint64_t kVersionsPerWalk = 256;

// Appends the leaves under `node` in key order, `low` the lowest key routed
// to it; false when a buffer on the way holds versions.
bool collect_leaves(const TreeNode& node, const VersionKey& low, auto& out) {
    if (node.is_leaf()) {
        out.push_back({low, node.entries.data(), node.entries.size()});
        return true;
    }
    if (!node.buffer.empty()) return false;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (!collect_leaves(node.children[i], i == 0 ? low : node.pivots[i - 1], out)) return false;
    }
    return true;
}

}  // namespace

std::optional<LeafDirectory> LeafDirectory::of_root(const TreeNode& root) {
    LeafDirectory directory;
    if (!collect_leaves(root, VersionKey{0, 0}, directory.leaves_)) return std::nullopt;
    directory.leaves_.shrink_to_fit();
    return directory;
}

void LeafDirectory::visit(uint64_t row_id, const SnapshotStamp& at, const RowVersion*& best) const {
    const std::size_t n = leaves_.size();
    // The walk goes to the child after the last pivot at or below (row_id,
    // 0): the leaf of the last low at or below it, the first leaf's low
    // being (0, 0).
    std::size_t leaf = interpolated_lower_bound(n, row_id, [this](std::size_t i) { return leaves_[i].low.row_id; });
    if (leaf == n || !(leaves_[leaf].low == VersionKey{row_id, 0})) --leaf;
    // The lines the leaf's search reads are asked for together: its ends,
    // and where its low puts the id when its ids run one apart (a leaf's low
    // is its first key but for the first leaf's), so that they arrive in one
    // wait rather than the ends' wait and then the guess's.
    if (const Leaf& first = leaves_[leaf]; first.count != 0) {
        __builtin_prefetch(first.entries);
        __builtin_prefetch(first.entries + (first.count - 1));
        if (row_id > first.low.row_id && row_id - first.low.row_id < first.count) {
            const RowVersion* guess = first.entries + (row_id - first.low.row_id);
            __builtin_prefetch(guess);
            __builtin_prefetch(guess - 1);
        }
    }
    // Then on through the leaves whose lows hold the id's later epochs.
    for (; leaf < n; ++leaf) {
        leaf_visit_key_versions(leaves_[leaf].entries, leaves_[leaf].count, row_id, at, best);
        if (leaf + 1 == n || leaves_[leaf + 1].low.row_id != row_id) break;
    }
}

void KeptLeafDirectory::reset() {
    // No reader holds the tree while it changes, so none is building.
    ready_.store(nullptr, std::memory_order_relaxed);
    owned_.reset();
    refused_ = false;
    walks_.store(0, std::memory_order_relaxed);
}

const LeafDirectory* KeptLeafDirectory::for_read(const TreeNode& root, uint64_t versions) const {
    if (const LeafDirectory* ready = ready_.load(std::memory_order_acquire)) return ready;
    if (versions < kLeastVersions) return nullptr;
    const uint64_t walks = walks_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (walks < versions / kVersionsPerWalk) return nullptr;
    // One reader builds; the others walk meanwhile.
    std::unique_lock lock(build_mu_, std::try_to_lock);
    if (!lock.owns_lock() || refused_) return nullptr;
    if (const LeafDirectory* ready = ready_.load(std::memory_order_acquire)) return ready;
    std::optional<LeafDirectory> built = LeafDirectory::of_root(root);
    if (!built) {
        refused_ = true;
        return nullptr;
    }
    owned_ = std::make_unique<const LeafDirectory>(std::move(*built));
    ready_.store(owned_.get(), std::memory_order_release);
    return owned_.get();
}

}  // namespace rerazuder::core
