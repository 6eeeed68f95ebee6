#pragma once

// A read-only cursor over one B-epsilon tree that yields every version in
// (row_id, committed_epoch) order, merging each internal node's buffered
// versions into the stream of the child they belong to. It yields references
// into the tree, which must outlive the cursor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/be_tree.h"

namespace rerazuder::core {

// Cursors and scans check cancellation every this many items.
inline constexpr uint64_t kCancellationCadence = 256;

// A buffered version and its position in the buffer (0 = oldest). Lists of
// them sort by (row_id, epoch, position), a total order.
struct RoutedVersion {
    const RowVersion* version = nullptr;
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    uint32_t position = 0;
};

class TreeCursor {
public:
    // Items emitted plus those of ended child cursors; paces the checks.
    uint64_t steps() const { return steps_; }

    // The versions the cursor yields next straight from the leaf it stands
    // in, in order, up to the first that a buffered version of an ancestor
    // would precede: a reader may take a prefix of them with skip() rather
    // than a call per version. Empty where the next version is not so, and
    // before the leaf has yielded a version: a stretch is always preceded
    // in its leaf by the version the cursor yielded last.
    std::span<const RowVersion> leaf_stretch() const;
    // Passes over the first `count` versions of leaf_stretch(), which must
    // hold at least as many.
    void skip(std::size_t count);

private:
    friend TreeCursor be_tree_scan_from(const TreeNode& node, uint64_t from_row_id);
    friend Result<const RowVersion*> tree_cursor_next(TreeCursor& cursor, const CancellationScope* scope);

    struct NodeFrame {
        const TreeNode* node = nullptr;
        // Versions of lower row ids are never yielded.
        uint64_t from_row_id = 0;
        std::size_t child_index = 0;
        std::vector<std::vector<RoutedVersion>> routed;  // one sorted list per child
        std::size_t routed_pos = 0;                      // into routed[child_index]
        std::unique_ptr<TreeCursor> live_child;
        bool child_finished = false;
        const RowVersion* pending_child = nullptr;
        std::optional<RoutedVersion> pending_routed;
    };

    Result<const RowVersion*> next_in_leaf(const CancellationScope* scope);
    Result<const RowVersion*> next_in_node(const CancellationScope* scope);
    // Counts one emitted item and polls the scope at the cadence.
    Result<void> count_step(const CancellationScope* scope);

    // Leaf form.
    const RowVersion* start_ = nullptr;  // where the leaf's yield began
    const RowVersion* pos_ = nullptr;
    const RowVersion* end_ = nullptr;
    // Node form when set.
    std::unique_ptr<NodeFrame> frame_;
    uint64_t steps_ = 0;
};

// A cursor over the node's whole subtree.
TreeCursor be_tree_scan(const TreeNode& node);

// A cursor over the versions of the node's subtree whose row id is at least
// `from_row_id`: the subtrees and buffered versions wholly below it are
// skipped, never walked.
TreeCursor be_tree_scan_from(const TreeNode& node, uint64_t from_row_id);

// The next version in key order, nullptr at the end. Fails only with the
// scope's cancellation error, and only when a scope is given.
Result<const RowVersion*> tree_cursor_next(TreeCursor& cursor, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
