#include "core/src/storage_mode/storage_mode.h"

#include <fmt/format.h>

namespace rerazuder::core {

std::string_view storage_mode_name(const StorageMode& mode) {
    switch (mode.index()) {
        case 0: return "standalone";
        case 1: return "server-owned standalone";
        default: return "cluster replica";
    }
}

std::string storage_mode_debug(const StorageMode& mode) {
    if (const auto* replica = std::get_if<ClusterReplicaMode>(&mode)) {
        return fmt::format("ClusterReplica {{ cluster_id: {}, node_id: {}, database_id: {} }}",
                           replica->cluster_id.debug(), replica->node_id.debug(),
                           replica->database_id.debug());
    }
    return mode.index() == 0 ? "Standalone" : "ServerOwnedStandalone";
}

StorageModeError StorageModeError::replica_of_cluster(ClusterReplicaMode identity) {
    return {Kind::ReplicaOfCluster, {.replica = identity}};
}
StorageModeError StorageModeError::identity_mismatch(std::string text) {
    return {Kind::IdentityMismatch, {.text = std::move(text)}};
}
StorageModeError StorageModeError::corrupt(std::string text) { return {Kind::Corrupt, {.text = std::move(text)}}; }
StorageModeError StorageModeError::unsupported_version(std::uint16_t found, std::uint16_t supported) {
    return {Kind::UnsupportedVersion, {.found = found, .supported = supported}};
}
StorageModeError StorageModeError::conflict(std::string text) { return {Kind::Conflict, {.text = std::move(text)}}; }
StorageModeError StorageModeError::io(platform::IoError error) { return {Kind::Io, {.io = std::move(error)}}; }

StorageModeError StorageModeError::in_file(platform::FileDamage where) && {
    switch (kind_) {
        case Kind::Corrupt:
        case Kind::UnsupportedVersion:
            if (!damage_) damage_ = std::move(where);
            break;
        case Kind::Io: f_.io = std::move(*f_.io).in_file(std::move(where)); break;
        case Kind::ReplicaOfCluster:
        case Kind::IdentityMismatch:
        case Kind::Conflict: break;
    }
    return std::move(*this);
}

const platform::FileDamage* StorageModeError::damage() const {
    if (f_.io) return f_.io->damage() ? &*f_.io->damage() : nullptr;
    return damage_ ? &*damage_ : nullptr;
}

std::string StorageModeError::message() const {
    switch (kind_) {
        case Kind::ReplicaOfCluster:
            return fmt::format(
                "database is a replica of cluster {} node {} database {}: only the cluster node "
                "runtime may open it (Database::open_cluster_replica), or open it read-only with "
                "OpenOptions::offline_validation",
                f_.replica.cluster_id.display(), f_.replica.node_id.display(),
                f_.replica.database_id.display());
        case Kind::IdentityMismatch: return fmt::format("storage-mode identity mismatch: {}", f_.text);
        case Kind::Corrupt: return fmt::format("corrupt storage-mode marker: {}", f_.text);
        case Kind::UnsupportedVersion:
            return fmt::format(
                "unsupported storage-mode marker version {}: this build supports version {} only",
                f_.found, f_.supported);
        case Kind::Conflict: return fmt::format("storage-mode conflict: {}", f_.text);
        case Kind::Io: return fmt::format("io error: {}", f_.io->text());
    }
    return {};
}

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
