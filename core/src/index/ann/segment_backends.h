#pragma once

// Factories of the segment backends (the two HNSW graphs, DiskANN, IVF and
// product-quantized), with the checked restores of the last three; each
// restore answers none when the checkpoint's fields break the backend's
// invariants.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/index/ann/backend.h"
#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/ann/hnsw.h"
#include "core/src/schema/index_options.h"

namespace rerazuder::core::index {

inline constexpr uint64_t kBackendSeed = 0x9E3779B97F4A7C15ULL;

std::unique_ptr<AnnBackend> make_diskann_backend(uint64_t dimension, const DiskAnnOptions& options);
// The consistency rules of a stored graph against the index's options.
std::unique_ptr<AnnBackend> diskann_from_record(const DiskAnnRecord& record, uint64_t dimension,
                                                const DiskAnnOptions& options);

std::unique_ptr<AnnBackend> make_ivf_backend(uint64_t dimension, const IvfOptions& options);
std::unique_ptr<AnnBackend> ivf_from_checkpoint(uint64_t dimension, uint64_t nlist, uint64_t nprobe,
                                                uint64_t training_samples, std::vector<std::vector<float>> centroids,
                                                std::map<uint64_t, IvfList> lists, uint64_t seed);

std::unique_ptr<AnnBackend> make_pq_backend(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                            const ProductQuantizerOptions& options);
std::unique_ptr<AnnBackend> pq_from_checkpoint(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                               const ProductQuantizerOptions& options, ProductQuantizer quantizer,
                                               std::map<uint64_t, std::vector<uint8_t>> codes);

// The two HNSW graphs behind the segment interface.

std::unique_ptr<AnnBackend> make_sign_hnsw_backend(SignHnsw graph);
std::unique_ptr<AnnBackend> make_dense_hnsw_backend(DenseHnsw graph);

// The inverted-file index: k-means centroids over a sample of the vectors, each
// vector filed in its nearest centroid's list, queries scanning the lists of
// their nprobe nearest centroids. Untrained, it searches its pending vectors
// exactly.

// (cosine distance to the query, centroid position) for every centroid, in
// centroid order.
std::vector<std::pair<float, uint64_t>> centroid_distances(std::span<const float> query,
                                                           const std::vector<std::vector<float>>& centroids);

}  // namespace rerazuder::core::index
