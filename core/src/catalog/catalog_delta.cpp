/*
 * Carries out one catalog change by visiting the delta variant with a handler object that edits
 * the caller's catalog in place. Table changes find their entry by id, while most other records
 * are matched by name. Each handler returns a result. The ones that bear on access finish by
 * raising the security version, so an earlier error return skips that step. Nothing is rolled
 * back, so a late failure leaves the earlier edits of the same handler in the catalog.
 */
#include "core/src/catalog/catalog_delta.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/catalog/table_rename.h"

namespace rerazuder::core {

namespace {

// Replaces the first element whose key equals the new one's, keeping its place in the list, or
// appends when there is none. Later duplicates of the key stay untouched.
template <class Element, class Key>
void upsert(std::vector<Element>& list, Element element, Key key) {
    // The key of `element` is read on every comparison, so the element may be moved from only
    // after the search has ended.
    auto found = std::find_if(list.begin(), list.end(), [&](const Element& e) { return key(e) == key(element); });
    if (found != list.end()) {
        *found = std::move(element);
    } else {
        list.push_back(std::move(element));
    }
}

template <class Element, class Pred>
void remove_all(std::vector<Element>& list, Pred pred) {
    // remove_if shifts the kept elements forward in their old order and erase cuts off the
    // leftover tail. With no match the range is empty and the list stays as it was.
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

// Finds an entry whatever its state, dropped ones included. The pointer aims into `tables`, so it
// must not be used after an append to that list.
CatalogEntry* entry_with_id(Catalog& catalog, uint64_t table_id) {
    auto found = std::find_if(catalog.tables.begin(), catalog.tables.end(),
                              [&](const CatalogEntry& entry) { return entry.table_id == table_id; });
    return found == catalog.tables.end() ? nullptr : &*found;
}

// Has one overload per delta alternative, so std::visit stops compiling when an alternative has no
// handler. It holds only references and must not outlive the catalog or the checks.
class Applier {
public:
    Applier(Catalog& catalog, const CatalogRecordChecks& checks) : catalog_(catalog), checks_(checks) {}

    Result<void> operator()(const delta::NoOp&) { return {}; }

    Result<void> operator()(const delta::TableCreated& change) {
        // Comes before the addition below, which would wrap to 0 for the largest id. Creating
        // table 7 leaves `next_table_id` at 8.
        if (auto ok = check_table_id_available(change.entry.table_id); !ok) return ok;
        catalog_.next_table_id = change.entry.table_id + 1;
        catalog_.tables.push_back(change.entry);
        return {};
    }

    Result<void> operator()(const delta::TableDropped& change) {
        CatalogEntry* entry = entry_with_id(catalog_, change.table_id);
        if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} not found", change.name)));
        // Asked before this handler's first edit, so a refused drop leaves the entry live and its
        // dependents in place.
        if (auto ok = check_table_unreferenced(catalog_, change.table_id, change.name); !ok) return ok;
        // The entry stays in the list, marked with the epoch of the drop, so its id can still be
        // found.
        entry->state = DroppedTable{change.at_epoch};
        remove_table_dependents(catalog_, change.name);
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::TableRenamed& change) {
        CatalogEntry* entry = entry_with_id(catalog_, change.table_id);
        if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} not found", change.old_name)));
        entry->name = change.new_name;
        // The entry already bears the new name here, so the old one has to come from the delta. A
        // failure returns with the entry renamed.
        auto renamed = rename_table_references(catalog_, change.old_name, change.new_name, change.at_epoch, checks_);
        if (!renamed) return renamed;
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::SchemaReplaced& change) {
        CatalogEntry* entry = entry_with_id(catalog_, change.table_id);
        if (entry == nullptr) return fail(Error::not_found(fmt::format("table id {} not found", change.table_id)));
        entry->schema = change.schema;
        return {};
    }

