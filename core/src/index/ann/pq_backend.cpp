// The product-quantized segment: raw vectors until it is sealed, then codes
// scanned with a distance table and the best candidates re-ranked.

#include <limits>
#include <map>
#include <optional>

#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/ann/product.h"
#include "core/src/index/ann/scan_support.h"
#include "core/src/index/ann/segment_backends.h"
#include "platform/include/codec.h"

namespace rerazuder::core::index {

namespace {

using Codes = std::map<uint64_t, std::vector<uint8_t>>;

struct TrainedCodes {
    ProductQuantizer quantizer;
    Codes codes;
};

class PqBackend final : public TrainedOnSeal<PqBackend> {
public:
    PqBackend(uint64_t dimension, uint64_t num_subvectors, uint8_t bits, const ProductQuantizerOptions& options)
        : dimension_(dimension),
          m_(num_subvectors),
          bits_(bits),
          training_samples_(options.training_samples),
          seed_(options.seed),
          rerank_factor_(options.rerank_factor) {}

    void install(TrainedCodes trained) {
        quantizer_ = std::move(trained.quantizer);
        codes_ = std::move(trained.codes);
        pending_.clear();
    }

    bool float_distances() const override { return true; }
    uint64_t len() const override { return pending_.size() + codes_.size(); }
    bool trained() const { return quantizer_.has_value(); }
    Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t,
                               const AiQueryBudget* budget) const override {
        std::vector<ScanCandidate> candidates;
        std::size_t i = 0;
        for (const auto& [row, v] : pending_) {
            if (auto ok = block_step(budget, i, pending_.size(), dimension_); !ok) return tl::make_unexpected(ok.error());
            candidates.emplace_back(squared_l2(query, v), row);
            ++i;
        }
        if (quantizer_ && !codes_.empty()) {
            if (auto ok = budget_step(budget, block_units(256, dimension_)); !ok) return tl::make_unexpected(ok.error());
            const std::vector<float> table = adc_table(*quantizer_, query);
            i = 0;
            for (const auto& [row, code] : codes_) {
                if (auto ok = block_step(budget, i, codes_.size(), m_); !ok) return tl::make_unexpected(ok.error());
                float d = 0.0f;
                for (std::size_t s = 0; s < m_; ++s) d += table[s * 256 + code[s]];
                candidates.emplace_back(d, row);
                ++i;
            }
        }
        if (candidates.empty()) return SegmentHits{};
        sort_candidates(candidates);
        if (quantizer_ && rerank_factor_ != 0) {
            uint64_t wanted = 0;
            if (__builtin_mul_overflow(k, rerank_factor_, &wanted)) wanted = std::numeric_limits<uint64_t>::max();
            const std::size_t r = static_cast<std::size_t>(std::min<uint64_t>(candidates.size(), wanted));
            if (k < r) {
                std::vector<ScanCandidate> reranked;
                reranked.reserve(r);
                for (std::size_t p = 0; p < r; ++p) {
                    if (auto ok = block_step(budget, p, r, dimension_); !ok) return tl::make_unexpected(ok.error());
                    const uint64_t row = candidates[p].second;
                    float d = std::numeric_limits<float>::infinity();
                    if (const auto it = pending_.find(row); it != pending_.end()) {
                        d = squared_l2(query, it->second);
                    } else if (const auto code = codes_.find(row); code != codes_.end()) {
                        d = squared_l2(query, pq_decode(*quantizer_, code->second));
                    }
                    reranked.emplace_back(d, row);
                }
                sort_candidates(reranked);
                return first_k(reranked, k);
            }
        }
        return first_k(candidates, k);
    }
    std::vector<AnnEntry> entries() const override {
        std::vector<AnnEntry> out;
        auto add = [&out](uint64_t row, std::span<const float> v) {
            AnnEntry e{std::vector<uint8_t>(8), row};
            platform::store_le<uint64_t>(e.bytes, 0, row);
            append_f32_le(v, e.bytes);
            out.push_back(std::move(e));
        };
        for (const auto& [row, v] : pending_) add(row, v);
        if (quantizer_) {
            for (const auto& [row, code] : codes_) add(row, pq_decode(*quantizer_, code));
        }
        return out;
    }
    AnnCheckpointPayload checkpoint_state() const override {
        ProductPayload p{m_, bits_, rerank_factor_, {}, {}};
        if (quantizer_) {
            p.quantizer = *quantizer_;
            p.codes = codes_;
            return AnnCheckpointPayload{std::move(p)};
        }
        auto trained = train(no_op_check());
        if (!trained) platform::invariant_failed("infallible product-training checkpoint");
        if (*trained) {
            p.quantizer = std::move((*trained)->quantizer);
            p.codes = std::move((*trained)->codes);
            return AnnCheckpointPayload{std::move(p)};
        }
        const std::vector<float> zero(dimension_, 0.0f);
        auto blank = pq_train(dimension_, m_, bits_, {std::span<const float>(zero)}, training_samples_, seed_,
                              no_op_check());
        if (!blank || !*blank) platform::invariant_failed("non-empty training set");
        p.quantizer = std::move(**blank);
        return AnnCheckpointPayload{std::move(p)};
    }
    std::unique_ptr<AnnBackend> fresh() const override { return std::make_unique<PqBackend>(empty_copy()); }
    std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const override {
        auto out = std::make_unique<PqBackend>(empty_copy());
        for (const AnnEntry& e : entries) {
            if (e.bytes.size() < 8 || (e.bytes.size() - 8) / 4 < dimension_) continue;
            const uint64_t row = platform::load_le<uint64_t>(e.bytes, 0);
            std::vector<float> v(dimension_);
            decode_f32_le(std::span<const uint8_t>(e.bytes).subspan(8), dimension_, v.data());
            out->pending_[row] = std::move(v);
        }
        auto trained = out->train(no_op_check());
        if (!trained) platform::invariant_failed("infallible product-training checkpoint");
        if (*trained) out->install(std::move(**trained));
        return out;
    }
    std::unique_ptr<AnnBackend> clone_box() const override { return std::make_unique<PqBackend>(*this); }

