#include "kit-core/src/json/search_component.h"

#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Written only; the writer gives null for NaN and the infinities.
constexpr auto kComponentForm = json::record_form<SearchComponent>(
    {"struct SearchComponent"}, nullptr,
    json::field("retriever_name", &SearchComponent::retriever_name),
    json::field("rank", &SearchComponent::rank),
    json::field("raw_score_kind", &SearchComponent::raw_score_kind),
    json::field("raw_score_value", &SearchComponent::raw_score_value),
    json::field("contribution", &SearchComponent::contribution));

}  // namespace

json::JsonValue write_search_component(const SearchComponent& component) {
    return kComponentForm.tree(component);
}

json::JsonValue write_search_component_list(const std::vector<SearchComponent>& components) {
    json::JsonArray out;
    out.reserve(components.size());
    for (const SearchComponent& component : components) out.push_back(write_search_component(component));
    return out;
}

}  // namespace rerazuder::kit
