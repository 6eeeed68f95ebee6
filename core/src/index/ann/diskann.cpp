// The DiskANN segment: one proximity graph, at most r out-neighbours per
// node, grown by greedy search and robust pruning; the first node is the
// entry point for ever.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/ann/segment_backends.h"
#include "core/src/index/binary_heap.h"
#include "core/src/index/vector_math.h"

namespace rerazuder::core::index {

namespace {

struct Candidate {
    float distance;
    uint64_t node;
};
struct CandidateGreater {
    bool operator()(const Candidate& a, const Candidate& b) const {
        const int32_t ka = total_order_key(a.distance);
        const int32_t kb = total_order_key(b.distance);
        if (ka != kb) return ka > kb;
        return a.node > b.node;
    }
};
struct ResultEntry {
    uint64_t row_id;
    float distance;
    uint64_t node;
};
struct ResultLess {
    bool operator()(const ResultEntry& a, const ResultEntry& b) const {
        const int32_t ka = total_order_key(a.distance);
        const int32_t kb = total_order_key(b.distance);
        if (ka != kb) return ka < kb;
        if (a.row_id != b.row_id) return a.row_id < b.row_id;
        return a.node < b.node;
    }
};

class DiskAnnBackend final : public AnnBackend {
public:
    explicit DiskAnnBackend(DiskAnnRecord record) : g_(std::move(record)) {}

    bool float_distances() const override { return true; }
    uint64_t len() const override { return g_.vectors.size(); }
    Result<void> insert(std::span<const float> vector, uint64_t row_id, const AnnCheck& check) override {
        if (auto ok = check(); !ok) return ok;
        add(vector, row_id);
        return {};
    }
    Result<void> prepare_seal(const AnnCheck& check) override { return check(); }
    Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t ef_search,
                               const AiQueryBudget* budget) const override {
        const uint64_t l = std::max({k, ef_search, g_.beam_width});
        auto found = greedy_search(query, l, budget);
        if (!found) return tl::make_unexpected(found.error());
        SegmentHits out;
        const std::size_t keep = static_cast<std::size_t>(std::min<uint64_t>(k, found->size()));
        for (std::size_t i = 0; i < keep; ++i) {
            out.emplace_back(g_.row_ids[(*found)[i].node], static_cast<double>((*found)[i].distance));
        }
        return out;
    }
    std::vector<AnnEntry> entries() const override {
        std::vector<AnnEntry> out;
        out.reserve(g_.vectors.size());
        for (std::size_t i = 0; i < g_.vectors.size(); ++i) {
            AnnEntry e{{}, g_.row_ids[i]};
            append_f32_le(g_.vectors[i], e.bytes);
            out.push_back(std::move(e));
        }
        return out;
    }
    AnnCheckpointPayload checkpoint_state() const override {
        return AnnCheckpointPayload{DiskAnnPayload{g_.r, g_.l, g_.beam_width, g_.alpha, g_}};
    }
    std::unique_ptr<AnnBackend> fresh() const override { return std::make_unique<DiskAnnBackend>(empty_record()); }
    std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const override {
        auto out = std::make_unique<DiskAnnBackend>(empty_record());
        std::vector<float> v(g_.dimension);
        for (const AnnEntry& e : entries) {
            if (e.bytes.size() / 4 < g_.dimension) continue;
            decode_f32_le(e.bytes, g_.dimension, v.data());
            out->add(v, e.row_id);
        }
        return out;
    }
    std::unique_ptr<AnnBackend> clone_box() const override { return std::make_unique<DiskAnnBackend>(g_); }

private:
    DiskAnnRecord empty_record() const {
        return DiskAnnRecord{g_.dimension, g_.r, g_.l, g_.beam_width, g_.alpha, {}, {}, {}, std::nullopt, g_.seed};
    }

    float between(uint64_t a, uint64_t b) const { return cosine_distance(g_.vectors[a], g_.vectors[b]); }

