#include "core/src/catalog/catalog.h"

namespace rerazuder::core {

Catalog clone_catalog(const Catalog& catalog) { return catalog; }

const Schema* CatalogSecurityReader::live_table_schema(std::string_view name) const {
    const CatalogEntry* entry = find_live_table(catalog_.tables, name);
    return entry != nullptr ? &entry->schema : nullptr;
}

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
        out.push_back({entry.table_id, entry.created_epoch, entry.schema.schema_id, entry.is_dropped()});
    }
    return out;
}

}  // namespace rerazuder::core
