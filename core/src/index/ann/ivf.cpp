/*
 * Groups vectors by their nearest k-means centroid under cosine distance, so that a search
 * computes distances only for the rows of a few groups. Rows wait in `pending_` until `train`
 * derives centroids and lists from them without changing the backend; `install` then puts the
 * result in place and empties `pending_`. A search ranks the centroids, scans the lists of the
 * nearest `nprobe_`, adds each pending row and sorts all candidates together. Checkpoints carry
 * centroids and lists, while a rebuild starts from plain entries and trains anew.
 */
#include "core/src/index/ann/segment_backends.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/ann/product.h"
#include "core/src/index/ann/scan_support.h"

namespace rerazuder::core::index {

// Pairs come out in centroid order, each distance with its centroid's position; the stable sort in
// `search` relies on that order to settle ties.
std::vector<std::pair<float, uint64_t>> centroid_distances(std::span<const float> query,
                                                           const std::vector<std::vector<float>>& centroids) {
    std::vector<std::pair<float, uint64_t>> out;
    out.reserve(centroids.size());
    for (std::size_t i = 0; i < centroids.size(); ++i) out.emplace_back(cosine_distance(query, centroids[i]), i);
    return out;
}

namespace {

// The lowest-numbered centroid at the strictly smallest distance (0 when none is).
uint64_t nearest_centroid(std::span<const float> vector, const std::vector<std::vector<float>>& centroids) {
    float best = std::numeric_limits<float>::infinity();
    uint64_t at = 0;
    for (std::size_t i = 0; i < centroids.size(); ++i) {
        const float d = cosine_distance(vector, centroids[i]);
        // The strict comparison keeps the earlier centroid on a tie: distances 0.3, 0.1, 0.1 give
        // 1.
        if (d < best) {
            best = d;
            at = i;
        }
    }
    return at;
}

using Centroids = std::vector<std::vector<float>>;
using Lists = std::map<uint64_t, IvfList>;

// What training yields, held apart from the backend so that a const caller can train and use the
// result without installing it.
struct Trained {
    Centroids centroids;
    Lists lists;
};

class IvfBackend final : public TrainedOnSeal<IvfBackend> {
public:
    IvfBackend(uint64_t dimension, uint64_t nlist, uint64_t nprobe, uint64_t training_samples, uint64_t seed)
        : dimension_(dimension), nlist_(nlist), nprobe_(nprobe), training_samples_(training_samples), seed_(seed) {}

    // Call this only after `train` has finished, since training reads `pending_`. The lists
    // already hold copies of those rows, so leaving them pending would count them twice in `len`
    // and return them twice from `search`.
    void install(Trained trained) {
        centroids_ = std::move(trained.centroids);
        lists_ = std::move(trained.lists);
        pending_.clear();
    }

