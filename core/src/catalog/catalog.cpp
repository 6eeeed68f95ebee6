/*
 * Lookups over an in-memory catalog, and the guards on its growing numbers. The lookups scan
 * linearly, compare names exactly and return the first match as a pointer or a position, which
 * stays usable only while the searched vector is unchanged. The guards refuse a number at the end
 * of the 64-bit range before it is used, so a counter cannot wrap to 0 and repeat old values.
 */
#include "core/src/catalog/catalog.h"

#include <limits>
#include <utility>

namespace rerazuder::core {

Catalog clone_catalog(const Catalog& catalog) { return catalog; }

const Schema* CatalogSecurityReader::live_table_schema(std::string_view name) const {
    const CatalogEntry* entry = find_live_table(catalog_.tables, name);
    return entry != nullptr ? &entry->schema : nullptr;
}

// Answers null for every name, so a caller finds no external table through this reader.
const std::vector<ColumnDef>* CatalogSecurityReader::external_table_columns(std::string_view) const {
    return nullptr;
}

CatalogCounters CatalogSecurityReader::counters() const {
    return {catalog_.db_epoch, catalog_.next_table_id, catalog_.next_segment_no, catalog_.next_user_id,
            catalog_.security_version};
}

std::vector<CatalogTableIdentity> CatalogSecurityReader::table_identities() const {
    std::vector<CatalogTableIdentity> out;
    out.reserve(catalog_.tables.size());
    for (const CatalogEntry& entry : catalog_.tables) {
        // Dropped tables are listed too, told apart by the last field, so the result has one
        // element per catalog entry in the same order.
        out.push_back({entry.table_id, entry.created_epoch, entry.schema.schema_id, entry.is_dropped()});
    }
    return out;
}

const std::optional<std::int64_t>* persistent_pragma_field(const Catalog& catalog, std::string_view name) {
    if (name == "user_version") return &catalog.user_version;
    if (name == "application_id") return &catalog.application_id;
    return nullptr;
}

std::optional<std::int64_t>* persistent_pragma_field(Catalog& catalog, std::string_view name) {
    // The field of a catalog the caller may change.
    return const_cast<std::optional<std::int64_t>*>(persistent_pragma_field(std::as_const(catalog), name));
}

std::optional<std::size_t> trigger_position(const Catalog& catalog, std::string_view name) {
    for (std::size_t i = 0; i < catalog.triggers.size(); ++i) {
        if (catalog.triggers[i].trigger.name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> procedure_position(const Catalog& catalog, std::string_view name) {
    for (std::size_t i = 0; i < catalog.procedures.size(); ++i) {
        if (catalog.procedures[i].procedure.name == name) return i;
    }
    return std::nullopt;
}

const MaterializedViewEntry* find_materialized_view(const Catalog& catalog, std::string_view name) {
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.name == name) return &view;
    }
    return nullptr;
}

namespace {
constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
}

Result<void> check_table_id_available(uint64_t table_id) {
    // The largest value is never accepted as an id, so the number after any accepted id still fits
    // in 64 bits.
    if (table_id == kLargest) return fail(Error::invalid_argument("table id space exhausted"));
    return {};
}

Error table_id_namespace_exhausted() { return Error::full("table id namespace exhausted"); }

Result<void> check_user_id_available(uint64_t user_id) {
    if (user_id == kLargest) return fail(Error::full("user-id namespace exhausted"));
    return {};
}

Result<void> raise_security_version(Catalog& catalog) {
    // Tested before the increment, so a failure leaves the catalog unchanged.
    if (catalog.security_version == kLargest) {
        return fail(Error::conflict("security catalog version space is exhausted"));
    }
    ++catalog.security_version;
    return {};
}

Result<uint64_t> next_catalog_version(const Catalog& catalog) {
    // The highest version returned is the largest value minus one: a catalog two below the largest
    // still gets it, and the next call fails. The catalog is only read, so storing the new version
    // is up to the caller.
    if (catalog.catalog_version >= kLargest - 1) return fail(Error::full("catalog version space exhausted"));
    return catalog.catalog_version + 1;
}

}  // namespace rerazuder::core
