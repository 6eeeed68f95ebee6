#pragma once

// What the database open does with the marker it has read, and how the
// marker's errors become engine errors.

#include <optional>

#include "core/src/error.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/storage_mode/storage_mode_error.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

// The cluster node runtime's open: the marker must be a ClusterReplica with
// exactly the expected identity (IdentityMismatch otherwise).
tl::expected<void, StorageModeError> check_cluster_replica_marker(
    const std::optional<StorageMode>& marker, const ClusterReplicaMode& expected);

// The ordinary opens: a ClusterReplica marker is refused (ReplicaOfCluster).
tl::expected<void, StorageModeError> refuse_cluster_replica_marker(
    const std::optional<StorageMode>& marker);

// Corrupt -> CorruptWal at offset 0 ("storage-mode marker: {text}");
// UnsupportedVersion -> UnsupportedStorageVersion ("storage-mode marker");
// Io -> Io; the others -> InvalidArgument with the marker error's message.
Error storage_mode_error_to_engine_error(const StorageModeError& error);

}  // namespace rerazuder::core
