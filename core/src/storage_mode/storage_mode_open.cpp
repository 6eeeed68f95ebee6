#include "core/src/storage_mode/storage_mode_open.h"

#include <fmt/format.h>

namespace rerazuder::core {

tl::expected<void, StorageModeError> check_cluster_replica_marker(
    const std::optional<StorageMode>& marker, const ClusterReplicaMode& expected) {
    if (!marker) {
        return tl::unexpected(StorageModeError::identity_mismatch(
            "expected a ClusterReplica marker; directory has none"));
    }
    StorageMode wanted = expected;
    if (*marker != wanted) {
        return tl::unexpected(StorageModeError::identity_mismatch(fmt::format(
            "expected {}, marker holds {}", storage_mode_debug(wanted), storage_mode_debug(*marker))));
    }
    return {};
}

tl::expected<void, StorageModeError> refuse_cluster_replica_marker(
    const std::optional<StorageMode>& marker) {
    if (marker) {
        if (const auto* replica = std::get_if<ClusterReplicaMode>(&*marker)) {
            return tl::unexpected(StorageModeError::replica_of_cluster(*replica));
        }
    }
    return {};
}

Error storage_mode_error_to_engine_error(const StorageModeError& error) {
    switch (error.kind()) {
        case StorageModeError::Kind::Corrupt: {
            Error engine = Error::corrupt_wal(0, fmt::format("storage-mode marker: {}", error.text()));
            return error.damage() ? std::move(engine).in_file(*error.damage()) : engine;
        }
        case StorageModeError::Kind::UnsupportedVersion: {
            Error engine = Error::unsupported_storage_version("storage-mode marker", error.found(), error.supported());
            return error.damage() ? std::move(engine).in_file(*error.damage()) : engine;
        }
        case StorageModeError::Kind::Io: return Error::io(*error.io_error());
        case StorageModeError::Kind::ReplicaOfCluster:
        case StorageModeError::Kind::IdentityMismatch:
        case StorageModeError::Kind::Conflict: return Error::invalid_argument(error.message());
    }
    return Error::invalid_argument(error.message());
}

}  // namespace rerazuder::core
