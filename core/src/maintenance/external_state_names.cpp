#include "core/src/maintenance/external_state_names.h"

#include <span>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

bool is_valid_utf8_name(std::string_view name) {
    return !platform::describe_invalid_utf8(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::set<std::string, std::less<>> external_table_names(const Catalog& catalog) {
    std::set<std::string, std::less<>> names;
    for (const ExternalTableEntry& external : catalog.external_tables) {
        if (auto name = external_table_name(external)) names.insert(std::move(*name));
    }
    return names;
}

}  // namespace rerazuder::core
