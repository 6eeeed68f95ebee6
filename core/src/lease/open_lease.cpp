#include "core/src/lease/open_lease.h"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/lease/canonical_root.h"
#include "core/src/lease/database_lock_files.h"
#include "core/src/lease/lock_file.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core {

OpenLease::OpenLease(std::string root_path, std::uint64_t lease_id, RootKey path_key)
    : root_path_(std::move(root_path)), lease_id_(lease_id), owner_pid_(::getpid()) {
    keys_.push_back(std::move(path_key));
}

OpenLease::OpenLease(OpenLease&& other) noexcept
    : meta_lock_(std::move(other.meta_lock_)),
      keys_(std::exchange(other.keys_, {})),
      root_path_(std::move(other.root_path_)),
      lease_id_(other.lease_id_),
      sibling_lock_(std::move(other.sibling_lock_)),
      root_(std::move(other.root_)),
      meta_(std::move(other.meta_)),
      owner_pid_(other.owner_pid_),
      released_(std::exchange(other.released_, true)) {}

OpenLease& OpenLease::operator=(OpenLease&& other) noexcept {
    if (this != &other) {
        release_open_lease(*this);
        meta_lock_ = std::move(other.meta_lock_);
        keys_ = std::exchange(other.keys_, {});
        root_path_ = std::move(other.root_path_);
        lease_id_ = other.lease_id_;
        sibling_lock_ = std::move(other.sibling_lock_);
        root_ = std::move(other.root_);
        meta_ = std::move(other.meta_);
        owner_pid_ = other.owner_pid_;
        released_ = std::exchange(other.released_, true);
    }
    return *this;
}

OpenLease::~OpenLease() { release_open_lease(*this); }

void OpenLease::pin_meta(DurableDir meta) {
    meta.sync = root_ ? root_->sync : meta.sync;
    meta_ = std::make_shared<const DurableDir>(std::move(meta));
}

void release_open_lease(OpenLease& lease) {
    if (lease.released_ || lease.owner_pid_ != ::getpid()) return;
    lease.released_ = true;
    // The entries stay until the files are unlocked, so no second open in
    // this process can slip in between and find the files still held.
    if (lease.meta_lock_.valid()) (void)unlock_file(lease.meta_lock_.get());
    if (lease.sibling_lock_.valid()) (void)unlock_file(lease.sibling_lock_.get());
    process_open_registry().remove(lease.keys_, lease.lease_id_);
}

Result<OpenLease> acquire_open_lease(const std::string& root_path, std::uint32_t timeout_ms) {
    auto canonical = resolve_canonical_root(root_path);
    if (!canonical) return fail(Error::io(canonical.error()));
    return acquire_resolved_lease(*canonical, root_path, timeout_ms);
}

Result<OpenLease> acquire_resolved_lease(const CanonicalRoot& canonical, const std::string& root_path,
                                         std::uint32_t timeout_ms) {
    RootKey path_key{RootPathKey(canonical.root_path)};
    auto lease_id = process_open_registry().reserve(path_key, root_path);
    if (!lease_id) return fail(lease_id.error());
    // From here the lease owns the reservation: any failure below destroys
    // it, which removes the path key again.
    OpenLease lease(canonical.root_path, *lease_id, std::move(path_key));
    auto sibling = take_sibling_lock(canonical, root_path, timeout_ms);
    if (!sibling) return fail(sibling.error());
    lease.sibling_lock_ = std::move(*sibling);
    return lease;
}

Result<void> register_root_identity(OpenLease& lease, const DurableDir& root) {
    auto identity = root.identity();
    if (!identity) return fail(Error::io(identity.error()));
    RootKey key{*identity};
    for (const RootKey& held : lease.keys_) {
        if (held == key) return {};
    }
    auto added = process_open_registry().add(key, lease.lease_id_, lease.root_path_);
    if (!added) return added;
    lease.keys_.push_back(std::move(key));
    return {};
}

Result<void> confirm_open_lease(OpenLease& lease) {
    return process_open_registry().confirm(lease.keys_, lease.lease_id_);
}

Result<RegisteredRoot> open_registered(DurableDir root, std::uint32_t timeout_ms) {
    auto canonical = canonical_path(root.path);
    if (!canonical) return fail(Error::io(canonical.error()));
    // Resolved once: the canonical form of a canonical path is itself, so
    // the lease takes this one rather than resolving it again.
    auto resolved = canonical_root_of(*canonical);
    if (!resolved) return fail(Error::io(resolved.error()));
    auto lease = acquire_resolved_lease(*resolved, *canonical, timeout_ms);
    if (!lease) return fail(lease.error());
    if (auto identified = register_root_identity(*lease, root); !identified) {
        return fail(identified.error());
    }
    lease->pin_root(std::make_shared<const DurableDir>(std::move(root)));
    std::string root_path = lease->root()->path;
    auto meta = open_durable_dir(*lease->root(), "_meta");
    if (!meta) {
        return fail(Error::not_found(
            fmt::format("no database metadata found at {}", quote_text(*canonical))));
    }
    lease->pin_meta(std::move(*meta));
    if (auto locked = lock_meta_file(*lease, root_path, timeout_ms); !locked) {
        return fail(locked.error());
    }
    return RegisteredRoot{std::move(root_path), std::move(*lease)};
}

}  // namespace rerazuder::core
