#pragma once

// The replication files beside the log: the database's replication identity,
// the replica epoch and the replication WAL floor (the highest commit epoch
// whose log records may already have been reclaimed); and the clock floor,
// the other number a trim records before it removes log records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/durable_file/meta_dir.h"

namespace rerazuder::core {

inline constexpr const char* kReplicationIdPath = "_meta/replication_id";
inline constexpr const char* kReplEpochPath = "_meta/repl_epoch";
inline constexpr const char* kReplicationWalFloorPath = "_meta/replication_wal_floor";
inline constexpr const char* kClockFloorPath = "_meta/clock_floor";

using ReplicationId = std::array<uint8_t, 32>;

// Publishes a new identity (random, never all zero) in place of whatever is
// stored; for a root that has none yet, or whose creation is being redone.
Result<ReplicationId> publish_new_replication_id(const DurableDir& db_root);
// The stored identity read and checked, nothing when there is none yet (an
// empty file counts as none: an earlier engine made it and was killed before
// it wrote the identity); writes nothing.
Result<std::optional<ReplicationId>> read_stored_replication_id(const DurableDir& db_root);
// The same through the open's `_meta`.
Result<std::optional<ReplicationId>> read_stored_replication_id(const MetaDir& meta);
// Records a new replica epoch; going back is a Conflict, the same value
// writes nothing.
Result<void> advance_repl_epoch(const DurableDir& db_root, uint64_t epoch);
// Raises the stored floor to at least `floor`; it never goes down. A root
// without one gets one, even of 0: a trim records that it happened.
Result<void> raise_replication_wal_floor(const DurableDir& db_root, uint64_t floor);
// The stored floor of a database root, 0 when none is stored.
Result<uint64_t> read_replication_wal_floor(const DurableDir& db_root);
// Raises the stored clock floor to at least `micros`: a physical time in
// microseconds above every commit time the removed log records held. The
// open takes its clock from the log's commit times and this floor, so the
// trim may remove the segments that carried the newest of them.
Result<void> raise_clock_floor(const DurableDir& db_root, uint64_t micros);
// The stored clock floor, nothing when none is stored (a root trimmed only
// by an engine that kept the newest commit time in the log).
Result<std::optional<uint64_t>> read_clock_floor(const DurableDir& db_root);
// The same through the open's `_meta`.
Result<std::optional<uint64_t>> read_clock_floor(const MetaDir& meta);

}  // namespace rerazuder::core
