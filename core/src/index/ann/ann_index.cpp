#include "core/src/index/ann/ann_index.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/ann/segment_backends.h"
#include "core/src/index/vector_math.h"
#include "core/src/schema/index_def.h"
#include "core/src/schema/schema_validation.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {

const AnnCheck& no_op_check() {
    static const AnnCheck check = [] { return Result<void>(); };
    return check;
}

namespace {

[[noreturn]] void unreachable(const std::string& what) {
    platform::invariant_failed("internal error: entered unreachable code: " + what);
}

std::string quantization_variant_name(const AnnQuantization& q) {
    switch (q.kind) {
        case AnnQuantizationKind::BinarySign:
            return "BinarySign";
        case AnnQuantizationKind::Dense:
            return "Dense";
        case AnnQuantizationKind::Product:
            return q.debug();
    }
    return "";
}

}  // namespace

std::unique_ptr<AnnBackend> make_backend(uint64_t dimension, uint64_t m, uint64_t ef_construction,
                                         const AnnOptions& options) {
    const AnnQuantizationKind kind = options.quantization.kind;
    switch (options.algorithm) {
        case AnnAlgorithm::Hnsw:
            if (kind == AnnQuantizationKind::BinarySign) {
                return make_sign_hnsw_backend(SignHnsw(sign_bytes(dimension), m, ef_construction));
            }
            if (kind == AnnQuantizationKind::Dense) return make_dense_hnsw_backend(DenseHnsw(dimension, m, ef_construction));
            return make_pq_backend(dimension, options.quantization.num_subvectors, options.quantization.bits,
                                   options.product.value_or(ProductQuantizerOptions{}));
        case AnnAlgorithm::DiskAnn:
            if (kind == AnnQuantizationKind::Dense) {
                return make_diskann_backend(dimension, options.diskann.value_or(DiskAnnOptions{}));
            }
            break;
        case AnnAlgorithm::Ivf:
            if (kind == AnnQuantizationKind::Dense) return make_ivf_backend(dimension, options.ivf.value_or(IvfOptions{}));
            break;
    }
    unreachable("ANN algorithm " + ann_algorithm_debug(options.algorithm) + " + quantization " +
                quantization_variant_name(options.quantization) +
                " is not supported; validate_options should have rejected it");
}

AnnIndex::AnnIndex(uint64_t dimension, uint64_t m, uint64_t ef_construction, uint64_t ef_search, AnnOptions options)
    : options_(std::move(options)),
      sealed_(std::make_shared<SealedList>()),
      active_(make_backend(dimension, m, ef_construction, options_)),
      dimension_(dimension),
      m_(m),
      ef_construction_(ef_construction),
      ef_search_(ef_search),
      quantization_(options_.quantization) {}

AnnIndex::AnnIndex(uint64_t dimension, AnnOptions options, std::shared_ptr<SealedList> sealed,
                   std::unique_ptr<AnnBackend> active)
    : options_(std::move(options)),
      sealed_(std::move(sealed)),
      active_(std::move(active)),
      dimension_(dimension),
      m_(options_.m),
      ef_construction_(options_.ef_construction),
      ef_search_(options_.ef_search),
      quantization_(options_.quantization) {}

AnnIndex::AnnIndex(const AnnIndex& other)
    : options_(other.options_),
      semantic_identity_(other.semantic_identity_),
      sealed_(other.sealed_),
      active_(other.active_->clone_box()),
      dimension_(other.dimension_),
      m_(other.m_),
      ef_construction_(other.ef_construction_),
      ef_search_(other.ef_search_),
      quantization_(other.quantization_),
      omitted_count_(other.omitted_count_) {}

AnnIndex& AnnIndex::operator=(const AnnIndex& other) {
    if (this != &other) *this = AnnIndex(other);
    return *this;
}

bool AnnIndex::accepts(std::span<const float> vector) const {
    return vector.size() == dimension_ && all_finite(vector);
}

void AnnIndex::insert(std::span<const float> vector, uint64_t row_id) {
    if (!accepts(vector)) return;
    (void)active_->insert(vector, row_id, no_op_check());
}

Result<void> AnnIndex::insert_checked(std::span<const float> vector, uint64_t row_id, const AnnCheck& check) {
    if (!accepts(vector)) return {};
    if (auto ok = check(); !ok) return ok;
    return active_->insert(vector, row_id, check);
}

void AnnIndex::seal() {
    if (active_->is_empty()) return;
    if (!active_->prepare_seal(no_op_check())) platform::invariant_failed("infallible ANN seal checkpoint");
    seal_prepared();
}

Result<void> AnnIndex::seal_checked(const AnnCheck& check) {
    if (active_->is_empty()) return {};
    if (auto ok = active_->prepare_seal(check); !ok) return ok;
    seal_prepared();
    return {};
}

void AnnIndex::seal_prepared() {
    std::unique_ptr<AnnBackend> next = active_->fresh();
    std::shared_ptr<const AnnBackend> sealed(std::move(active_));
    active_ = std::move(next);
    if (sealed_.use_count() > 1) sealed_ = std::make_shared<SealedList>(*sealed_);
    sealed_->push_back(std::move(sealed));
    if (sealed_->size() > kMaxSealedSegments) merge_sealed();
}

