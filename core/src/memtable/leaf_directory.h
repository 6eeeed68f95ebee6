#pragma once

// The leaves of a writable tree laid flat for point reads by row id. A walk
// down a large tree waits for memory about once a level; once the tree has
// been read often enough without changing, one search of a flat array of its
// leaves (each with the lowest key routed to it) finds the leaf instead.
// Built only for a tree whose internal buffers are empty (rows that arrived
// in row-id order reach the leaves directly), where the leaves hold every
// version: the directory then offers a row's versions in the order the walk
// does, so it answers exactly as the walk would.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

struct TreeNode;

class LeafDirectory {
public:
    // The directory of the tree under `root`, or none when a buffer holds
    // versions the leaves do not.
    static std::optional<LeafDirectory> of_root(const TreeNode& root);

    std::size_t leaf_count() const { return leaves_.size(); }

    // Offers every version of `row_id` to a newest-visible keeper, as
    // tree_visit_key_versions does.
    void visit(uint64_t row_id, const SnapshotStamp& at, const RowVersion*& best) const;

private:
    struct Leaf {
        VersionKey low;  // the lowest key routed to the leaf
        const RowVersion* entries = nullptr;
        std::size_t count = 0;
    };

    std::vector<Leaf> leaves_;  // in key order; the first's low is (0, 0)
};

// The directory kept beside one writable tree, for its readers: built by
// the first reader once walks of the unchanged tree have cost about what
// building it costs, and dropped by every change. Readers share it (the
// tree is only changed while no reader holds it); a copy or a move starts
// without one, as the tree it is kept for may change apart from it.
class KeptLeafDirectory {
public:
    KeptLeafDirectory() = default;
    KeptLeafDirectory(const KeptLeafDirectory&) {}
    KeptLeafDirectory& operator=(const KeptLeafDirectory&) {
        reset();
        return *this;
    }
    ~KeptLeafDirectory() = default;

    // The tree changed (called while no reader holds it): what was built
    // for it no longer holds.
    void reset();

    // The directory to read `root` (holding `versions` versions) by, or none:
    // the caller then walks the tree, and the walk is counted towards
    // building one.
    const LeafDirectory* for_read(const TreeNode& root, uint64_t versions) const;

private:
    mutable std::atomic<const LeafDirectory*> ready_{nullptr};
    mutable std::atomic<uint64_t> walks_{0};
    mutable std::mutex build_mu_;
    // Under build_mu_: the directory ready_ names, and whether the tree was
    // found to hold buffered versions (no directory until it changes).
    mutable std::unique_ptr<const LeafDirectory> owned_;
    mutable bool refused_ = false;
};

}  // namespace rerazuder::core