    bool float_distances() const override { return true; }
    uint64_t len() const override {
        uint64_t n = pending_.size();
        for (const auto& [key, list] : lists_) n += list.size();
        return n;
    }
    bool trained() const { return centroids_.has_value(); }
    // Before training there are no centroids to rank, and the search is a full scan of the pending
    // rows. A budget error at any step ends it with that error, not with the hits found so far.
    Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t,
                               const AiQueryBudget* budget) const override {
        std::vector<ScanCandidate> candidates;
        if (centroids_ && !centroids_->empty()) {
            const Centroids& centroids = *centroids_;
            if (auto ok = budget_step(budget, block_units(centroids.size(), dimension_)); !ok) {
                return tl::make_unexpected(ok.error());
            }
            auto order = centroid_distances(query, centroids);
            // Stability leaves centroids at equal distance in number order, the same tie rule by
            // which `nearest_centroid` files rows.
            std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
                return total_less(a.first, b.first);
            });
            // Training can yield fewer centroids than `nlist_`, so `nprobe_` may exceed them: 8
            // probes over 3 centroids become 3.
            const std::size_t probes = static_cast<std::size_t>(std::min<uint64_t>(nprobe_, order.size()));
            for (std::size_t p = 0; p < probes; ++p) {
                const auto it = lists_.find(order[p].second);
                // A centroid that drew no rows has no key in `lists_`; it still uses up one of the
                // probes.
                if (it == lists_.end()) continue;
                const IvfList& list = it->second;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (auto ok = block_step(budget, i, list.size(), dimension_); !ok) {
                        return tl::make_unexpected(ok.error());
                    }
                    candidates.emplace_back(cosine_distance(query, list[i].second), list[i].first);
                }
            }
        }
        std::size_t i = 0;
        // Pending rows belong to no centroid yet, so they are scanned whatever `nprobe_` is.
        for (const auto& [row, vector] : pending_) {
            if (auto ok = block_step(budget, i, pending_.size(), dimension_); !ok) return tl::make_unexpected(ok.error());
            candidates.emplace_back(cosine_distance(query, vector), row);
            ++i;
        }
        sort_candidates(candidates);
        return first_k(candidates, k);
    }
    // Centroids are left out, so `rebuild_from` has to train again on these rows.
    std::vector<AnnEntry> entries() const override {
        std::vector<AnnEntry> out;
        auto add = [&out](uint64_t row, const std::vector<float>& v) {
            AnnEntry e{{}, row};
            append_f32_le(v, e.bytes);
            out.push_back(std::move(e));
        };
        for (const auto& [row, v] : pending_) add(row, v);
        for (const auto& [key, list] : lists_) {
            for (const auto& [row, v] : list) add(row, v);
        }
        return out;
    }
    AnnCheckpointPayload checkpoint_state() const override {
        IvfPayload p{nlist_, nprobe_, {}, {}, seed_};
        if (centroids_) {
            p.centroids = *centroids_;
            p.lists = lists_;
        } else {
            // An untrained backend writes a trained payload but stays untrained itself: the result
            // goes into the payload and is not installed.
            auto trained = train(no_op_check());
            if (!trained) platform::invariant_failed("infallible IVF-training checkpoint");
            if (*trained) {
                p.centroids = std::move((*trained)->centroids);
                p.lists = std::move((*trained)->lists);
            } else {
                // With no rows there is nothing to train on. One zero centroid stands in, because
                // `ivf_from_checkpoint` refuses an empty centroid set.
                p.centroids.assign(1, std::vector<float>(dimension_, 0.0f));
            }
        }
        return AnnCheckpointPayload{std::move(p)};
    }
    std::unique_ptr<AnnBackend> fresh() const override {
        return std::make_unique<IvfBackend>(dimension_, nlist_, nprobe_, training_samples_, seed_);
    }
    std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const override {
        auto out = std::make_unique<IvfBackend>(dimension_, nlist_, nprobe_, training_samples_, seed_);
        for (const AnnEntry& e : entries) {
            // Entries too short for the dimension are dropped: at dimension 3, 11 bytes give 11 /
            // 4 = 2 floats and are skipped. Longer ones pass, and only the first `dimension_`
            // floats are decoded.
            if (e.bytes.size() / 4 < dimension_) continue;
            std::vector<float> v(dimension_);
            decode_f32_le(e.bytes, dimension_, v.data());
            // If a row id occurs twice, the later entry wins.
            out->pending_[e.row_id] = std::move(v);
        }
        auto trained = out->train(no_op_check());
        if (!trained) platform::invariant_failed("infallible IVF-training checkpoint");
        // With no usable entries the new backend stays untrained.
        if (*trained) out->install(std::move(**trained));
        return out;
    }
    std::unique_ptr<AnnBackend> clone_box() const override { return std::make_unique<IvfBackend>(*this); }

    // k-means over a sample of the pending vectors, then every pending vector
    // filed; none when nothing is pending.
    Result<std::optional<Trained>> train(const AnnCheck& check) const {
        if (pending_.empty()) return std::optional<Trained>();
        // Pointers avoid copying the vectors and give each row a position for `picks` to refer to;
        // they hold because `pending_` is not changed during training.
        std::vector<const std::vector<float>*> all;
        all.reserve(pending_.size());
        for (const auto& [row, v] : pending_) all.push_back(&v);
        const std::vector<std::size_t> picks = strided_sample_positions(all.size(), training_samples_, seed_);
        const std::size_t w = picks.size();
        // No more centroids than sampled vectors, so each can start from its own pick.
        const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(w, nlist_));
        const uint64_t start = splitmix64(seed_) % w;
        // Spreads the starting centroids over the sample, wrapping at its end. With w = 10, k = 4
        // and start 7 the stride is 2, giving picks 7, 9, 1 and 3; since k * stride never exceeds
        // w, none repeats.
        const uint64_t stride = std::max<uint64_t>(1, w / k);
        Centroids centroids;
        centroids.reserve(k);
        for (std::size_t j = 0; j < k; ++j) centroids.push_back(*all[picks[(start + j * stride) % w]]);
        const std::size_t dim = dimension_;
        for (int pass = 0; pass < 25; ++pass) {
            if (auto ok = check(); !ok) return tl::make_unexpected(ok.error());
            std::vector<std::vector<float>> sums(k, std::vector<float>(dim, 0.0f));
            std::vector<uint32_t> counts(k, 0);
            for (std::size_t i = 0; i < w; ++i) {
                if (auto ok = block_check(check, i); !ok) return tl::make_unexpected(ok.error());
                const std::vector<float>& sample = *all[picks[i]];
                const uint64_t j = nearest_centroid(sample, centroids);
                for (std::size_t c = 0; c < dim; ++c) sums[j][c] += sample[c];
                ++counts[j];
            }
            float largest = 0.0f;
            for (std::size_t j = 0; j < k; ++j) {
                // A centroid that drew no samples keeps its place, which also avoids dividing by
                // zero.
                if (counts[j] == 0) continue;
                const float n = static_cast<float>(counts[j]);
                for (std::size_t c = 0; c < dim; ++c) {
                    const float next = sums[j][c] / n;
                    const float change = std::fabs(next - centroids[j][c]);
                    if (change > largest) largest = change;
                    centroids[j][c] = next;
                }
            }
            // Stops early once no coordinate of any centroid moved by 1e-6 or more in this pass.
            if (largest < 1e-6f) break;
        }
        Lists lists;
        std::size_t i = 0;
        // Every pending row is filed here, not just the sample, and against the final centroids,
        // which may have moved since the last assignment.
        for (const auto& [row, v] : pending_) {
            if (auto ok = block_check(check, i); !ok) return tl::make_unexpected(ok.error());
            // The vector is copied, since `pending_` must stay intact until `install`. A key
            // appears only with its first row.
            lists[nearest_centroid(v, centroids)].emplace_back(row, v);
            ++i;
        }
        return std::optional<Trained>(Trained{std::move(centroids), std::move(lists)});
    }

