#include "core/src/database/constraint_tables.h"

namespace rerazuder::core {

ConstraintTableList ConstraintTables::current(const DatabaseCatalog& catalog) const {
    {
        const std::lock_guard lock(mu_);
        if (installs_ && *installs_ == catalog.installs()) return tables_;
    }
    // An install raises the count under the catalog's exclusive lock, so
    // the count read here under its shared lock is the one the copy is of.
    std::uint64_t installs = 0;
    ConstraintTableList tables;
    catalog.read([&](const Catalog& read) {
        installs = catalog.installs();
        bool constrained = false;
        for (const CatalogEntry& entry : read.tables) {
            if (!entry.is_dropped() && !entry.schema.constraints.empty()) constrained = true;
        }
        if (!constrained) return;
        auto list = std::make_shared<std::vector<TableInfo>>();
        for (const CatalogEntry& entry : read.tables) {
            if (!entry.is_dropped()) list->push_back(TableInfo{entry.name, entry.table_id, entry.schema.constraints});
        }
        tables = std::move(list);
    });
    const std::lock_guard lock(mu_);
    // A later install's list is kept when another commit stored it first.
    if (!installs_ || *installs_ < installs) {
        installs_ = installs;
        tables_ = tables;
    }
    return tables;
}

}  // namespace rerazuder::core
