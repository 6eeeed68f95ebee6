#pragma once

// The newest visible version of each row id of one B-epsilon tree, read a
// leaf's stretch at a time. Keys arriving in order go straight to the
// rightmost leaf, so most of a tree written so buffers nothing: a subtree
// under nodes with empty buffers is read leaf after leaf, with no cursor and
// no merge per leaf. A subtree under a node that buffers versions is read
// through a tree cursor, which merges them in. The versions come in the
// cursor's order either way, so the same version wins as through a scan.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/cell_prefetch.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/tree_cursor.h"
#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

namespace tree_walk_detail {

// Hands the versions of the node's subtree with row id at least
// `from_row_id` to `take` (Result<bool>(std::span<const RowVersion>)) in
// key order, a stretch at a time. False once `take` said stop.
template <class Take>
Result<bool> walk_stretches(const TreeNode& node, uint64_t from_row_id, Take& take) {
    if (node.is_leaf()) {
        const RowVersion* end = node.entries.data() + node.entries.size();
        const RowVersion* first = std::lower_bound(node.entries.data(), end, from_row_id,
                                                   [](const RowVersion& v, uint64_t id) { return v.row_id() < id; });
        if (first == end) return true;
        return take(std::span<const RowVersion>(first, end));
    }
    if (node.buffer.empty()) {
        // The children before this one hold only keys below the first.
        for (std::size_t child = route_child(node.pivots, VersionKey{from_row_id, 0}); child < node.children.size();
             ++child) {
            // The next leaf's first versions are on their way while this one is read.
            if (child + 1 < node.children.size() && node.children[child + 1].is_leaf() &&
                !node.children[child + 1].entries.empty()) {
                __builtin_prefetch(node.children[child + 1].entries.data());
            }
            auto more = walk_stretches(node.children[child], from_row_id, take);
            if (!more || !*more) return more;
        }
        return true;
    }
    // Buffered versions interleave with the children's: the cursor merges
    // them, and its leaf stretches still come whole.
    TreeCursor cursor = be_tree_scan_from(node, from_row_id);
    for (;;) {
        const std::span<const RowVersion> stretch = cursor.leaf_stretch();
        if (!stretch.empty()) {
            cursor.skip(stretch.size());
            auto more = take(stretch);
            if (!more || !*more) return more;
            continue;
        }
        auto next = tree_cursor_next(cursor, nullptr);
        if (!next) return tl::unexpected(std::move(next.error()));
        if (*next == nullptr) return true;
        auto more = take(std::span<const RowVersion>(*next, 1));
        if (!more || !*more) return more;
    }
}

}  // namespace tree_walk_detail

// Hands each row id's newest version visible at `at`, ascending from
// `from_row_id`, to `visit` (Result<bool>(const RowVersion&), false to
// stop); a row id none of whose versions is visible is passed over. A
// visitor that takes a second argument is told as well how many versions
// the row id has in the tree, visible or not. The scope is polled at the
// cursors' cadence; its error or the visitor's stops the walk.
template <class Visit>
Result<void> each_newest_visible_in_tree(const TreeNode& root, const SnapshotStamp& at, uint64_t from_row_id,
                                         const CancellationScope* scope, Visit&& visit) {
    constexpr std::size_t kCellsAhead = 4;
    const RowVersion* best = nullptr;
    uint64_t row_id = 0;
    bool open = false;  // a row id's versions are being taken
    std::size_t versions = 0;  // of the open row id
    uint64_t steps = 0;
    const auto hand_out = [&]() -> Result<bool> {
        if constexpr (std::is_invocable_v<Visit&, const RowVersion&, std::size_t>) {
            return visit(*best, versions);
        } else {
            return visit(*best);
        }
    };
    auto take = [&](std::span<const RowVersion> stretch) -> Result<bool> {
        for (std::size_t i = 0; i < stretch.size(); ++i) {
            if (i + kCellsAhead < stretch.size()) prefetch_cells(stretch[i + kCellsAhead].row);
            const RowVersion& version = stretch[i];
            // A row id's versions may run on into the next stretch: it is
            // handed out once a higher row id shows they are all taken.
            if (open && version.row_id() != row_id) {
                if (best != nullptr) {
                    auto more = hand_out();
                    if (!more || !*more) return more;
                }
                best = nullptr;
                versions = 0;
            }
            row_id = version.row_id();
            open = true;
            ++versions;
            keep_newest_visible(at, best, version);
            if (scope != nullptr && ++steps % kCancellationCadence == 0) {
                if (auto live = check_cancellation(*scope); !live) return tl::unexpected(std::move(live.error()));
            }
        }
        return true;
    };
    auto walked = tree_walk_detail::walk_stretches(root, from_row_id, take);
    if (!walked) return tl::unexpected(std::move(walked.error()));
    if (*walked && best != nullptr) {
        auto last = hand_out();
        if (!last) return tl::unexpected(std::move(last.error()));
    }
    return {};
}

}  // namespace rerazuder::core
