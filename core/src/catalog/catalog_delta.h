#pragma once

// What one validated catalog command changes, and its application to a
// catalog. A delta owns copies of the records it installs, so the caller can
// still read it after applying it; it lives in memory only.

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/error.h"

namespace rerazuder::core {

namespace delta {

struct NoOp {
    friend bool operator==(const NoOp&, const NoOp&) = default;
};
struct TableCreated {
    CatalogEntry entry{};
    friend bool operator==(const TableCreated&, const TableCreated&) = default;
};
struct TableDropped {
    uint64_t table_id = 0;
    std::string name{};
    uint64_t at_epoch = 0;
    friend bool operator==(const TableDropped&, const TableDropped&) = default;
};
struct TableRenamed {
    uint64_t table_id = 0;
    std::string old_name{};
    std::string new_name{};
    uint64_t at_epoch = 0;
    friend bool operator==(const TableRenamed&, const TableRenamed&) = default;
};
struct SchemaReplaced {
    uint64_t table_id = 0;
    Schema schema{};
    friend bool operator==(const SchemaReplaced&, const SchemaReplaced&) = default;
};
struct UserUpserted {
    UserEntry user{};
    friend bool operator==(const UserUpserted&, const UserUpserted&) = default;
};
struct UserRemoved {
    std::string username{};
    friend bool operator==(const UserRemoved&, const UserRemoved&) = default;
};
struct RoleUpserted {
    RoleEntry role{};
    friend bool operator==(const RoleUpserted&, const RoleUpserted&) = default;
};
struct RoleRemoved {
    std::string name{};
    friend bool operator==(const RoleRemoved&, const RoleRemoved&) = default;
};
struct SecurityReplaced {
    SecurityCatalog security{};
    friend bool operator==(const SecurityReplaced&, const SecurityReplaced&) = default;
};
struct TriggerUpserted {
    StoredTrigger trigger{};
    friend bool operator==(const TriggerUpserted&, const TriggerUpserted&) = default;
};
struct TriggerRemoved {
    std::string name{};
    friend bool operator==(const TriggerRemoved&, const TriggerRemoved&) = default;
};
struct ProcedureUpserted {
    StoredProcedure procedure{};
    friend bool operator==(const ProcedureUpserted&, const ProcedureUpserted&) = default;
};
struct ProcedureRemoved {
    std::string name{};
    friend bool operator==(const ProcedureRemoved&, const ProcedureRemoved&) = default;
};
struct MaterializedViewUpserted {
    MaterializedViewEntry view{};
    friend bool operator==(const MaterializedViewUpserted&, const MaterializedViewUpserted&) = default;
};
struct MaterializedViewRemoved {
    std::string name{};
    friend bool operator==(const MaterializedViewRemoved&, const MaterializedViewRemoved&) = default;
};
struct ResourceGroupUpserted {
    ResourceGroup group{};
    friend bool operator==(const ResourceGroupUpserted&, const ResourceGroupUpserted&) = default;
};
struct ResourceGroupRemoved {
    std::string name{};
    friend bool operator==(const ResourceGroupRemoved&, const ResourceGroupRemoved&) = default;
};
struct JobUpserted {
    JobDefinition job{};
    friend bool operator==(const JobUpserted&, const JobUpserted&) = default;
};

}  // namespace delta

// Variants in this order; the order carries no stored meaning.
using CatalogDelta =
    std::variant<delta::NoOp, delta::TableCreated, delta::TableDropped, delta::TableRenamed, delta::SchemaReplaced,
                 delta::UserUpserted, delta::UserRemoved, delta::RoleUpserted, delta::RoleRemoved,
                 delta::SecurityReplaced, delta::TriggerUpserted, delta::TriggerRemoved, delta::ProcedureUpserted,
                 delta::ProcedureRemoved, delta::MaterializedViewUpserted, delta::MaterializedViewRemoved,
                 delta::ResourceGroupUpserted, delta::ResourceGroupRemoved, delta::JobUpserted>;

// Applies `change` to `catalog`. Upserts replace the first element with the
// same key in place or append; removals remove every match. The deltas that
// change who may do what (table drops and renames, users, roles, the
// security catalog) raise `security_version` last. Not atomic: an error found
// after the change began leaves `catalog` partly changed, so callers apply
// deltas to a working copy they throw away on failure. `checks` validates the
// triggers a rename re-aims.
Result<void> apply_catalog_delta(const CatalogDelta& change, Catalog& catalog,
                                 const CatalogRecordChecks& checks = unavailable_record_checks());

}  // namespace rerazuder::core
