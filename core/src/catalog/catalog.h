#pragma once

// The persistent description of one database, held whole in memory and
// replaced whole by every change. Lists keep their order; lookups scan them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/catalog/job_definition.h"
#include "core/src/catalog/kept_record.h"
#include "core/src/catalog/materialized_view.h"
#include "core/src/catalog/resource_group.h"
#include "core/src/catalog/routine_entries.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/error.h"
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

// The SQL pragmas kept in the catalog itself, so that they survive a reopen:
// "user_version" and "application_id", matched byte for byte.

// The catalog field that keeps the pragma `name`, or nullptr for any other
// name (a different letter case or a trailing blank included).
std::optional<std::int64_t>* persistent_pragma_field(Catalog& catalog, std::string_view name);
const std::optional<std::int64_t>* persistent_pragma_field(const Catalog& catalog, std::string_view name);

// Finding catalog routines and views by exact name (byte for byte): the
// first entry in list order. The routine forms give the entry's position, so
// a catalog change can replace or remove it in place.

std::optional<std::size_t> trigger_position(const Catalog& catalog, std::string_view name);
std::optional<std::size_t> procedure_position(const Catalog& catalog, std::string_view name);
const MaterializedViewEntry* find_materialized_view(const Catalog& catalog, std::string_view name);

// The catalog's counters (table ids, user ids, the security version, the
// catalog version) are unsigned 64-bit and never hand out 2^64 - 1: running
// into it is an error with a fixed message, never a wrap-around.

// InvalidArgument "table id space exhausted" for the largest id, whose
// successor `next_table_id` could not hold.
Result<void> check_table_id_available(uint64_t table_id);

// Full "table id namespace exhausted": the largest table id is in use, so
// `next_table_id` cannot move past it.
Error table_id_namespace_exhausted();

// Full "user-id namespace exhausted" for the largest id.
Result<void> check_user_id_available(uint64_t user_id);

// Adds one, or Conflict "security catalog version space is exhausted".
Result<void> raise_security_version(Catalog& catalog);

// The version the next command record is issued under: one above
// `catalog_version`, or Full "catalog version space exhausted" when that
// would be the largest value (so a version is never issued twice).
Result<uint64_t> next_catalog_version(const Catalog& catalog);

}  // namespace rerazuder::core
