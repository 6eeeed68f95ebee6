#pragma once

// How a database directory is owned; recorded once in _meta/storage-mode and
// never converted in place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/error.h"
#include "core/src/kinded_error.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

struct StandaloneMode {
    friend bool operator==(const StandaloneMode&, const StandaloneMode&) = default;
};
struct ServerOwnedStandaloneMode {
    friend bool operator==(const ServerOwnedStandaloneMode&, const ServerOwnedStandaloneMode&) = default;
};
struct ClusterReplicaMode {
    types::ClusterId cluster_id;
    types::NodeId node_id;
    types::DatabaseId database_id;
    friend bool operator==(const ClusterReplicaMode&, const ClusterReplicaMode&) = default;
};

// The alternative's index is the tag byte of the marker file.
using StorageMode = std::variant<StandaloneMode, ServerOwnedStandaloneMode, ClusterReplicaMode>;

// "standalone", "server-owned standalone", "cluster replica".
std::string_view storage_mode_name(const StorageMode& mode);
// "Standalone", "ServerOwnedStandalone", or "ClusterReplica { cluster_id:
// ClusterId(..), node_id: NodeId(..), database_id: DatabaseId(..) }".
std::string storage_mode_debug(const StorageMode& mode);

// The storage-mode marker's own failures. The open turns them into engine
// errors with storage_mode_error_to_engine_error (below).

enum class StorageModeErrorKind { ReplicaOfCluster, IdentityMismatch, Corrupt, UnsupportedVersion, Conflict, Io };

// What one kind of StorageModeError carries; each factory names its own
// fields.
struct StorageModeErrorFields {
    std::string text{};
    std::uint16_t found = 0;
    std::uint16_t supported = 0;
    ClusterReplicaMode replica{};
    std::optional<platform::IoError> io{};
};

class StorageModeError : public KindedError<StorageModeErrorKind, StorageModeErrorFields> {
public:
    using Kind = StorageModeErrorKind;

    static StorageModeError replica_of_cluster(ClusterReplicaMode identity);
    static StorageModeError identity_mismatch(std::string text);
    static StorageModeError corrupt(std::string text);
    static StorageModeError unsupported_version(std::uint16_t found, std::uint16_t supported);
    static StorageModeError conflict(std::string text);
    static StorageModeError io(platform::IoError error);

    // The text of IdentityMismatch, Corrupt and Conflict; empty otherwise.
    const std::string& text() const { return f_.text; }
    // UnsupportedVersion.
    std::uint16_t found() const { return f_.found; }
    std::uint16_t supported() const { return f_.supported; }
    // ReplicaOfCluster.
    const ClusterReplicaMode& replica() const { return f_.replica; }
    // Io; nullptr for the other kinds.
    const platform::IoError* io_error() const { return f_.io ? &*f_.io : nullptr; }

    // "corrupt storage-mode marker: checksum mismatch", ...
    std::string message() const;

    // This error, naming the marker file whose bytes it refuses: Corrupt and
    // UnsupportedVersion take it (unless they name one already), Io as
    // platform::IoError::in_file does, the other kinds come back unchanged.
    StorageModeError in_file(platform::FileDamage where) &&;
    // The damaged file, or nullptr when the error names none.
    const platform::FileDamage* damage() const;

private:
    using KindedError::KindedError;

    std::optional<platform::FileDamage> damage_;
};

// What the database open does with the marker it has read, and how the
// marker's errors become engine errors.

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
