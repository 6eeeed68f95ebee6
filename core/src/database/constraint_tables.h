#pragma once

// The constraint steps' copy of the catalog's tables, made once per catalog
// install instead of once per commit: the first commit after an install
// copies every live table's constraints, later ones share that copy until
// the next install. Its mutex is a leaf, held only to look at or replace
// the shared copy, never across the catalog read that builds one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/database_catalog.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// A table of the catalog that is not dropped, with a copy of its
// constraints: all the constraint steps read of its schema (a copy of the
// whole schema of every table cost each commit more than its checks).
struct TableInfo {
    std::string name;
    std::uint64_t table_id = 0;
    TableConstraints constraints;
};

// Every live table in catalog order; none when no live table has a
// unique, foreign-key or check constraint.
using ConstraintTableList = std::shared_ptr<const std::vector<TableInfo>>;

class ConstraintTables {
public:
    // The list for the catalog as it stands.
    ConstraintTableList current(const DatabaseCatalog& catalog) const;

private:
    mutable std::mutex mu_;
    // The install the list was read at, none before the first read.
    mutable std::optional<std::uint64_t> installs_;
    mutable ConstraintTableList tables_;
};

}  // namespace rerazuder::core
