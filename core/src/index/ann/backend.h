#pragma once

// The interface of one segment of an ANN index, whatever its structure, and
// the entries segments hand to one another when they are merged.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"

namespace rerazuder::core::index {

// An interruption check: success, or the error that ends the operation.
using AnnCheck = std::function<Result<void>()>;

// The check that always succeeds.
const AnnCheck& no_op_check();

// One stored vector's code and its row id.
struct AnnEntry {
    std::vector<uint8_t> bytes;
    uint64_t row_id = 0;

    friend bool operator==(const AnnEntry&, const AnnEntry&) = default;
};

using SegmentHits = std::vector<std::pair<uint64_t, double>>;

struct AnnCheckpointPayload;

class AnnBackend {
public:
    virtual ~AnnBackend() = default;

    // False only for Hamming distances.
    virtual bool float_distances() const = 0;
    virtual uint64_t len() const = 0;
    bool is_empty() const { return len() == 0; }
    virtual Result<void> insert(std::span<const float> vector, uint64_t row_id, const AnnCheck& check) = 0;
    virtual Result<void> prepare_seal(const AnnCheck& check) = 0;
    // Up to k (row id, distance) pairs by distance then row id.
    virtual Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t ef_search,
                                       const AiQueryBudget* budget) const = 0;
    // In the segment's storage order.
    virtual std::vector<AnnEntry> entries() const = 0;
    virtual AnnCheckpointPayload checkpoint_state() const = 0;
    virtual std::unique_ptr<AnnBackend> fresh() const = 0;
    // A segment of this configuration holding exactly `entries`, inserted in order.
    virtual std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const = 0;
    // What rebuild_from gives for this segment's entries followed by `more`.
    // A segment built by inserting its entries in order from empty (a graph)
    // gets there by a copy of itself that takes `more` only.
    virtual std::unique_ptr<AnnBackend> extended_with(const std::vector<AnnEntry>& more) const {
        std::vector<AnnEntry> all = entries();
        all.insert(all.end(), more.begin(), more.end());
        return rebuild_from(all);
    }
    virtual std::unique_ptr<AnnBackend> clone_box() const = 0;
};

}  // namespace rerazuder::core::index