    Result<void> operator()(const delta::UserUpserted& change) {
        auto found = std::find_if(catalog_.users.begin(), catalog_.users.end(),
                                  [&](const UserEntry& user) { return user.username == change.user.username; });
        if (found != catalog_.users.end()) {
            *found = change.user;
        } else {
            // Only a new user takes an id from the counter's space. Replacing an existing user
            // skips this check and leaves `next_user_id` alone.
            if (auto ok = check_user_id_available(change.user.id); !ok) return ok;
            catalog_.users.push_back(change.user);
            // The maximum keeps the counter from moving back: at 10, adding id 4 leaves 10, while
            // adding id 12 gives 13.
            catalog_.next_user_id = std::max(catalog_.next_user_id, change.user.id + 1);
        }
        return raise_security_version(catalog_);
    }

    // An unknown username is no error: nothing is erased, yet the security version still rises.
    Result<void> operator()(const delta::UserRemoved& change) {
        remove_all(catalog_.users, [&](const UserEntry& user) { return user.username == change.username; });
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::RoleUpserted& change) {
        // The spelled-out reference return type matters: without it the lambda would return a copy
        // of the name for every comparison.
        upsert(catalog_.roles, change.role, [](const RoleEntry& role) -> const std::string& { return role.name; });
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::RoleRemoved& change) {
        remove_all(catalog_.roles, [&](const RoleEntry& role) { return role.name == change.name; });
        // Users hold roles by name, so a name left behind would give its old holders any role
        // created later under the same name.
        for (UserEntry& user : catalog_.users) {
            remove_all(user.roles, [&](const std::string& role) { return role == change.name; });
        }
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::SecurityReplaced& change) {
        catalog_.security = change.security;
        return raise_security_version(catalog_);
    }

    Result<void> operator()(const delta::TriggerUpserted& change) {
        upsert(catalog_.triggers, TriggerEntry{change.trigger},
               [](const TriggerEntry& entry) -> const std::string& { return entry.trigger.name; });
        return {};
    }

    Result<void> operator()(const delta::TriggerRemoved& change) {
        remove_all(catalog_.triggers, [&](const TriggerEntry& entry) { return entry.trigger.name == change.name; });
        return {};
    }

    Result<void> operator()(const delta::ProcedureUpserted& change) {
        upsert(catalog_.procedures, ProcedureEntry{change.procedure},
               [](const ProcedureEntry& entry) -> const std::string& { return entry.procedure.name; });
        return {};
    }

    Result<void> operator()(const delta::ProcedureRemoved& change) {
        remove_all(catalog_.procedures,
                   [&](const ProcedureEntry& entry) { return entry.procedure.name == change.name; });
        return {};
    }

    Result<void> operator()(const delta::MaterializedViewUpserted& change) {
        (void)set_materialized_view(catalog_, change.view);
        return {};
    }

    Result<void> operator()(const delta::MaterializedViewRemoved& change) {
        remove_materialized_views_named(catalog_, change.name);
        return {};
    }

    Result<void> operator()(const delta::ResourceGroupUpserted& change) {
        upsert(catalog_.resource_groups, change.group,
               [](const ResourceGroup& group) -> const std::string& { return group.name; });
        return {};
    }

    Result<void> operator()(const delta::ResourceGroupRemoved& change) {
        remove_all(catalog_.resource_groups, [&](const ResourceGroup& group) { return group.name == change.name; });
        return {};
    }

    Result<void> operator()(const delta::JobUpserted& change) {
        // Jobs are matched by id, so a job with a known `job_id` takes the old one's place
        // whatever else differs.
        upsert(catalog_.job_definitions, change.job, [](const JobDefinition& job) { return job.job_id; });
        return {};
    }

private:
    Catalog& catalog_;
    const CatalogRecordChecks& checks_;
};

}  // namespace

Result<void> apply_catalog_delta(const CatalogDelta& change, Catalog& catalog, const CatalogRecordChecks& checks) {
    // The handler object is a temporary that lives until the visit returns. std::visit needs the
    // same return type from every overload, which is why handlers that cannot fail also return a
    // Result.
    return std::visit(Applier(catalog, checks), change);
}

}  // namespace rerazuder::core