namespace {

// The entries of `segments`, in order.
std::vector<AnnEntry> entries_of(std::span<const AnnBackend* const> segments) {
    std::vector<AnnEntry> all;
    for (const AnnBackend* segment : segments) {
        std::vector<AnnEntry> entries = segment->entries();
        all.insert(all.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
    return all;
}

// One segment of every entry of `segments` in order: the first one grown by
// the others' entries, so a merge costs the newer vectors' insertions rather
// than a rebuild of the whole index.
std::unique_ptr<AnnBackend> merged_segment(std::span<const AnnBackend* const> segments) {
    return segments.front()->extended_with(entries_of(segments.subspan(1)));
}

}  // namespace

void AnnIndex::merge_sealed() {
    if (sealed_->empty()) return;
    std::vector<const AnnBackend*> segments;
    for (const auto& segment : *sealed_) segments.push_back(segment.get());
    std::shared_ptr<const AnnBackend> merged(merged_segment(segments));
    sealed_ = std::make_shared<SealedList>(SealedList{std::move(merged)});
}

uint64_t AnnIndex::vector_count() const {
    uint64_t n = active_->len();
    for (const auto& segment : *sealed_) n += segment->len();
    return n;
}

bool AnnIndex::is_empty() const { return active_->is_empty() && sealed_->empty(); }

Result<void> AnnIndex::check_query(std::span<const float> query) const {
    if (query.size() != dimension_) {
        return fail(Error::invalid_argument(
            "embedding dimension must be " + std::to_string(dimension_) + ", got " + std::to_string(query.size())));
    }
    if (!all_finite(query)) return fail(Error::invalid_argument("embedding values must be finite"));
    return {};
}

Result<std::vector<ScoredHit>> AnnIndex::search(std::span<const float> query, uint64_t k, const AiQueryBudget* budget,
                                                uint64_t ef_search) const {
    if (auto checked = check_query(query); !checked) return tl::make_unexpected(checked.error());
    const uint64_t width = ef_search != 0 ? ef_search : ef_search_;
    // Every segment's hits in segment order; a row several segments name
    // keeps its least distance, a number rather than NaN.
    SegmentHits found;
    auto merge = [&](const AnnBackend& segment) -> Result<void> {
        auto hits = segment.search(query, k, width, budget);
        if (!hits) return tl::make_unexpected(hits.error());
        found.insert(found.end(), hits->begin(), hits->end());
        return {};
    };
    for (const auto& segment : *sealed_) {
        if (auto ok = merge(*segment); !ok) return tl::make_unexpected(ok.error());
    }
    if (auto ok = merge(*active_); !ok) return tl::make_unexpected(ok.error());
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SegmentHits best;
    best.reserve(found.size());
    for (const auto& [row, d] : found) {
        if (best.empty() || best.back().first != row) {
            best.emplace_back(row, d);
            continue;
        }
        double& kept = best.back().second;
        if (!std::isnan(d) && (std::isnan(kept) || d <= kept)) kept = d;
    }

    std::vector<ScoredHit> hits;
    hits.reserve(best.size());
    const bool floats = active_->float_distances();
    for (const auto& [row, d] : best) {
        if (floats) {
            hits.push_back({row, RawScore::ann_cosine_distance(static_cast<float>(d))});
        } else {
            // Clamp before converting: NaN and out-of-range doubles have no integer value.
            const double clamped = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 4294967295.0);
            hits.push_back({row, RawScore::ann_hamming_distance(static_cast<uint32_t>(clamped))});
        }
    }
    std::sort(hits.begin(), hits.end(), [floats](const ScoredHit& a, const ScoredHit& b) {
        if (floats) {
            const int32_t ka = total_order_key(a.score.as_f32());
            const int32_t kb = total_order_key(b.score.as_f32());
            if (ka != kb) return ka < kb;
        } else if (a.score.hamming() != b.score.hamming()) {
            return a.score.hamming() < b.score.hamming();
        }
        return a.row_id < b.row_id;
    });
    if (hits.size() > k) hits.resize(static_cast<std::size_t>(k));
    return hits;
}

std::vector<uint8_t> AnnIndex::freeze() const {
    AnnCheckpointPayload state;
    if (active_->is_empty() && sealed_->size() == 1) {
        state = sealed_->front()->checkpoint_state();
    } else {
        std::vector<const AnnBackend*> segments;
        for (const auto& segment : *sealed_) segments.push_back(segment.get());
        segments.push_back(active_.get());
        state = merged_segment(segments)->checkpoint_state();
    }
    const auto& v = state.value;
    switch (quantization_.kind) {
        case AnnQuantizationKind::BinarySign:
            if (!std::holds_alternative<BinarySignPayload>(v)) unreachable("quantization/backend tag mismatch in freeze");
            break;
        case AnnQuantizationKind::Product: {
            const auto* p = std::get_if<ProductPayload>(&v);
            if (p == nullptr) unreachable("quantization/backend tag mismatch in freeze");
            if (p->num_subvectors != quantization_.num_subvectors || p->bits != quantization_.bits) {
                unreachable("Product checkpoint num_subvectors/bits mismatch in freeze");
            }
            break;
        }
        case AnnQuantizationKind::Dense:
            if (!std::holds_alternative<DensePayload>(v) && !std::holds_alternative<DiskAnnPayload>(v) &&
                !std::holds_alternative<IvfPayload>(v)) {
                unreachable("quantization/backend tag mismatch in freeze");
            }
            break;
    }
    AnnCheckpoint checkpoint{quantization_, dimension_, m_, ef_construction_, ef_search_, options_, std::move(state)};
    return encode_ann_checkpoint(checkpoint);
}

bool AnnIndex::matches_options(uint64_t dimension, const AnnOptions& options) const {
    return dimension_ == dimension && options_ == options;
}

tl::expected<AnnIndex, std::string> AnnIndex::from_checkpoint_bytes(std::span<const uint8_t> bytes) {
    auto decoded = decode_ann_checkpoint(bytes);
    if (!decoded) return tl::make_unexpected(decoded.error().message);
    return thaw(std::move(*decoded));
}

}  // namespace rerazuder::core::index
