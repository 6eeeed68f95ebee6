#pragma once

// One component of a scored-search hit: what one retriever contributed to
// the hit's fused score. The one record of the kit's documents that is
// written rather than read.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::kit {

struct SearchComponent {
    std::string retriever_name;
    // The hit's rank in that retriever's results.
    uint64_t rank = 0;
    std::string raw_score_kind;
    double raw_score_value = 0;
    double contribution = 0;

    friend bool operator==(const SearchComponent&, const SearchComponent&) = default;
};

// {"retriever_name", "rank", "raw_score_kind", "raw_score_value",
// "contribution"} in that order; a score that is not finite is null, so the
// object stays valid JSON.
platform::json::JsonValue write_search_component(const SearchComponent& component);
platform::json::JsonValue write_search_component_list(const std::vector<SearchComponent>& components);

}  // namespace rerazuder::kit
