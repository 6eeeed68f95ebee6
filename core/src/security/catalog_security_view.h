#pragma once

// What the security checks read of a catalog. The catalog implements this
// view of itself; the checks stay free of the catalog's other records and
// are tested over a small stand-in.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/src/schema/column_def.h"
#include "core/src/schema/schema.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/security_catalog.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

// The catalog's counters that must never go back between published states.
struct CatalogCounters {
    uint64_t db_epoch = 0;
    uint64_t next_table_id = 0;
    uint64_t next_segment_no = 0;
    uint64_t next_user_id = 0;
    uint64_t security_version = 0;
};

// A table entry's identity, for every entry (building and dropped ones too).
struct CatalogTableIdentity {
    uint64_t table_id = 0;
    uint64_t created_epoch = 0;
    uint64_t schema_id = 0;
    bool dropped = false;
};

class CatalogSecurityView {
public:
    virtual ~CatalogSecurityView() = default;

    // The schema of the first Live table named exactly `name` in catalog
    // order, or nullptr; building and dropped entries never match.
    virtual const Schema* live_table_schema(std::string_view name) const = 0;
    // The columns of the first external table named exactly `name`, or nullptr.
    virtual const std::vector<ColumnDef>* external_table_columns(std::string_view name) const = 0;

    virtual const SecurityCatalog& security() const = 0;
    virtual const std::vector<UserEntry>& users() const = 0;
    virtual const std::vector<RoleEntry>& roles() const = 0;
    virtual CatalogCounters counters() const = 0;
    virtual bool require_auth() const = 0;
    // Every table entry, in catalog order.
    virtual std::vector<CatalogTableIdentity> table_identities() const = 0;
};

}  // namespace rerazuder::core
