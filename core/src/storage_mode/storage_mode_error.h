#pragma once

// The storage-mode marker's own failures. The open turns them into engine
// errors with storage_mode_error_to_engine_error (storage_mode_open.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/src/kinded_error.h"
#include "core/src/storage_mode/storage_mode.h"
#include "platform/src/io_error.h"

namespace rerazuder::core {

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

}  // namespace rerazuder::core
