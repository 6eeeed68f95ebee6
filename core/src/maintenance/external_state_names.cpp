#include "core/src/maintenance/external_state_names.h"

#include <span>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

std::optional<std::string> external_table_name(const ExternalTableEntry& entry) {
    const platform::json::JsonObject* record = entry.value.as_object();
    if (!record) return std::nullopt;
    const platform::json::JsonValue* name = record->find("name");
    if (!name || !name->as_string()) return std::nullopt;
    return *name->as_string();
}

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
