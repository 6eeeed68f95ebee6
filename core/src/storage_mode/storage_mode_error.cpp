#include "core/src/storage_mode/storage_mode_error.h"

#include <fmt/format.h>

namespace rerazuder::core {

StorageModeError StorageModeError::replica_of_cluster(ClusterReplicaMode identity) {
    StorageModeError e(Kind::ReplicaOfCluster);
    e.replica_ = identity;
    return e;
}

StorageModeError StorageModeError::identity_mismatch(std::string text) {
    StorageModeError e(Kind::IdentityMismatch);
    e.text_ = std::move(text);
    return e;
}

StorageModeError StorageModeError::corrupt(std::string text) {
    StorageModeError e(Kind::Corrupt);
    e.text_ = std::move(text);
    return e;
}

StorageModeError StorageModeError::unsupported_version(std::uint16_t found, std::uint16_t supported) {
    StorageModeError e(Kind::UnsupportedVersion);
    e.found_ = found;
    e.supported_ = supported;
    return e;
}

StorageModeError StorageModeError::conflict(std::string text) {
    StorageModeError e(Kind::Conflict);
    e.text_ = std::move(text);
    return e;
}

StorageModeError StorageModeError::io(platform::IoError error) {
    StorageModeError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
}

StorageModeError StorageModeError::in_file(platform::FileDamage where) && {
    switch (kind_) {
        case Kind::Corrupt:
        case Kind::UnsupportedVersion:
            if (!damage_) damage_ = std::move(where);
            break;
        case Kind::Io: io_ = std::move(*io_).in_file(std::move(where)); break;
        case Kind::ReplicaOfCluster:
        case Kind::IdentityMismatch:
        case Kind::Conflict: break;
    }
    return std::move(*this);
}

const platform::FileDamage* StorageModeError::damage() const {
    if (io_) return io_->damage() ? &*io_->damage() : nullptr;
    return damage_ ? &*damage_ : nullptr;
}

std::string StorageModeError::message() const {
    switch (kind_) {
        case Kind::ReplicaOfCluster:
            return fmt::format(
                "database is a replica of cluster {} node {} database {}: only the cluster node "
                "runtime may open it (Database::open_cluster_replica), or open it read-only with "
                "OpenOptions::offline_validation",
                replica_.cluster_id.display(), replica_.node_id.display(),
                replica_.database_id.display());
        case Kind::IdentityMismatch: return fmt::format("storage-mode identity mismatch: {}", text_);
        case Kind::Corrupt: return fmt::format("corrupt storage-mode marker: {}", text_);
        case Kind::UnsupportedVersion:
            return fmt::format(
                "unsupported storage-mode marker version {}: this build supports version {} only",
                found_, supported_);
        case Kind::Conflict: return fmt::format("storage-mode conflict: {}", text_);
        case Kind::Io: return fmt::format("io error: {}", io_->text());
    }
    return {};
}

}  // namespace rerazuder::core
