// Thaw: a checkpoint is a cache entry that may be damaged or crafted, so every
// field that a later search, insertion, merge or freeze relies on is checked
// here, and any failure is a message (the caller then rebuilds from rows).

#include "core/src/index/ann/ann_index.h"
#include "core/src/index/ann/segment_backends.h"
#include "core/src/schema/index_def.h"
#include "core/src/schema/schema_validation.h"

namespace rerazuder::core::index {

namespace {

using Failure = tl::unexpected<std::string>;

Failure failure(const char* message) { return tl::make_unexpected(std::string(message)); }

// The rules an index definition's options pass, which every segment factory
// relies on (among them the pairs make_backend supports).
bool options_are_sound(const AnnOptions& options, uint64_t dimension) {
    IndexDef definition;
    definition.kind = IndexKind::Ann;
    definition.options.ann = options;
    if (!validate_index_options(definition)) return false;
    if (options.quantization.kind == AnnQuantizationKind::Product) {
        const uint64_t m = options.quantization.num_subvectors;
        if (dimension == 0 || dimension % m != 0) return false;
    }
    return true;
}

}  // namespace

tl::expected<AnnIndex, std::string> AnnIndex::thaw(AnnCheckpoint checkpoint) {
    const AnnOptions& options = checkpoint.options;
    const AnnQuantization& header = checkpoint.quantization;
    if (options.quantization != header || options.m != checkpoint.m ||
        options.ef_construction != checkpoint.ef_construction || options.ef_search != checkpoint.ef_search) {
        return failure("ANN checkpoint options mismatch header");
    }
    if (!options_are_sound(options, checkpoint.dimension)) return failure("ANN checkpoint options are invalid");
    const uint64_t dimension = checkpoint.dimension;
    std::unique_ptr<AnnBackend> restored;
    auto& payload = checkpoint.payload.value;
    if (header.kind == AnnQuantizationKind::BinarySign && std::holds_alternative<BinarySignPayload>(payload)) {
        const auto& p = std::get<BinarySignPayload>(payload);
        if (options.algorithm != AnnAlgorithm::Hnsw) return failure("ANN checkpoint quantization/payload tag mismatch");
        if (p.graph.m != checkpoint.m || p.graph.ef_construction != checkpoint.ef_construction) {
            return failure("ANN BinarySign checkpoint graph options mismatch header");
        }
        if (p.bytes_per_vec != sign_bytes(dimension)) {
            return failure("ANN BinarySign checkpoint bytes_per_vec mismatch header");
        }
        // The graph's vectors must be as wide as the ones the active segment
        // packs, or a later merge could not take them together.
        auto graph = p.graph.bytes_per_vec == p.bytes_per_vec ? sign_graph_from_record(p.graph) : std::nullopt;
        if (!graph) return failure("ANN BinarySign checkpoint graph is inconsistent");
        restored = make_sign_hnsw_backend(std::move(*graph));
    } else if (header.kind == AnnQuantizationKind::Dense && std::holds_alternative<DensePayload>(payload)) {
        const auto& g = std::get<DensePayload>(payload).graph;
        if (options.algorithm != AnnAlgorithm::Hnsw) return failure("ANN checkpoint quantization/payload tag mismatch");
        if (g.m != checkpoint.m || g.ef_construction != checkpoint.ef_construction) {
            return failure("ANN Dense checkpoint graph options mismatch header");
        }
        if (g.dimension != dimension) return failure("ANN Dense checkpoint graph dim mismatch header");
        auto graph = dense_graph_from_record(g);
        if (!graph) return failure("ANN Dense checkpoint graph is inconsistent");
        restored = make_dense_hnsw_backend(std::move(*graph));
    } else if (header.kind == AnnQuantizationKind::Dense && std::holds_alternative<DiskAnnPayload>(payload)) {
        const auto& p = std::get<DiskAnnPayload>(payload);
        const DiskAnnOptions expected = options.diskann.value_or(DiskAnnOptions{});
        if (options.algorithm != AnnAlgorithm::DiskAnn || p.r != expected.r || p.l != expected.l ||
            p.beam_width != expected.beam_width || p.alpha != expected.alpha) {
            return failure("ANN DiskAnn checkpoint options mismatch payload");
        }
        restored = diskann_from_record(p.graph, dimension, expected);
        if (!restored) return failure("ANN DiskAnn checkpoint options mismatch payload");
    } else if (header.kind == AnnQuantizationKind::Dense && std::holds_alternative<IvfPayload>(payload)) {
        auto& p = std::get<IvfPayload>(payload);
        const IvfOptions expected = options.ivf.value_or(IvfOptions{});
        if (options.algorithm != AnnAlgorithm::Ivf || p.nlist != expected.nlist || p.nprobe != expected.nprobe) {
            return failure("ANN IVF checkpoint options mismatch payload");
        }
        restored = ivf_from_checkpoint(dimension, p.nlist, p.nprobe, expected.training_samples,
                                       std::move(p.centroids), std::move(p.lists), p.seed);
        if (!restored) return failure("ANN IVF checkpoint contains invalid centroids or lists");
    } else if (header.kind == AnnQuantizationKind::Product && std::holds_alternative<ProductPayload>(payload)) {
        auto& p = std::get<ProductPayload>(payload);
        if (p.num_subvectors != header.num_subvectors || p.bits != header.bits || p.quantizer.dimension != dimension ||
            p.quantizer.num_subvectors != p.num_subvectors) {
            return failure("ANN Product checkpoint codebook/header mismatch");
        }
        const ProductQuantizerOptions expected = options.product.value_or(ProductQuantizerOptions{});
        if (options.algorithm != AnnAlgorithm::Hnsw || p.rerank_factor != expected.rerank_factor ||
            p.quantizer.seed != expected.seed) {
            return failure("ANN Product checkpoint options mismatch payload");
        }
        restored = pq_from_checkpoint(dimension, p.num_subvectors, p.bits, expected, std::move(p.quantizer),
                                      std::move(p.codes));
        if (!restored) return failure("ANN Product checkpoint contains invalid codebook or codes");
    } else {
        return failure("ANN checkpoint quantization/payload tag mismatch");
    }
    auto sealed = std::make_shared<SealedList>();
    sealed->push_back(std::shared_ptr<const AnnBackend>(std::move(restored)));
    std::unique_ptr<AnnBackend> active = make_backend(dimension, options.m, options.ef_construction, options);
    return AnnIndex(dimension, options, std::move(sealed), std::move(active));
}

}  // namespace rerazuder::core::index