    // (distance, node) by distance in the total order, then row id.
    Result<std::vector<Candidate>> greedy_search(std::span<const float> q, uint64_t list_size,
                                                 const AiQueryBudget* budget) const {
        std::vector<Candidate> out;
        if (!g_.entry_point) return out;
        const uint64_t e = *g_.entry_point;
        const uint64_t units = distance_units(g_.dimension);
        std::unordered_set<uint64_t> visited{e};
        const float d0 = cosine_distance(q, g_.vectors[e]);
        BinaryHeap<Candidate, CandidateGreater> candidates(std::vector<Candidate>{{d0, e}});
        BinaryHeap<ResultEntry, ResultLess> results(std::vector<ResultEntry>{{g_.row_ids[e], d0, e}});
        while (!candidates.empty()) {
            const Candidate c = candidates.pop();
            if (budget != nullptr) {
                if (auto ok = scored_query_check(*budget); !ok) return tl::make_unexpected(ok.error());
            }
            const float worst = results.empty() ? std::numeric_limits<float>::infinity() : results.top().distance;
            if (c.distance > worst && results.size() >= list_size) break;
            for (const uint64_t n : g_.neighbours[c.node]) {
                if (!visited.insert(n).second) continue;
                if (budget != nullptr) {
                    if (auto ok = charge_work_budget(*budget, units); !ok) return tl::make_unexpected(ok.error());
                }
                const float d = cosine_distance(q, g_.vectors[n]);
                const ResultEntry entry{g_.row_ids[n], d, n};
                bool admit = results.size() < list_size || results.empty();
                if (!admit) {
                    const ResultEntry& top = results.top();
                    const int32_t kd = total_order_key(d);
                    const int32_t kt = total_order_key(top.distance);
                    admit = kd < kt || (kd == kt && entry.row_id < top.row_id);
                }
                if (!admit) continue;
                candidates.push({d, n});
                results.push(entry);
                if (results.size() > list_size) results.pop();
            }
        }
        for (const ResultEntry& r : results.storage()) out.push_back({r.distance, r.node});
        std::stable_sort(out.begin(), out.end(), [this](const Candidate& a, const Candidate& b) {
            const int32_t ka = total_order_key(a.distance);
            const int32_t kb = total_order_key(b.distance);
            if (ka != kb) return ka < kb;
            return g_.row_ids[a.node] < g_.row_ids[b.node];
        });
        return out;
    }

    std::vector<uint64_t> robust_prune(std::vector<Candidate> candidates) const {
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            const int32_t ka = total_order_key(a.distance);
            const int32_t kb = total_order_key(b.distance);
            if (ka != kb) return ka < kb;
            return a.node < b.node;
        });
        std::vector<Candidate> unique;
        unique.reserve(candidates.size());
        for (const Candidate& c : candidates) {
            if (unique.empty() || unique.back().node != c.node) unique.push_back(c);
        }
        const float a = static_cast<float>(g_.alpha) / 100.0f;
        std::vector<uint64_t> selected;
        for (const Candidate& c : unique) {
            if (selected.size() >= g_.r) break;
            bool dropped = false;
            for (const uint64_t s : selected) {
                if (c.distance > a * between(c.node, s)) {
                    dropped = true;
                    break;
                }
            }
            if (!dropped) selected.push_back(c.node);
        }
        return selected;
    }

    void add(std::span<const float> v, uint64_t row_id) {
        const uint64_t c = g_.vectors.size();
        g_.vectors.emplace_back(v.begin(), v.end());
        g_.row_ids.push_back(row_id);
        g_.neighbours.emplace_back();
        if (!g_.entry_point) {
            g_.entry_point = c;
            return;
        }
        auto found = greedy_search(v, std::max(g_.l, g_.r), nullptr);
        if (!found) platform::invariant_failed("unbudgeted DiskANN search cannot fail");
        g_.neighbours[c] = robust_prune(std::move(*found));
        const std::vector<uint64_t> selected = g_.neighbours[c];
        for (const uint64_t s : selected) {
            std::vector<uint64_t>& list = g_.neighbours[s];
            if (list.size() < g_.r) {
                list.push_back(c);
                continue;
            }
            std::vector<Candidate> pool;
            pool.reserve(list.size() + 1);
            for (const uint64_t t : list) pool.push_back({between(s, t), t});
            pool.push_back({cosine_distance(g_.vectors[s], v), c});
            list = robust_prune(std::move(pool));
        }
    }

    DiskAnnRecord g_;
};

}  // namespace

std::unique_ptr<AnnBackend> make_diskann_backend(uint64_t dimension, const DiskAnnOptions& options) {
    return std::make_unique<DiskAnnBackend>(
        DiskAnnRecord{dimension, options.r, options.l, options.beam_width, options.alpha, {}, {}, {}, std::nullopt,
                      kBackendSeed});
}

std::unique_ptr<AnnBackend> diskann_from_record(const DiskAnnRecord& g, uint64_t dimension,
                                                const DiskAnnOptions& options) {
    const std::size_t n = g.vectors.size();
    if (g.dimension != dimension) return nullptr;
    if (g.r != options.r || g.l != options.l || g.beam_width != options.beam_width || g.alpha != options.alpha) {
        return nullptr;
    }
    if (g.row_ids.size() != n || g.neighbours.size() != n) return nullptr;
    if (g.entry_point.has_value() != (n > 0) || (g.entry_point && *g.entry_point >= n)) return nullptr;
    if (g.seed != kBackendSeed) return nullptr;
    for (const auto& v : g.vectors) {
        if (v.size() != dimension || !all_finite(v)) return nullptr;
    }
    std::unordered_set<uint64_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& list = g.neighbours[i];
        if (list.size() > g.r) return nullptr;
        seen.clear();
        for (const uint64_t t : list) {
            if (t == i || t >= n || !seen.insert(t).second) return nullptr;
        }
    }
    return std::make_unique<DiskAnnBackend>(g);
}

}  // namespace rerazuder::core::index
