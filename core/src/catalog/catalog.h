#pragma once

// The persistent description of one database, held whole in memory and
// replaced whole by every change. Lists keep their order; lookups scan them.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/catalog/job_definition.h"
#include "core/src/catalog/kept_record.h"
#include "core/src/catalog/materialized_view.h"
#include "core/src/catalog/resource_group.h"
#include "core/src/catalog/routine_entries.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/security/catalog_security_view.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/security_catalog.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

// The newest command records the catalog keeps.
inline constexpr std::size_t kCommandLogCapacity = 256;

struct Catalog {
    uint64_t db_epoch = 0;
    uint64_t next_table_id = 0;
    uint64_t next_segment_no = 0;
    std::vector<CatalogEntry> tables{};
    std::vector<ProcedureEntry> procedures{};
    std::vector<TriggerEntry> triggers{};
    std::vector<ExternalTableEntry> external_tables{};
    std::vector<MaterializedViewEntry> materialized_views{};
    SecurityCatalog security{};
    uint64_t security_version = 0;
    std::vector<UserEntry> users{};
    std::vector<RoleEntry> roles{};
    // 0 stands for 1: user creation never hands out the id 0.
    uint64_t next_user_id = 0;
    bool require_auth = false;
    std::optional<int64_t> user_version{};
    std::optional<int64_t> application_id{};
    uint64_t catalog_version = 0;
    // Oldest first, at most kCommandLogCapacity.
    std::vector<CatalogCommandRecord> command_log{};
    std::vector<ResourceGroup> resource_groups{};
    std::vector<JobDefinition> job_definitions{};

    friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The only way a working catalog is made from the current one: a deep copy.
Catalog clone_catalog(const Catalog& catalog);

// The catalog as the security checks read it; borrows the catalog, which
// must outlive the view.
class CatalogSecurityReader final : public CatalogSecurityView {
public:
    explicit CatalogSecurityReader(const Catalog& catalog) : catalog_(catalog) {}

    const Schema* live_table_schema(std::string_view name) const override;
    // External tables are carried unread until their component lands, so
    // none is found here yet.
    const std::vector<ColumnDef>* external_table_columns(std::string_view name) const override;
    const SecurityCatalog& security() const override { return catalog_.security; }
    const std::vector<UserEntry>& users() const override { return catalog_.users; }
    const std::vector<RoleEntry>& roles() const override { return catalog_.roles; }
    CatalogCounters counters() const override;
    bool require_auth() const override { return catalog_.require_auth; }
    std::vector<CatalogTableIdentity> table_identities() const override;

private:
    const Catalog& catalog_;
};

}  // namespace rerazuder::core
