#include "core/src/open/open_change_sets.h"

#include <optional>
#include <string>

#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_write.h"

namespace rerazuder::core {

namespace {

// The schema's compact JSON, or none when it could not be read back.
std::optional<std::string> schema_encoding(const Schema& schema) {
    if (!validate_schema_persistable(schema)) return std::nullopt;
    return to_compact_json(schema);
}

}  // namespace

std::unordered_set<uint64_t> collect_schema_changes(const std::vector<CatalogEntry>& entries, const Catalog& catalog) {
    std::unordered_set<uint64_t> changed;
    for (const CatalogEntry& entry : entries) {
        const CatalogEntry* known = nullptr;
        for (const CatalogEntry& candidate : catalog.tables) {
            if (candidate.table_id == entry.table_id) {
                known = &candidate;
                break;
            }
        }
        if (known == nullptr) continue;
        // Equal schemas encode alike: only unequal ones are compared by
        // their encodings, which may still agree.
        if (known->schema == entry.schema) continue;
        if (schema_encoding(known->schema) != schema_encoding(entry.schema)) changed.insert(entry.table_id);
    }
    return changed;
}

}  // namespace rerazuder::core
