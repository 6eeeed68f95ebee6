#pragma once

// One ranked query of a search request: nearest neighbours of a vector, a
// weighted-term (sparse) query, or a set-similarity query, each on one
// column and asking for its best `k` rows.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/src/schema/sparse_vector.h"
#include "core/src/sorted_run/search/set_member.h"

namespace rerazuder::core {

struct HybridRetriever {
    enum class Kind : uint8_t { Ann = 0, Sparse = 1, MinHash = 2 };

    uint16_t column = 0;
    uint64_t k = 0;
    // The query decides the kind, in the order of `Kind`.
    std::variant<std::vector<float>, std::vector<SparseEntry>, std::vector<SetMember>> query;

    Kind kind() const { return static_cast<Kind>(query.index()); }
};

}  // namespace rerazuder::core
