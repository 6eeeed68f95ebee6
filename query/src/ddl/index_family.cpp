/*
 * Matches index names to a family by a prefix ending at an underscore.
 */
#include "query/src/ddl/index_family.h"

namespace rerazuder::query::ddl {

bool extends_index_family(std::string_view name, std::string_view family) {
    // The length test comes first and keeps the subscript in range. For family idx, idx_a matches,
    // while idx2 and idx do not.
    return name.size() > family.size() && name.starts_with(family) && name[family.size()] == '_';
}

std::vector<std::string> matching_index_names(const std::vector<core::IndexDef>& indexes, std::string_view family) {
    std::vector<std::string> names;
    for (const core::IndexDef& index : indexes) {
        if (index.name == family || extends_index_family(index.name, family)) names.push_back(index.name);
    }
    return names;
}

}  // namespace rerazuder::query::ddl
