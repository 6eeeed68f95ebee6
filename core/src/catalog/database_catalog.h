#pragma once

// The catalog side of an open database object: the current catalog behind
// the catalog lock, how its file is sealed, and the catalog-publication lock
// with the security version last published beside it. The file is CATALOG
// under the database root, reached through the core's root handle.
//
// Its locks, the catalog-publication lock and the catalog lock, take their
// places in the order of core/src/guards/lock_order.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/guards/lock_order.h"

namespace rerazuder::core {

// What a principal is resolved from, copied out of one catalog.
struct PrincipalSource {
    uint64_t db_epoch = 0;
    bool require_auth = false;
    std::vector<UserEntry> users{};
    std::vector<RoleEntry> roles{};
};

class DatabaseCatalog {
public:
    DatabaseCatalog(std::optional<CatalogKey> key, Catalog initial);

    const CatalogKey* key() const { return key_ ? &*key_ : nullptr; }

    // A deep copy of the whole current catalog.
    Catalog snapshot() const;
    // The current catalog's security_version, read without the catalog lock:
    // every statement's result-cache key holds it.
    uint64_t security_version() const { return security_version_.load(std::memory_order_acquire); }
    // The current catalog's require_auth, read without the catalog lock:
    // writers check it on every staged row.
    bool require_auth() const { return require_auth_.load(std::memory_order_acquire); }
    // Runs `read` under the catalog lock in shared mode; `read` must not keep
    // a reference into the catalog nor take another lock.
    void read(const std::function<void(const Catalog&)>& read) const;

    // A publisher installs its catalog whole (under the publication lock).
    void install(Catalog catalog);
    // Raised by every install, after the catalog changed: a caller that read
    // the catalog at one value may keep what it read while the value holds.
    uint64_t installs() const { return installs_.load(std::memory_order_acquire); }
    // This catalog's number, unlike any other catalog's in the process (never
    // 0): what is kept from a catalog's reads names the catalog it came from.
    uint64_t serial() const { return serial_; }
    // Installs `candidate` unless the current catalog is newer (a larger
    // db_epoch or security_version): a catalog read back from the file never
    // rolls the one in memory back. Returns what principals resolve from in
    // the catalog current afterwards, copied under the same lock.
    PrincipalSource install_unless_older(Catalog candidate);

    CatalogPublicationMutex& publication_lock() { return publication_lock_; }
    // The publication lock held shared: no catalog is published while a
    // reader of the catalog and of the files it names holds it.
    std::shared_lock<CatalogPublicationMutex> hold_publications() const {
        return std::shared_lock(publication_lock_);
    }
    uint64_t published_security_version() const { return published_security_version_.load(); }
    void set_published_security_version(uint64_t version) { published_security_version_.store(version); }

    void count_reload() { reloads_.fetch_add(1); }
    uint64_t reloads() const { return reloads_.load(); }

private:
    const std::optional<CatalogKey> key_;
    const uint64_t serial_;
    mutable CatalogMutex catalog_lock_;
    Catalog catalog_;
    mutable CatalogPublicationMutex publication_lock_;
    std::atomic<uint64_t> published_security_version_{0};
    std::atomic<uint64_t> reloads_{0};
    std::atomic<uint64_t> installs_{0};
    // Mirror catalog_.require_auth and catalog_.security_version; stored
    // under the catalog lock by every install.
    std::atomic<bool> require_auth_{false};
    std::atomic<uint64_t> security_version_{0};
};

}  // namespace rerazuder::core
