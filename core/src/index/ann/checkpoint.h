#pragma once

// The persisted form of an ANN index: one header, the index's options and a
// single frozen segment, in the compact binary record encoding.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/index/ann/hnsw.h"
#include "core/src/index/ann/product.h"
#include "core/src/schema/index_options.h"
#include "platform/include/codec.h"

namespace rerazuder::core::index {

struct BinarySignPayload {
    uint64_t bytes_per_vec = 0;
    HnswRecord graph;
};

struct DensePayload {
    DenseHnswRecord graph;
};

struct ProductPayload {
    uint64_t num_subvectors = 0;
    uint8_t bits = 0;
    uint64_t rerank_factor = 0;
    ProductQuantizer quantizer;
    std::map<uint64_t, std::vector<uint8_t>> codes;
};

// A DiskANN graph's fields, in their stored order.
struct DiskAnnRecord {
    uint64_t dimension = 0;
    uint64_t r = 0;
    uint64_t l = 0;
    uint64_t beam_width = 0;
    uint32_t alpha = 0;
    std::vector<std::vector<float>> vectors;
    std::vector<uint64_t> row_ids;
    std::vector<std::vector<uint64_t>> neighbours;
    std::optional<uint64_t> entry_point;
    uint64_t seed = 0;
};

struct DiskAnnPayload {
    uint64_t r = 0;
    uint64_t l = 0;
    uint64_t beam_width = 0;
    uint32_t alpha = 0;
    DiskAnnRecord graph;
};

using IvfList = std::vector<std::pair<uint64_t, std::vector<float>>>;

struct IvfPayload {
    uint64_t nlist = 0;
    uint64_t nprobe = 0;
    std::vector<std::vector<float>> centroids;
    std::map<uint64_t, IvfList> lists;
    uint64_t seed = 0;
};

// Variant numbers 0..4 in this order.
struct AnnCheckpointPayload {
    std::variant<BinarySignPayload, DensePayload, ProductPayload, DiskAnnPayload, IvfPayload> value;
};

struct AnnCheckpoint {
    AnnQuantization quantization;
    uint64_t dimension = 0;
    uint64_t m = 0;
    uint64_t ef_construction = 0;
    uint64_t ef_search = 0;
    AnnOptions options;
    AnnCheckpointPayload payload;
};

// Exactly the encoded size, allocated once.
std::vector<uint8_t> encode_ann_checkpoint(const AnnCheckpoint& checkpoint);
// One checkpoint filling all of `bytes`.
platform::CodecResult<AnnCheckpoint> decode_ann_checkpoint(std::span<const uint8_t> bytes);

// The compact form of a quantization: variant number (binary_sign 0, dense
// 1, product 2) as u32, then for product num_subvectors (u16) and bits (u8).
std::vector<uint8_t> encode_ann_quantization(const AnnQuantization& quantization);

}  // namespace rerazuder::core::index
