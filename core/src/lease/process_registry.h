#pragma once

// The process-wide registry of open database roots: the in-process half of
// "a root is open at most once". A root is known under its canonical path
// (taken before anything on disk is touched) and under its directory's
// identity (taken once the directory is open), so a second open is refused
// whether it names the root the same way or reaches the directory by another
// path.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/error.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// A canonical root path, compared name by name: repeated separators and "."
// components make no difference; letter case does.
class RootPathKey {
public:
    explicit RootPathKey(std::string_view canonical_path);
    const std::string& normalized() const { return normalized_; }
    friend auto operator<=>(const RootPathKey&, const RootPathKey&) = default;

private:
    std::string normalized_;
};

// Keys of different kinds are never equal.
using RootKey = std::variant<RootPathKey, platform::fs::FileIdentity>;

enum class RootState : std::uint8_t { Reserved, Open };

struct RootEntry {
    RootState state = RootState::Reserved;
    // The lease that registered the key.
    std::uint64_t lease_id = 0;
};

// "database is already open in this process; reuse the existing
// Database" (the handle the caller opened it with), as DatabaseLocked
// naming `path`.
Error already_open_error(std::string path);

// One mutex over the map and the lease-id counter, held only for lookups and
// updates, never across file operations, and with no other lock taken under
// it.
class OpenDatabaseRegistry {
public:
    // Lease ids follow `last_issued_id`; the process registry starts at 0, so
    // its first lease has id 1.
    explicit OpenDatabaseRegistry(std::uint64_t last_issued_id = 0);
    OpenDatabaseRegistry(const OpenDatabaseRegistry&) = delete;
    OpenDatabaseRegistry& operator=(const OpenDatabaseRegistry&) = delete;

    // Registers `key` as reserved under a new lease id and returns the id.
    // Fails with already_open_error(path_in_message) when the key is present,
    // and with Full "process database-open lease namespace exhausted" when
    // every id has been issued.
    Result<std::uint64_t> reserve(const RootKey& key, std::string path_in_message);
    // Registers one more key of an existing lease; already_open_error when
    // the key is present under any lease.
    Result<void> add(const RootKey& key, std::uint64_t lease_id, std::string path_in_message);
    // Checks that every key still carries `lease_id` and marks them open;
    // Conflict "database-open reservation changed during initialization"
    // (nothing changed) otherwise, or when there are no keys.
    Result<void> confirm(std::span<const RootKey> keys, std::uint64_t lease_id);
    // Removes each key whose entry carries `lease_id`; an entry that is
    // missing or carries another id is left alone.
    void remove(std::span<const RootKey> keys, std::uint64_t lease_id);

    std::optional<RootEntry> find(const RootKey& key);

private:
    // Entries copied into a forked child belong to the parent's leases,
    // whose databases the child cannot use: the child starts without them
    // (the lock files still keep it away from roots the parent holds).
    void forget_entries_of_parent();

    std::mutex mu_;
    std::map<RootKey, RootEntry> entries_;
    std::uint64_t last_issued_id_;
    pid_t owner_pid_;
};

// The process's registry, created on first use and never destroyed.
OpenDatabaseRegistry& process_open_registry();

}  // namespace rerazuder::core
