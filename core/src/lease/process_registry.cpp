#include "core/src/lease/process_registry.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/src/lease/canonical_root.h"

namespace rerazuder::core {

RootPathKey::RootPathKey(std::string_view canonical_path) : normalized_(1, '/') {
    for (const std::string& name : path_components(canonical_path)) {
        if (normalized_.size() > 1) normalized_ += '/';
        normalized_ += name;
    }
}

Error already_open_error(std::string path) {
    return Error::database_locked(
        std::move(path),
        "database is already open in this process; reuse the existing Database");
}

OpenDatabaseRegistry::OpenDatabaseRegistry(std::uint64_t last_issued_id)
    : last_issued_id_(last_issued_id), owner_pid_(::getpid()) {}

void OpenDatabaseRegistry::forget_entries_of_parent() {
    const pid_t pid = ::getpid();
    if (pid == owner_pid_) return;
    entries_.clear();
    owner_pid_ = pid;
}

Result<std::uint64_t> OpenDatabaseRegistry::reserve(const RootKey& key, std::string path_in_message) {
    std::lock_guard lock(mu_);
    forget_entries_of_parent();
    if (entries_.contains(key)) return fail(already_open_error(std::move(path_in_message)));
    if (last_issued_id_ == std::numeric_limits<std::uint64_t>::max()) {
        return fail(Error::full("process database-open lease namespace exhausted"));
    }
    const std::uint64_t lease_id = ++last_issued_id_;
    entries_.emplace(key, RootEntry{RootState::Reserved, lease_id});
    return lease_id;
}

Result<void> OpenDatabaseRegistry::add(const RootKey& key, std::uint64_t lease_id,
                                       std::string path_in_message) {
    std::lock_guard lock(mu_);
    forget_entries_of_parent();
    if (!entries_.emplace(key, RootEntry{RootState::Reserved, lease_id}).second) {
        return fail(already_open_error(std::move(path_in_message)));
    }
    return {};
}

Result<void> OpenDatabaseRegistry::confirm(std::span<const RootKey> keys, std::uint64_t lease_id) {
    std::lock_guard lock(mu_);
    forget_entries_of_parent();
    const auto held = [&](const RootKey& key) {
        auto it = entries_.find(key);
        return it != entries_.end() && it->second.lease_id == lease_id;
    };
    if (keys.empty() || !std::ranges::all_of(keys, held)) {
        return fail(Error::conflict("database-open reservation changed during initialization"));
    }
    for (const RootKey& key : keys) entries_[key].state = RootState::Open;
    return {};
}

void OpenDatabaseRegistry::remove(std::span<const RootKey> keys, std::uint64_t lease_id) {
    std::lock_guard lock(mu_);
    forget_entries_of_parent();
    for (const RootKey& key : keys) {
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.lease_id == lease_id) entries_.erase(it);
    }
}

std::optional<RootEntry> OpenDatabaseRegistry::find(const RootKey& key) {
    std::lock_guard lock(mu_);
    forget_entries_of_parent();
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

OpenDatabaseRegistry& process_open_registry() {
    // Never destroyed: a lease released during static destruction still finds it.
    static OpenDatabaseRegistry* registry = new OpenDatabaseRegistry();
    return *registry;
}

}  // namespace rerazuder::core
