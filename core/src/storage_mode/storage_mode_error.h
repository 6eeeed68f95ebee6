#pragma once

// The storage-mode marker's own failures. The open turns them into engine
// errors with storage_mode_error_to_engine_error (storage_mode_open.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/src/storage_mode/storage_mode.h"
#include "platform/src/io_error.h"

namespace rerazuder::core {

class StorageModeError {
public:
    enum class Kind { ReplicaOfCluster, IdentityMismatch, Corrupt, UnsupportedVersion, Conflict, Io };

    static StorageModeError replica_of_cluster(ClusterReplicaMode identity);
    static StorageModeError identity_mismatch(std::string text);
    static StorageModeError corrupt(std::string text);
    static StorageModeError unsupported_version(std::uint16_t found, std::uint16_t supported);
    static StorageModeError conflict(std::string text);
    static StorageModeError io(platform::IoError error);

    Kind kind() const { return kind_; }
    // The text of IdentityMismatch, Corrupt and Conflict; empty otherwise.
    const std::string& text() const { return text_; }
    // UnsupportedVersion.
    std::uint16_t found() const { return found_; }
    std::uint16_t supported() const { return supported_; }
    // ReplicaOfCluster.
    const ClusterReplicaMode& replica() const { return replica_; }
    // Io; nullptr for the other kinds.
    const platform::IoError* io_error() const { return io_ ? &*io_ : nullptr; }

    // "corrupt storage-mode marker: checksum mismatch", ...
    std::string message() const;

    // This error, naming the marker file whose bytes it refuses: Corrupt and
    // UnsupportedVersion take it (unless they name one already), Io as
    // platform::IoError::in_file does, the other kinds come back unchanged.
    StorageModeError in_file(platform::FileDamage where) &&;
    // The damaged file, or nullptr when the error names none.
    const platform::FileDamage* damage() const;

private:
    explicit StorageModeError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::uint16_t found_ = 0;
    std::uint16_t supported_ = 0;
    ClusterReplicaMode replica_;
    std::optional<platform::IoError> io_;
    std::optional<platform::FileDamage> damage_;
};

}  // namespace rerazuder::core
