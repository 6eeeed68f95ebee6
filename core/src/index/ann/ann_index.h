#pragma once

// The approximate-nearest-neighbour index of one embedding column: sealed,
// shared segments (at most 7 between operations) and one active segment, all
// of the backend the options choose; searched with one merge across
// segments, frozen into one checkpoint and thawed from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/embedding_provider_ref.h"
#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/ann/backend.h"
#include "core/src/index/scored_hits.h"
#include "core/src/schema/index_options.h"

namespace rerazuder::core::index {

// The decoded checkpoint (ann/checkpoint.h), kept out of this header so that
// the graphs' headers reach only the index's own files.
struct AnnCheckpoint;

inline constexpr std::size_t kMaxSealedSegments = 7;

// An empty segment of the kind the options' algorithm and quantization
// select; any other pair is an invariant failure.
std::unique_ptr<AnnBackend> make_backend(uint64_t dimension, uint64_t m, uint64_t ef_construction,
                                         const AnnOptions& options);

class AnnIndex {
public:
    AnnIndex(uint64_t dimension, uint64_t m, uint64_t ef_construction, uint64_t ef_search, AnnOptions options);
    // Shares the sealed segments, copies the active one.
    AnnIndex(const AnnIndex& other);
    AnnIndex& operator=(const AnnIndex& other);
    AnnIndex(AnnIndex&&) noexcept = default;
    AnnIndex& operator=(AnnIndex&&) noexcept = default;

    // Write path: a vector of another length or with a non-finite component
    // is left out silently, and so is any error of the segment.
    void insert(std::span<const float> vector, uint64_t row_id);
    // Build path: the check's or the segment's error.
    Result<void> insert_checked(std::span<const float> vector, uint64_t row_id, const AnnCheck& check);
    void seal();
    Result<void> seal_checked(const AnnCheck& check);

    // InvalidArgument "embedding dimension must be {}, got {}" or "embedding
    // values must be finite" for a query this index cannot answer.
    Result<void> check_query(std::span<const float> query) const;
    // Up to k hits by distance then row id, each row once with its smallest
    // distance over every segment. `ef_search` 0 searches as wide as the
    // index's options say.
    Result<std::vector<ScoredHit>> search(std::span<const float> query, uint64_t k, const AiQueryBudget* budget,
                                          uint64_t ef_search = 0) const;

    uint64_t vector_count() const;
    bool is_empty() const;
    std::size_t sealed_segment_count() const { return sealed_->size(); }

    // The encoded checkpoint; the index is unchanged.
    std::vector<uint8_t> freeze() const;
    // A restored index, or what was wrong with the checkpoint.
    static tl::expected<AnnIndex, std::string> thaw(AnnCheckpoint checkpoint);
    static tl::expected<AnnIndex, std::string> from_checkpoint_bytes(std::span<const uint8_t> bytes);
    bool matches_options(uint64_t dimension, const AnnOptions& options) const;

    uint64_t dimension() const { return dimension_; }
    const AnnOptions& options() const { return options_; }
    // The provider identity the stored generated vectors were made with; the
    // first one bound stays for the life of this in-memory index. Never part
    // of a checkpoint.
    const std::optional<EmbeddingProviderRef>& semantic_identity() const { return semantic_identity_; }
    void set_semantic_identity(EmbeddingProviderRef identity) { semantic_identity_ = std::move(identity); }

    // Row values table maintenance left out of this index (not ready, of
    // another identity, of another length, not finite): such rows never come
    // back from a search, which the integrity check reports. Copies carry
    // the count; a checkpoint does not, so a restored index starts at 0.
    uint64_t omitted_count() const { return omitted_count_; }
    void note_omission() { ++omitted_count_; }

private:
    using SealedList = std::vector<std::shared_ptr<const AnnBackend>>;

    AnnIndex(uint64_t dimension, AnnOptions options, std::shared_ptr<SealedList> sealed,
             std::unique_ptr<AnnBackend> active);

    bool accepts(std::span<const float> vector) const;
    void seal_prepared();
    void merge_sealed();

    AnnOptions options_;
    std::optional<EmbeddingProviderRef> semantic_identity_;
    std::shared_ptr<SealedList> sealed_;
    std::unique_ptr<AnnBackend> active_;
    uint64_t dimension_ = 0;
    uint64_t m_ = 0;
    uint64_t ef_construction_ = 0;
    uint64_t ef_search_ = 0;
    AnnQuantization quantization_;
    uint64_t omitted_count_ = 0;
};

}  // namespace rerazuder::core::index
