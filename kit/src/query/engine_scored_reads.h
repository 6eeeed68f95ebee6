#pragma once

// The kit's scored reads answered by the engine: a hybrid search runs as the
// engine's scored read for the handle's session principal, so the hits hold
// only the rows, cells and masked values that principal may see; text
// retrieval embeds the query with the column's provider and runs the
// secured ANN read. Hard conditions go to the engine by column id; one
// naming no column of the table is a validation error. These are a
// transaction's default reads.

#include <memory>

#include "core/include/database/database.h"
#include "kit/src/query/search_spec.h"

namespace rerazuder::kit {

class EngineScoredReads final : public ScoredReads {
public:
    explicit EngineScoredReads(std::shared_ptr<core::Database> engine) : engine_(std::move(engine)) {}

    [[nodiscard]] KitResult<std::vector<EngineSearchHit>> hybrid_search(
        std::string_view table, const HybridSearchRequest& request) const override;
    [[nodiscard]] KitResult<EngineTextResult> retrieve_text(std::string_view table, uint16_t column,
                                                            std::string_view text, uint64_t k) const override;

private:
    std::shared_ptr<core::Database> engine_;
};

}  // namespace rerazuder::kit
