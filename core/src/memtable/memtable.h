#pragma once

// A table's first in-memory layer: one writable tree plus at most 7 frozen,
// immutable layers that copies of the table state share. A freeze lays the
// writable tree's versions flat (frozen_layer.h), as reads are all a frozen
// layer serves. The table engine changes a memtable only while it holds the
// table state exclusively.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/frozen_layer.h"
#include "core/src/memtable/key_order.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

// A freeze that leaves this many frozen trees merges them into one.
inline constexpr std::size_t kFrozenListLimit = 8;

// One frozen layer with its byte estimate and the key order kept for it.
// Immutable but for that kept order, which is safe for concurrent readers.
class FrozenTree {
public:
    FrozenTree(FrozenLayer layer, uint64_t bytes) : layer_(std::move(layer)), bytes_(bytes) {}

    const FrozenLayer& layer() const { return layer_; }
    // Byte estimate of the versions it holds.
    uint64_t bytes() const { return bytes_; }
    std::size_t version_count() const { return layer_.size(); }

    KeptKeyOrder& key_orders() const { return orders_; }

private:
    FrozenLayer layer_;
    uint64_t bytes_ = 0;
    mutable KeptKeyOrder orders_;
};

// Oldest first. Both the list and its trees are shared and never changed:
// a change builds a new list.
using FrozenTreeList = std::vector<std::shared_ptr<const FrozenTree>>;

struct Memtable {
    BeTree active;
    // Kept over the table's key column, so that a key range need not walk
    // the active tree.
    ActiveKeyOrder active_keys;
    uint64_t bytes_since_freeze = 0;
    std::shared_ptr<const FrozenTreeList> frozen = std::make_shared<const FrozenTreeList>();
    uint64_t bytes_total = 0;
};

// An empty memtable whose active tree keeps its key order over `column_id`.
Memtable memtable_keyed_by(std::optional<uint16_t> column_id);

// The size a version is charged: 32 plus each cell's encoded size.
uint64_t estimated_version_bytes(const RowVersion& version);

// Charges the version to both byte counters (saturating) and inserts it.
void memtable_put(Memtable& memtable, RowVersion&& version);

// Inserts a deletion marker at `epoch`, carrying the columns of the version
// visible just before it when that version is not itself deleted.
void memtable_put_tombstone(Memtable& memtable, uint64_t row_id, uint64_t epoch);

// A copy of the newest version of the row visible at `at`, or none. Of
// equally new versions the most recently inserted wins.
std::optional<RowVersion> be_tree_get(const Memtable& memtable, uint64_t row_id, const SnapshotStamp& at);

// The version be_tree_get copies, referenced where it lies (valid while the
// memtable stays as it is, as a pinned snapshot keeps it); none when no
// version is visible. A stamp without a timestamp judges by epoch alone.
const RowVersion* memtable_visible_version(const Memtable& memtable, uint64_t row_id, const SnapshotStamp& at);

// Moves a non-empty active tree to the frozen list; at the list limit every
// frozen version is rebuilt into one tree.
void memtable_freeze(Memtable& memtable);

// Freezes the active tree, then lays `versions` (arrival order) flat as a
// frozen layer of their own, newer than every version held, with their
// sizes charged: rows a replay brings back are only read until the next
// write, so they need not pass through the tree.
void memtable_put_frozen(Memtable& memtable, std::vector<RowVersion> versions);

// Every version, frozen trees oldest first then the active tree, sorted stably
// by (row_id, committed_epoch); the memtable is left empty, keeping the
// column of its active key order.
std::vector<RowVersion> memtable_drain(Memtable& memtable);

// Versions held across all trees.
uint64_t memtable_len(const Memtable& memtable);

}  // namespace rerazuder::core
