#include "core/src/storage_mode/storage_mode_error.h"

#include <fmt/format.h>

namespace rerazuder::core {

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

}  // namespace rerazuder::core
