#pragma once

// What a ranked search leaves in its trace frame: per retrieval the rows the
// index returned and where the filters removed them, why fewer candidates
// than asked came back, and the stage counters and timers of a hybrid
// search, an exact re-scoring and a scored read's security attempts. Plain
// counters that saturate; labels are static texts.

#include <cstdint>

namespace rerazuder::core {

struct SearchTrace {
    // Retrieval, summed over calls; the last pass's counts overwritten.
    std::uint64_t index_rows = 0;
    std::uint64_t last_pass_distinct = 0;
    std::uint64_t last_pass_repeated = 0;
    std::uint64_t removed_by_allow = 0;
    std::uint64_t removed_by_must = 0;
    std::uint64_t withheld_by_row_security = 0;
    std::uint64_t invisible = 0;
    std::uint64_t candidate_cap = 0;
    bool cap_reached = false;
    std::uint64_t delivered = 0;
    std::uint64_t ann_nanos = 0;
    std::uint64_t sparse_nanos = 0;
    std::uint64_t minhash_nanos = 0;
    // "candidate_cap" or "eligible_candidates_exhausted" when fewer than k
    // came back; none otherwise.
    const char* shortfall_reason = nullptr;
    std::uint8_t ann_quantization = 0;
    const char* ann_algorithm = nullptr;  // "flat_pq", "hnsw", "diskann", "ivf"

    // Hybrid search.
    std::uint64_t must_filter_nanos = 0;
    std::uint64_t fused_candidates = 0;
    std::uint64_t fusion_nanos = 0;
    std::uint64_t rerank_candidates = 0;
    std::uint64_t rerank_nanos = 0;
    std::uint64_t materialise_nanos = 0;
    std::uint64_t total_nanos = 0;
    std::uint64_t rows_read = 0;
    std::uint64_t cells_read = 0;
    std::uint64_t work_units = 0;

    // Exact re-scoring and set similarity.
    std::uint64_t rerank_read_nanos = 0;
    std::uint64_t rerank_score_nanos = 0;
    std::uint64_t set_read_micros = 0;
    std::uint64_t set_parse_micros = 0;
    std::uint64_t set_score_micros = 0;

    // The scored read's attempt, from 0.
    std::uint64_t security_attempt = 0;
};

// a + b, at most 2^64 - 1.
inline std::uint64_t trace_sum(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

}  // namespace rerazuder::core