    PqBackend empty_copy() const {
        return PqBackend(dimension_, m_, bits_, ProductQuantizerOptions{training_samples_, seed_, rerank_factor_});
    }

    Result<std::optional<TrainedCodes>> train(const AnnCheck& check) const {
        if (pending_.empty()) return std::optional<TrainedCodes>();
        std::vector<std::span<const float>> vectors;
        vectors.reserve(pending_.size());
        for (const auto& [row, v] : pending_) vectors.emplace_back(v);
        auto quantizer = pq_train(dimension_, m_, bits_, vectors, training_samples_, seed_, check);
        if (!quantizer) return tl::make_unexpected(quantizer.error());
        if (!*quantizer) return std::optional<TrainedCodes>();
        Codes codes;
        std::size_t i = 0;
        for (const auto& [row, v] : pending_) {
            if (auto ok = block_check(check, i); !ok) return tl::make_unexpected(ok.error());
            codes[row] = pq_encode(**quantizer, v);
            ++i;
        }
        return std::optional<TrainedCodes>(TrainedCodes{std::move(**quantizer), std::move(codes)});
    }

private:
    uint64_t dimension_;
    uint64_t m_;
    uint8_t bits_;
    uint64_t training_samples_;
    uint64_t seed_;
    uint64_t rerank_factor_;
    std::optional<ProductQuantizer> quantizer_;
    Codes codes_;
};

}  // namespace

std::unique_ptr<AnnBackend> make_pq_backend(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                            const ProductQuantizerOptions& options) {
    return std::make_unique<PqBackend>(dimension, num_subvectors, bits, options);
}

std::unique_ptr<AnnBackend> pq_from_checkpoint(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                               const ProductQuantizerOptions& options, ProductQuantizer quantizer,
                                               std::map<uint64_t, std::vector<uint8_t>> codes) {
    const uint64_t m = num_subvectors;
    if (bits != 8 || quantizer.bits != 8) return nullptr;
    if (quantizer.dimension != dimension || quantizer.num_subvectors != m || m < 1) return nullptr;
    // A dimension of 0 could hold vectors but never train a quantizer for them.
    if (dimension == 0 || dimension % m != 0 || dimension / m != quantizer.subvector_dimension) return nullptr;
    if (dimension >= (uint64_t{1} << 56) || quantizer.codebooks.size() != dimension * 256) return nullptr;
    if (!all_finite(quantizer.codebooks)) return nullptr;
    for (const auto& [row, code] : codes) {
        if (code.size() != m) return nullptr;
    }
    auto out = std::make_unique<PqBackend>(dimension, m, bits, options);
    out->install(TrainedCodes{std::move(quantizer), std::move(codes)});
    return out;
}

}  // namespace rerazuder::core::index