private:
    uint64_t dimension_;
    // An upper limit on the number of centroids.
    uint64_t nlist_;
    uint64_t nprobe_;
    uint64_t training_samples_;
    // Decides the sample and the starting centroids, and is saved in checkpoints.
    uint64_t seed_;
    // Empty until `install`; this alone marks the backend as trained.
    std::optional<Centroids> centroids_;
    // Keyed by position in `centroids_`.
    Lists lists_;
};

bool finite_of_width(const std::vector<float>& v, uint64_t dimension) {
    return v.size() == dimension && all_finite(v);
}

}  // namespace

// Backends made here share one fixed seed, whereas a restored one takes the seed passed to it.
std::unique_ptr<AnnBackend> make_ivf_backend(uint64_t dimension, const IvfOptions& options) {
    return std::make_unique<IvfBackend>(dimension, options.nlist, options.nprobe, options.training_samples,
                                        kBackendSeed);
}

// Returns null on any inconsistent input, before a backend is built. The dimension and
// `training_samples` are not in the payload `checkpoint_state` writes, so the caller supplies
// them.
std::unique_ptr<AnnBackend> ivf_from_checkpoint(uint64_t dimension, uint64_t nlist, uint64_t nprobe,
                                                uint64_t training_samples, std::vector<std::vector<float>> centroids,
                                                std::map<uint64_t, IvfList> lists, uint64_t seed) {
    if (training_samples < 1 || dimension < 1 || nprobe < 1 || nprobe > nlist) return nullptr;
    if (centroids.empty() || centroids.size() > nlist) return nullptr;
    for (const auto& c : centroids) {
        if (!finite_of_width(c, dimension)) return nullptr;
    }
    for (const auto& [key, list] : lists) {
        // Keys must name an existing centroid, 0 to 2 when there are three; `search` would never
        // probe a list beyond that.
        if (key >= centroids.size()) return nullptr;
        for (const auto& [row, v] : list) {
            if (!finite_of_width(v, dimension)) return nullptr;
        }
    }
    auto out = std::make_unique<IvfBackend>(dimension, nlist, nprobe, training_samples, seed);
    out->install(Trained{std::move(centroids), std::move(lists)});
    return out;
}

}  // namespace rerazuder::core::index
