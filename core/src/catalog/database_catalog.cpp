#include "core/src/catalog/database_catalog.h"

#include <mutex>

namespace rerazuder::core {

namespace {

uint64_t next_catalog_serial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

DatabaseCatalog::DatabaseCatalog(std::optional<CatalogKey> key, Catalog initial)
    : key_(key), serial_(next_catalog_serial()), catalog_(std::move(initial)) {
    published_security_version_.store(catalog_.security_version);
    require_auth_.store(catalog_.require_auth, std::memory_order_release);
    security_version_.store(catalog_.security_version, std::memory_order_release);
}

Catalog DatabaseCatalog::snapshot() const {
    std::shared_lock lock(catalog_lock_);
    return clone_catalog(catalog_);
}

void DatabaseCatalog::read(const std::function<void(const Catalog&)>& read) const {
    std::shared_lock lock(catalog_lock_);
    read(catalog_);
}

void DatabaseCatalog::install(Catalog catalog) {
    std::unique_lock lock(catalog_lock_);
    catalog_ = std::move(catalog);
    require_auth_.store(catalog_.require_auth, std::memory_order_release);
    security_version_.store(catalog_.security_version, std::memory_order_release);
    installs_.fetch_add(1, std::memory_order_release);
}

PrincipalSource DatabaseCatalog::install_unless_older(Catalog candidate) {
    std::unique_lock lock(catalog_lock_);
    const bool older = candidate.db_epoch < catalog_.db_epoch ||
                       candidate.security_version < catalog_.security_version;
    if (!older) {
        catalog_ = std::move(candidate);
        require_auth_.store(catalog_.require_auth, std::memory_order_release);
        security_version_.store(catalog_.security_version, std::memory_order_release);
        installs_.fetch_add(1, std::memory_order_release);
    }
    return PrincipalSource{catalog_.db_epoch, catalog_.require_auth, catalog_.users, catalog_.roles};
}

}  // namespace rerazuder::core
