#pragma once

// The open lease: what makes one open of a database root exclusive, in this
// process (its registry keys) and against other processes (the sibling lock
// file beside the root and `_meta/.lock` inside it), together with the
// pinned root directory under which every file of the root is opened. One
// holder at a time owns it (a front end, then the full open, then the
// database); letting it go unregisters the root and releases both locks, so
// the root can be opened again at once.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/lease/canonical_root.h"
#include "core/src/lease/process_registry.h"
#include "platform/include/files.h"

namespace rerazuder::core {

class OpenLease;

// Resolves `root_path` (which need not exist) to its canonical form,
// registers that path and takes the sibling lock with the time-out. The
// lease holds the path key and the sibling lock; no root is pinned and no
// metadata lock taken. Errors: the canonical-root errors (Io); an open root,
// DatabaseLocked naming `root_path` as given with the already-open text;
// Full when lease ids are exhausted; a held sibling lock, DatabaseLocked
// naming `root_path` with the lock error's text; Io when the lock file
// cannot be opened. A failure leaves nothing registered or locked.
Result<OpenLease> acquire_open_lease(const std::string& root_path, std::uint32_t timeout_ms);

// acquire_open_lease of a root already resolved to `canonical`, `root_path`
// as given standing in its messages; the same errors but the resolving.
Result<OpenLease> acquire_resolved_lease(const CanonicalRoot& canonical, const std::string& root_path,
                                         std::uint32_t timeout_ms);

// Registers the identity of the root directory under the lease's id and adds
// the key to the lease; nothing to do when the lease has it already. Io when
// the identity cannot be read; DatabaseLocked (the lease's root path, the
// already-open text) when another lease holds the directory.
Result<void> register_root_identity(OpenLease& lease, const DurableDir& root);

// Checks that every key of the lease is still registered under its id and
// marks the root open; Conflict "database-open reservation changed during
// initialization" otherwise. The full open's last step.
Result<void> confirm_open_lease(OpenLease& lease);

// Unlocks the metadata lock and then the sibling lock (errors ignored), then
// removes each of the lease's keys that still carries its id. Once only;
// nothing at all in a process other than the one that took the lease (a
// forked child must not unlock its parent's files). The handles are closed
// when the lease is destroyed, which releases it first.
void release_open_lease(OpenLease& lease);

// Takes `_meta/.lock` under the pinned root with the time-out and keeps it in
// the lease. Other "database root descriptor was not pinned" without a root;
// Io when the file cannot be opened (a link or directory there is refused);
// DatabaseLocked naming `root_path` with the lock error's text when it is held.
Result<void> lock_meta_file(OpenLease& lease, const std::string& root_path, std::uint32_t timeout_ms);

class OpenLease {
public:
    OpenLease(OpenLease&& other) noexcept;
    OpenLease& operator=(OpenLease&& other) noexcept;
    OpenLease(const OpenLease&) = delete;
    OpenLease& operator=(const OpenLease&) = delete;
    ~OpenLease();

    const std::string& root_path() const { return root_path_; }
    std::uint64_t lease_id() const { return lease_id_; }
    // The path key first, then the identity key once registered.
    const std::vector<RootKey>& keys() const { return keys_; }
    // The pinned root, or null before it is pinned.
    const std::shared_ptr<const DurableDir>& root() const { return root_; }
    // The root's `_meta` as the lease opened it (a real directory), or null
    // before it is pinned: the open's readers of `_meta` files go through it
    // instead of walking from the root to it again for each file.
    const std::shared_ptr<const DurableDir>& meta() const { return meta_; }
    bool holds_meta_lock() const { return meta_lock_.valid(); }
    pid_t owner_pid() const { return owner_pid_; }

    // Pins the root directory (replacing an earlier one, and the `_meta`
    // pinned under it).
    void pin_root(std::shared_ptr<const DurableDir> root) {
        root_ = std::move(root);
        meta_.reset();
    }
    // Pins `_meta`, opened under the pinned root, with the root's flushing.
    void pin_meta(DurableDir meta);

private:
    friend Result<OpenLease> acquire_resolved_lease(const CanonicalRoot&, const std::string&, std::uint32_t);
    friend Result<void> register_root_identity(OpenLease&, const DurableDir&);
    friend Result<void> confirm_open_lease(OpenLease&);
    friend void release_open_lease(OpenLease&);
    friend Result<void> lock_meta_file(OpenLease&, const std::string&, std::uint32_t);

    // A reserved lease: its path key is registered under `lease_id`.
    OpenLease(std::string root_path, std::uint64_t lease_id, RootKey path_key);

    platform::fs::UniqueFd meta_lock_;
    std::vector<RootKey> keys_;
    std::string root_path_;
    std::uint64_t lease_id_ = 0;
    platform::fs::UniqueFd sibling_lock_;
    std::shared_ptr<const DurableDir> root_;
    std::shared_ptr<const DurableDir> meta_;
    pid_t owner_pid_ = 0;
    bool released_ = false;
};

// What open_registered hands back: the root path and the lease.
struct RegisteredRoot {
    std::string root_path;
    OpenLease lease;
};

// The open path: the lease of an existing root given as its open directory,
// with both keys registered, the root pinned and `_meta/.lock` taken. Errors:
// Io when the canonical form of the root's path is unavailable; those of
// acquire_open_lease, register_root_identity and lock_meta_file; NotFound
// "no database metadata found at {quoted canonical path}" when `_meta` is
// missing or not a real directory. A failure releases everything.
Result<RegisteredRoot> open_registered(DurableDir root, std::uint32_t timeout_ms);

}  // namespace rerazuder::core
