#pragma once

// Kind-specific options of a secondary index, with the defaults that a record
// read without a field takes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/record_forms.h"

namespace rerazuder::core {

enum class AnnAlgorithm : uint8_t { Hnsw, DiskAnn, Ivf };

// The JSON names of the algorithms, in declaration order.
inline constexpr std::array<std::string_view, 3> kAnnAlgorithmNames = {"hnsw", "disk_ann", "ivf"};

// "Hnsw", "DiskAnn", "Ivf".
std::string ann_algorithm_debug(AnnAlgorithm algorithm);

enum class AnnQuantizationKind : uint8_t { BinarySign, Dense, Product };

// The JSON names of the quantization kinds, in declaration order.
inline constexpr std::array<std::string_view, 3> kAnnQuantizationNames = {"binary_sign", "dense", "product"};

struct AnnQuantization {
    AnnQuantizationKind kind = AnnQuantizationKind::BinarySign;
    // Product only.
    uint16_t num_subvectors = 0;
    uint8_t bits = 0;

    static AnnQuantization binary_sign() { return {}; }
    static AnnQuantization dense() { return {AnnQuantizationKind::Dense, 0, 0}; }
    static AnnQuantization product(uint16_t num_subvectors, uint8_t bits) {
        return {AnnQuantizationKind::Product, num_subvectors, bits};
    }

    friend bool operator==(const AnnQuantization&, const AnnQuantization&) = default;
    // "BinarySign", "Dense", "Product { num_subvectors: 16, bits: 8 }".
    std::string debug() const;
};

struct DiskAnnOptions {
    uint64_t r = 64;
    uint64_t l = 128;
    uint64_t beam_width = 8;
    // The pruning parameter as a whole number (120 stands for 1.2).
    uint32_t alpha = 120;

    friend bool operator==(const DiskAnnOptions&, const DiskAnnOptions&) = default;
};

const MeasuredRecordForms<DiskAnnOptions>& record_forms(const DiskAnnOptions*);

struct IvfOptions {
    uint64_t nlist = 256;
    uint64_t nprobe = 8;
    uint64_t training_samples = 256000;

    friend bool operator==(const IvfOptions&, const IvfOptions&) = default;
};

const MeasuredRecordForms<IvfOptions>& record_forms(const IvfOptions*);

struct ProductQuantizerOptions {
    uint64_t training_samples = 256000;
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    uint64_t rerank_factor = 5;

    friend bool operator==(const ProductQuantizerOptions&, const ProductQuantizerOptions&) =
        default;
};

const MeasuredRecordForms<ProductQuantizerOptions>& record_forms(const ProductQuantizerOptions*);

struct AnnOptions {
    uint64_t m = 16;
    uint64_t ef_construction = 64;
    uint64_t ef_search = 64;
    AnnQuantization quantization;
    AnnAlgorithm algorithm = AnnAlgorithm::Hnsw;
    std::optional<DiskAnnOptions> diskann;
    std::optional<IvfOptions> ivf;
    std::optional<ProductQuantizerOptions> product;

    friend bool operator==(const AnnOptions&, const AnnOptions&) = default;
};

const MeasuredRecordForms<AnnOptions>& record_forms(const AnnOptions*);

struct MinHashOptions {
    uint64_t permutations = 128;
    uint64_t bands = 32;

    friend bool operator==(const MinHashOptions&, const MinHashOptions&) = default;
};

const MeasuredRecordForms<MinHashOptions>& record_forms(const MinHashOptions*);

struct LearnedRangeOptions {
    uint64_t epsilon = 16;

    friend bool operator==(const LearnedRangeOptions&, const LearnedRangeOptions&) = default;
};

const MeasuredRecordForms<LearnedRangeOptions>& record_forms(const LearnedRangeOptions*);

// IndexOptions' members as bits, for the set of them a kind may carry.
inline constexpr uint8_t kAnnOptionsBit = 1;
inline constexpr uint8_t kMinHashOptionsBit = 2;
inline constexpr uint8_t kLearnedRangeOptionsBit = 4;

struct IndexOptions {
    std::optional<AnnOptions> ann;
    std::optional<MinHashOptions> minhash;
    std::optional<LearnedRangeOptions> learned_range;

    // The bits of the members present.
    uint8_t present() const {
        return static_cast<uint8_t>((ann ? kAnnOptionsBit : 0) | (minhash ? kMinHashOptionsBit : 0) |
                                    (learned_range ? kLearnedRangeOptionsBit : 0));
    }

    friend bool operator==(const IndexOptions&, const IndexOptions&) = default;
};

const MeasuredRecordForms<IndexOptions>& record_forms(const IndexOptions*);

}  // namespace rerazuder::core
