#include "core/src/memtable/tree_cursor.h"

#include <algorithm>
#include <tuple>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

bool routed_before(const RoutedVersion& a, const RoutedVersion& b) {
    return std::tie(a.row_id, a.epoch, a.position) < std::tie(b.row_id, b.epoch, b.position);
}

}  // namespace

TreeCursor be_tree_scan(const TreeNode& node) { return be_tree_scan_from(node, 0); }

TreeCursor be_tree_scan_from(const TreeNode& node, uint64_t from_row_id) {
    TreeCursor cursor;
    if (node.is_leaf()) {
        cursor.pos_ = std::lower_bound(node.entries.data(), node.entries.data() + node.entries.size(), from_row_id,
                                       [](const RowVersion& v, uint64_t id) { return v.row_id() < id; });
        cursor.start_ = cursor.pos_;
        cursor.end_ = node.entries.data() + node.entries.size();
        return cursor;
    }
    auto frame = std::make_unique<TreeCursor::NodeFrame>();
    frame->node = &node;
    frame->from_row_id = from_row_id;
    // The children before this one hold only keys below (from_row_id, 0).
    frame->child_index = route_child(node.pivots, VersionKey{from_row_id, 0});
    frame->routed.resize(node.children.size());
    uint32_t position = 0;
    for (const RowVersion& v : node.buffer) {
        const uint32_t at = position++;
        if (v.row_id() < from_row_id) continue;
        frame->routed[route_child(node.pivots, v.key())].push_back({&v, v.row_id(), v.epoch(), at});
    }
    for (auto& list : frame->routed) {
        if (list.size() > 1) std::sort(list.begin(), list.end(), routed_before);
    }
    cursor.frame_ = std::move(frame);
    return cursor;
}

Result<void> TreeCursor::count_step(const CancellationScope* scope) {
    steps_ += 1;
    if (scope != nullptr && steps_ % kCancellationCadence == 0) return check_cancellation(*scope);
    return {};
}

Result<const RowVersion*> TreeCursor::next_in_leaf(const CancellationScope* scope) {
    if (pos_ == end_) return nullptr;
    const RowVersion* item = pos_++;
    if (auto checked = count_step(scope); !checked) return tl::unexpected(std::move(checked.error()));
    return item;
}

Result<const RowVersion*> TreeCursor::next_in_node(const CancellationScope* scope) {
    NodeFrame& f = *frame_;
    const auto& children = f.node->children;
    for (;;) {
        if (!f.live_child && !f.child_finished) {
            if (f.child_index == children.size()) return nullptr;
            if (scope != nullptr) {
                if (auto checked = check_cancellation(*scope); !checked) {
                    return tl::unexpected(std::move(checked.error()));
                }
            }
            f.routed_pos = 0;
            f.live_child = std::make_unique<TreeCursor>(be_tree_scan_from(children[f.child_index], f.from_row_id));
            continue;
        }
        if (!f.child_finished && f.pending_child == nullptr) {
            if (!f.live_child) platform::invariant_failed("live child cursor");
            auto item = tree_cursor_next(*f.live_child, scope);
            if (!item) return item;
            if (*item == nullptr) {
                steps_ += f.live_child->steps_;
                f.live_child.reset();
                f.child_finished = true;
            } else {
                f.pending_child = *item;
            }
            continue;
        }
        const auto& list = f.routed[f.child_index];
        if (!f.pending_routed && f.routed_pos < list.size()) f.pending_routed = list[f.routed_pos++];

        if (f.pending_child != nullptr) {
            if (auto checked = count_step(scope); !checked) return tl::unexpected(std::move(checked.error()));
            // On equal keys the child's version came first: it is older.
            if (f.pending_routed && VersionKey{f.pending_routed->row_id, f.pending_routed->epoch} <
                                        f.pending_child->key()) {
                const RowVersion* out = f.pending_routed->version;
                f.pending_routed.reset();
                return out;
            }
            return std::exchange(f.pending_child, nullptr);
        }
        if (f.pending_routed) {
            if (auto checked = count_step(scope); !checked) return tl::unexpected(std::move(checked.error()));
            const RowVersion* out = f.pending_routed->version;
            f.pending_routed.reset();
            return out;
        }
        f.child_index += 1;
        f.child_finished = false;
    }
}

std::span<const RowVersion> TreeCursor::leaf_stretch() const {
    // The child streams below each frame come before its buffered versions
    // of the same child only while they are the smaller: the smallest such
    // version still due on the way down bounds the stretch.
    std::optional<VersionKey> bound;
    const TreeCursor* at = this;
    while (at->frame_) {
        const NodeFrame& f = *at->frame_;
        if (f.pending_child != nullptr || f.child_finished || !f.live_child) return {};
        std::optional<VersionKey> due;
        if (f.pending_routed) {
            due = VersionKey{f.pending_routed->row_id, f.pending_routed->epoch};
        } else if (const auto& list = f.routed[f.child_index]; f.routed_pos < list.size()) {
            due = VersionKey{list[f.routed_pos].row_id, list[f.routed_pos].epoch};
        }
        if (due && (!bound || *due < *bound)) bound = due;
        at = f.live_child.get();
    }
    if (at->pos_ == at->start_) return {};
    const RowVersion* end = at->end_;
    if (bound) {
        end = std::lower_bound(at->pos_, at->end_, *bound,
                               [](const RowVersion& v, const VersionKey& key) { return v.key() < key; });
    }
    return {at->pos_, static_cast<std::size_t>(end - at->pos_)};
}

void TreeCursor::skip(std::size_t count) {
    // Every level counts the versions it hands on, as next() would.
    TreeCursor* at = this;
    while (at->frame_) {
        at->steps_ += count;
        at = at->frame_->live_child.get();
    }
    at->steps_ += count;
    at->pos_ += count;
}

Result<const RowVersion*> tree_cursor_next(TreeCursor& cursor, const CancellationScope* scope) {
    return cursor.frame_ ? cursor.next_in_node(scope) : cursor.next_in_leaf(scope);
}

}  // namespace rerazuder::core
