#pragma once

// A table's second in-memory layer: versions drained from the memtable, kept
// in packed memory arrays ordered by (row id, epoch). Frozen layers are shared
// by copies of the table state and never changed; only the active layer takes
// inserts. Emptied by a flush into a sorted run.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/memtable/mutable_run_scan.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/pma/packed_memory_array.h"

namespace rerazuder::core {

struct MutableRunEntry {
    RowVersion version;

    PmaKey pma_key() const { return {version.row_id(), version.epoch()}; }
};

struct MutableRunLayer {
    PackedMemoryArray<MutableRunEntry> slots;
    uint64_t bytes = 0;  // byte estimate of the versions it holds
};

// Oldest first; a change builds a new list.
using FrozenLayerList = std::vector<std::shared_ptr<const MutableRunLayer>>;

// A freeze that leaves this many frozen layers merges them into one.
inline constexpr std::size_t kFrozenLayerLimit = 8;

struct MutableRun {
    MutableRunLayer active;
    std::shared_ptr<const FrozenLayerList> frozen = std::make_shared<const FrozenLayerList>();
    uint64_t total_bytes = 0;  // decides the flush
};

// Inserts versions sorted by (row id, epoch) as one batch into the active
// layer, charging each version's estimated size to both byte counters.
void mutable_run_insert_sorted(MutableRun& run, std::vector<RowVersion> sorted);

// The newest version of the row visible at `at`, or none; of equally new
// versions the later layer (and within a layer the later slot) wins.
std::optional<RowVersion> mutable_run_get_visible(const MutableRun& run, uint64_t row_id, const SnapshotStamp& at);

// The version mutable_run_get_visible copies, referenced where it lies (valid
// while the run stays as it is).
const RowVersion* mutable_run_visible_version(const MutableRun& run, uint64_t row_id, const SnapshotStamp& at);

// Per row id the version mutable_run_get_visible would give, ascending.
std::vector<RowVersion> mutable_run_collect_visible(const MutableRun& run, const SnapshotStamp& at);

// The ordered merge of the layers; the run must outlive the scan.
MutableRunScan mutable_run_merge_cursor(const MutableRun& run, const SnapshotStamp& at);

// Moves a non-empty active layer to the frozen list; at the list limit the
// frozen layers are merged into one.
void mutable_run_freeze(MutableRun& run);

// Every version of every layer, sorted stably by (row id, epoch), older
// layers first among equal keys. The run is left unchanged.
std::vector<RowVersion> mutable_run_sorted_versions(const MutableRun& run);

// Versions held across all layers.
uint64_t mutable_run_len(const MutableRun& run);

bool mutable_run_is_empty(const MutableRun& run);

}  // namespace rerazuder::core
