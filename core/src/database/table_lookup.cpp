#include "core/src/database/table_lookup.h"

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

// The names this thread resolved last, each with the catalog it read (by
// serial) and that catalog's install count read before it: the answer holds
// while the count is unchanged, since any change to the tables comes with a
// whole install. A single write resolves the same few tables a dozen times
// per commit; a kept answer costs a compare instead of a catalog read.
// Only found ids are kept: a refusal always reads the catalog again.
class ResolvedNames {
public:
    std::optional<std::uint64_t> find(std::uint64_t catalog, std::uint64_t installs, std::string_view name,
                                      bool building) const {
        for (const Slot& slot : slots_) {
            if (slot.catalog == catalog && slot.installs == installs && slot.building == building &&
                slot.length == name.size() && std::memcmp(slot.name.data(), name.data(), name.size()) == 0) {
                return slot.table_id;
            }
        }
        return std::nullopt;
    }

    // Kept over the oldest slot; a name longer than a slot is not kept.
    void keep(std::uint64_t catalog, std::uint64_t installs, std::string_view name, bool building,
              std::uint64_t table_id) {
        if (name.size() > kNameBytes) return;
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.catalog = catalog;
        slot.installs = installs;
        slot.table_id = table_id;
        slot.building = building;
        slot.length = static_cast<std::uint8_t>(name.size());
        std::memcpy(slot.name.data(), name.data(), name.size());
    }

private:
    static constexpr std::size_t kNameBytes = 46;
    struct Slot {
        // 0 names no catalog: serials start at 1.
        std::uint64_t catalog = 0;
        std::uint64_t installs = 0;
        std::uint64_t table_id = 0;
        bool building = false;
        std::uint8_t length = 0;
        std::array<char, kNameBytes> name{};
    };
    std::array<Slot, 8> slots_{};
    std::size_t next_ = 0;
};

thread_local ResolvedNames resolved_names;

}  // namespace

TableHandle mount_on_core(DatabaseCore& core, TableEngine table) {
    table.attach_commit_services(core.read_only_replica(), core.table_commit_services());
    table.share_visibility(core.visibility());
    const std::uint64_t table_id = table.table_id();
    TableHandle handle = share_table_engine(std::move(table));
    core.mounted_tables().mount(table_id, handle);
    return handle;
}

Result<std::uint64_t> table_id_by_name(const DatabaseCore& core, std::string_view name) {
    const std::optional<std::uint64_t> table_id = catalog_table_id(core, name, false);
    if (!table_id) return fail(Error::not_found(fmt::format("table {} not found", name)));
    return *table_id;
}

Result<std::uint64_t> collect_table_id_by_name(const Database& database, std::string_view name,
                                               std::set<std::uint64_t>& table_ids) {
    auto table_id = table_id_by_name(database.core(), name);
    if (table_id) table_ids.insert(*table_id);
    return table_id;
}

std::optional<std::uint64_t> catalog_table_id(const DatabaseCore& core, std::string_view name, bool building) {
    // The count is read before the catalog: an install racing the read
    // leaves the answer stamped with the older count, so it is never used.
    const DatabaseCatalog& catalog = core.catalog();
    const std::uint64_t installs = catalog.installs();
    ResolvedNames& resolved = resolved_names;
    if (auto kept = resolved.find(catalog.serial(), installs, name, building)) return kept;
    // The lookup's inputs and answer reached through one reference, so the
    // callable fits in the function wrapper without a heap cell per lookup.
    struct Lookup {
        std::string_view name;
        bool building;
        std::optional<std::uint64_t> table_id;
    } lookup{name, building, std::nullopt};
    catalog.read([&lookup](const Catalog& current) {
        const CatalogEntry* entry = lookup.building ? find_building_table(current.tables, lookup.name)
                                                    : find_live_table(current.tables, lookup.name);
        if (entry != nullptr) lookup.table_id = entry->table_id;
    });
    if (lookup.table_id) resolved.keep(catalog.serial(), installs, name, building, *lookup.table_id);
    return lookup.table_id;
}

Result<NamedTable> named_table(const DatabaseCore& core, std::string_view name) {
    if (auto owned = core.check_owner_process(); !owned) return fail(std::move(owned.error()));
    auto table_id = table_id_by_name(core, name);
    if (!table_id) return fail(std::move(table_id.error()));
    std::optional<TableHandle> handle = core.mounted_tables().find(*table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", name)));
    return NamedTable{*table_id, std::move(*handle)};
}

Result<TableHandle> table_handle(const DatabaseCore& core, std::string_view name) {
    auto named = named_table(core, name);
    if (!named) return fail(std::move(named.error()));
    return std::move(named->handle);
}

Result<TableHandle> table_handle(const Database& database, std::string_view name) {
    return table_handle(database.core(), name);
}

Result<TableHandle> table_handle_by_id(const DatabaseCore& core, std::uint64_t table_id) {
    std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table id {} not mounted", table_id)));
    return std::move(*handle);
}

std::optional<std::uint64_t> mounted_flushed_epoch(const DatabaseCore& core, std::uint64_t table_id) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return std::nullopt;
    return lock_table(*handle).table().files().flushed_epoch;
}

}  // namespace rerazuder::core
