#pragma once

// A kit table's secondary index, with the tuning options of the ANN,
// MinHash and learned-range kinds. Options the kind does not use are kept
// and written back but reach no engine definition.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"

namespace rerazuder::kit {

enum class KitIndexKind : uint8_t { Bitmap, Fm, Ann, Sparse, MinHash, LearnedRange };

inline constexpr std::array<std::string_view, 6> kKitIndexKindNames = {
    "bitmap", "fm", "ann", "sparse", "min_hash", "learned_range"};

// The kit spells the algorithms its own way ("diskann").
using core::AnnAlgorithm;
inline constexpr std::array<std::string_view, 3> kKitAnnAlgorithmNames = {"hnsw", "diskann", "ivf"};

using core::AnnQuantization;
using core::AnnQuantizationKind;

inline std::string_view kit_index_kind_name(KitIndexKind kind) {
    return kKitIndexKindNames[static_cast<std::size_t>(kind)];
}
inline std::string_view kit_ann_algorithm_name(AnnAlgorithm algorithm) {
    return kKitAnnAlgorithmNames[static_cast<std::size_t>(algorithm)];
}

core::IndexKind engine_index_kind(KitIndexKind kind);

struct Index {
    std::string name;
    std::vector<std::string> columns;
    // The schema build turns a unique index into a unique constraint.
    bool unique = false;
    KitIndexKind kind = KitIndexKind::Bitmap;
    AnnQuantization ann_quantization;
    AnnAlgorithm ann_algorithm = AnnAlgorithm::Hnsw;
    std::optional<std::string> predicate;
    std::optional<uint64_t> ann_m;
    std::optional<uint64_t> ann_ef_construction;
    std::optional<uint64_t> ann_ef_search;
    std::optional<uint64_t> ann_diskann_r;
    std::optional<uint64_t> ann_diskann_l;
    std::optional<uint64_t> ann_diskann_beam_width;
    std::optional<uint32_t> ann_diskann_alpha;
    std::optional<uint64_t> ann_ivf_nlist;
    std::optional<uint64_t> ann_ivf_nprobe;
    std::optional<uint64_t> ann_ivf_training_samples;
    std::optional<uint64_t> ann_pq_training_samples;
    std::optional<uint64_t> ann_pq_seed;
    std::optional<uint64_t> ann_pq_rerank_factor;
    std::optional<uint64_t> minhash_permutations;
    std::optional<uint64_t> minhash_bands;
    std::optional<uint64_t> learned_range_epsilon;

    friend bool operator==(const Index&, const Index&) = default;
};

// The engine options the index's kind makes, filled from its fields and the
// engine defaults.
core::IndexOptions engine_index_options(const Index& index);

}  // namespace rerazuder::kit
