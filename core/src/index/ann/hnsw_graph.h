#pragma once

// The hierarchical navigable small-world graph shared by the binary-sign and
// the dense form. `Vectors` stores the nodes' vectors contiguously and owns
// the distance and its order:
//   using Dist; using Elem; struct Query;
//   width(); size(); append(span<const Elem>); at(i) -> span<const Elem>;
//   query(span<const Elem>) -> Query; to_query(const Query&, node) -> Dist;
//   between(a, b) -> Dist (a's vector first); prefetch(node) (a hint that
//   the node's vector is read next); static less(Dist, Dist) (the
//   order of heaps and sorts); static stops(worst, popped) (the layer search's
//   stop test); static ge(Dist, Dist) and kFarthestStart (farthest_entry).
//
// Node indexes are 32-bit inside the graph; the checkpoint form widens them.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/binary_heap.h"
#include "core/src/index/ann/hnsw_links.h"
#include "core/src/index/vector_math.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {

inline constexpr uint64_t kInitialRngState = 0x9e3779b97f4a7c15ULL;
inline constexpr int32_t kMaxHnswLevel = 32;

// Draws the next level and advances `rng_state` by one step.
int32_t random_level(uint64_t& rng_state, uint64_t m);

// A visited set reused across searches of one thread: marks stamped with a
// generation, so clearing it costs nothing.
class VisitedSet {
public:
    void begin(std::size_t nodes);
    // True when `node` was already visited; marks it.
    bool test_and_set(uint32_t node) {
        if (marks_[node] == generation_) return true;
        marks_[node] = generation_;
        return false;
    }
    void prefetch(uint32_t node) const { __builtin_prefetch(marks_.data() + node); }

private:
    // Sixteen bits a mark: the set of a large graph stays in the nearer
    // caches, at the cost of one clearing every 65535 searches.
    std::vector<uint16_t> marks_;
    uint16_t generation_ = 0;
};

VisitedSet& thread_visited_set();

// Distances the layer searches of this thread have computed, inserts and
// searches alike: what one search examined is the difference around it.
uint64_t& thread_hnsw_distances();

// The calls a layer search makes out: a candidate popped, a neighbour about to
// be tested, a distance about to be computed. Each may end the search.
struct NoHooks {
    Result<void> on_pop() const { return {}; }
    Result<void> on_neighbour() const { return {}; }
    Result<void> on_distance() const { return {}; }
};

struct BudgetHooks {
    const AiQueryBudget* budget;
    uint64_t units;
    Result<void> on_pop() const { return scored_query_check(*budget); }
    Result<void> on_neighbour() const { return {}; }
    Result<void> on_distance() const { return charge_work_budget(*budget, units); }
};

template <class Check>
struct CheckHooks {
    const Check* check;
    Result<void> on_pop() const { return (*check)(); }
    Result<void> on_neighbour() const { return (*check)(); }
    Result<void> on_distance() const { return {}; }
};

template <class Vectors>
class HnswGraph {
public:
    using Dist = typename Vectors::Dist;
    using Elem = typename Vectors::Elem;
    using Links = std::vector<uint32_t>;

    // m at most kMaxHnswM.
    HnswGraph(uint64_t width, uint64_t m, uint64_t ef_construction)
        : vectors_(width), m_(m), ef_construction_(ef_construction), links_(m) {}

    uint64_t width() const { return vectors_.width(); }
    uint64_t m() const { return m_; }
    uint64_t ef_construction() const { return ef_construction_; }
    std::size_t size() const { return row_ids_.size(); }
    bool empty() const { return row_ids_.empty(); }
    const std::optional<uint64_t>& entry_point() const { return entry_point_; }
    int32_t max_level() const { return max_level_; }
    uint64_t rng_state() const { return rng_state_; }
    const Vectors& vectors() const { return vectors_; }
    const std::vector<uint64_t>& row_ids() const { return row_ids_; }
    // Per node, per layer 0..level.
    std::vector<std::vector<Links>> neighbours() const {
        std::vector<std::vector<Links>> out(size());
        for (uint32_t node = 0; node < size(); ++node) {
            out[node].resize(links_.layers(node));
            for (std::size_t l = 0; l < out[node].size(); ++l) {
                const auto list = links_.list(node, l);
                out[node][l].assign(list.begin(), list.end());
            }
        }
        return out;
    }

    // Installs restored fields; the caller has checked every invariant.
    void restore(Vectors vectors, std::vector<uint64_t> row_ids, std::vector<std::vector<Links>> links,
                 std::optional<uint64_t> entry_point, int32_t max_level, uint64_t rng_state) {
        vectors_ = std::move(vectors);
        row_ids_ = std::move(row_ids);
        links_ = HnswLinks(m_);
        for (uint32_t node = 0; node < links.size(); ++node) {
            links_.add_node(links[node].size());
            for (std::size_t l = 0; l < links[node].size(); ++l) links_.assign(node, l, links[node][l]);
        }
        entry_point_ = entry_point;
        max_level_ = max_level;
        rng_state_ = rng_state;
        recount_in_links();
    }

    // Adds one node. `check` (returning Result<void>) is consulted in the
    // layer searches and before each back-link; its first failure ends the
    // insertion with the node kept but not fully linked.
    template <class Check>
    Result<void> insert_with_check(std::span<const Elem> vector, uint64_t row_id, const Check& check) {
        if (auto ok = check(); !ok) return ok;
        const CheckHooks<Check> hooks{&check};
        return insert_impl(vector, row_id, hooks, &check);
    }

    void insert(std::span<const Elem> vector, uint64_t row_id) {
        const NoHooks hooks;
        auto done = insert_impl<NoHooks, NoCheck>(vector, row_id, hooks, nullptr);
        if (!done) platform::invariant_failed("unlimited Dense HNSW insertion cannot fail");
    }

    // Up to k (row id, distance) pairs by distance, then row id. With
    // `exact_when_wide`, a width covering every node scans them all.
    Result<std::vector<std::pair<uint64_t, Dist>>> search(std::span<const Elem> query, uint64_t k,
                                                          uint64_t ef_search, const AiQueryBudget* budget,
                                                          bool exact_when_wide) const {
        std::vector<std::pair<uint64_t, Dist>> out;
        if (empty()) return out;
        const typename Vectors::Query q = vectors_.query(query);
        const uint64_t ef0 = std::max(k, ef_search);
        const uint64_t units = distance_units(vectors_.width());
        std::vector<Candidate> found;
        if (exact_when_wide && ef0 >= size()) {
            found.reserve(size());
            for (uint32_t node = 0; node < size(); ++node) {
                if (budget != nullptr) {
                    if (auto ok = charge_work_budget(*budget, units); !ok) return tl::make_unexpected(ok.error());
                }
                found.push_back({vectors_.to_query(q, node), node});
            }
        } else if (budget != nullptr) {
            auto walked = walk(q, ef0, BudgetHooks{budget, units});
            if (!walked) return tl::make_unexpected(walked.error());
            found = std::move(*walked);
        } else {
            auto walked = walk(q, ef0, NoHooks{});
            if (!walked) return tl::make_unexpected(walked.error());
            found = std::move(*walked);
        }
        sort_by_distance_then_row(found);
        const std::size_t keep = static_cast<std::size_t>(std::min<uint64_t>(k, found.size()));
        out.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) out.emplace_back(row_ids_[found[i].node], found[i].distance);
        return out;
    }

private:
    struct NoCheck {
        Result<void> operator()() const { return {}; }
    };

    struct Candidate {
        Dist distance;
        uint32_t node;
    };
    // The candidate queue pops the nearest: its heap order is reversed.
    struct CandidateGreater {
        bool operator()(const Candidate& a, const Candidate& b) const {
            if (Vectors::less(b.distance, a.distance)) return true;
            if (Vectors::less(a.distance, b.distance)) return false;
            return b.node < a.node;
        }
    };
    // A result names its node only: the row id, the tie-break after the
    // distance, is looked up on a tie alone.
    struct ResultEntry {
        Dist distance;
        uint32_t node;
    };
    struct ResultLess {
        const std::vector<uint64_t>* row_ids;
        bool operator()(const ResultEntry& a, const ResultEntry& b) const {
            if (Vectors::less(a.distance, b.distance)) return true;
            if (Vectors::less(b.distance, a.distance)) return false;
            const uint64_t ra = (*row_ids)[a.node];
            const uint64_t rb = (*row_ids)[b.node];
            if (ra != rb) return ra < rb;
            return a.node < b.node;
        }
    };

    template <class Hooks>
    Result<std::vector<Candidate>> walk(const typename Vectors::Query& q, uint64_t ef0, const Hooks& hooks) const {
        const uint32_t entry = static_cast<uint32_t>(*entry_point_);
        if (auto ok = hooks.on_distance(); !ok) return tl::make_unexpected(ok.error());
        std::vector<Candidate> eps{{vectors_.to_query(q, entry), entry}};
        for (int32_t layer = max_level_; layer >= 1; --layer) {
            auto next = search_layer(q, std::move(eps), 1, static_cast<std::size_t>(layer), hooks);
            if (!next) return next;
            eps = std::move(*next);
        }
        return search_layer(q, std::move(eps), ef0, 0, hooks);
    }

    void sort_by_distance_then_row(std::vector<Candidate>& found) const {
        std::stable_sort(found.begin(), found.end(), [this](const Candidate& a, const Candidate& b) {
            if (Vectors::less(a.distance, b.distance)) return true;
            if (Vectors::less(b.distance, a.distance)) return false;
            return row_ids_[a.node] < row_ids_[b.node];
        });
    }

    // Stable: equal distances keep their order. The few dozen items of a
    // list or a layer's results are put in place one by one, without the
    // buffer a merge would allocate; the order is the one stable order.
    static void sort_by_distance(std::vector<Candidate>& items) {
        const auto less = [](const Candidate& a, const Candidate& b) { return Vectors::less(a.distance, b.distance); };
        constexpr std::size_t kInPlace = 96;
        if (items.size() > kInPlace) {
            std::stable_sort(items.begin(), items.end(), less);
            return;
        }
        for (std::size_t i = 1; i < items.size(); ++i) {
            const Candidate item = items[i];
            std::size_t j = i;
            for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
            items[j] = item;
        }
    }

    template <class Hooks>
    Result<std::vector<Candidate>> search_layer(const typename Vectors::Query& q, std::vector<Candidate> entries,
                                                uint64_t ef, std::size_t layer, const Hooks& hooks) const {
        VisitedSet& visited = thread_visited_set();
        visited.begin(size());
        for (const Candidate& e : entries) visited.test_and_set(e.node);
        LayerScratch& scratch = layer_scratch();
        scratch.candidates.assign(entries.begin(), entries.end());
        scratch.results.clear();
        for (const Candidate& e : entries) scratch.results.push_back({e.distance, e.node});
        BinaryHeap<Candidate, CandidateGreater> candidates(std::move(scratch.candidates));
        BinaryHeap<ResultEntry, ResultLess> results(std::move(scratch.results), ResultLess{&row_ids_});
        // Neighbours waiting for their distances, on the stack: a list longer
        // than the batch goes in several, which changes nothing, as the
        // queue and the results take the neighbours in list order either way.
        constexpr std::size_t kBatch = 64;
        uint32_t batch[kBatch];
        Dist distances[kBatch];
        std::size_t pending = 0;
        uint64_t& examined = thread_hnsw_distances();
        const auto take_batch = [&] {
            vectors_.to_query_batch(q, std::span<const uint32_t>(batch, pending), distances);
            examined += pending;
            for (std::size_t i = 0; i < pending; ++i) {
                const uint32_t n = batch[i];
                const Dist d = distances[i];
                // A full result set's worst only improves, so a candidate
                // already beyond it would end the search when popped: it is
                // left out of the queue, which changes no result.
                const bool full = !results.empty() && results.size() >= ef;
                if (full && Vectors::stops(results.top().distance, d)) continue;
                // Its list is not asked for here: most candidates pushed are
                // never popped, and their lists' lines would only crowd out
                // the vectors'. The next one popped has its list asked for
                // a turn ahead.
                candidates.push({d, n});
                const ResultEntry entry{d, n};
                const bool admit = results.size() < ef || results.empty() || row_order_less(entry, results.top());
                if (admit) {
                    results.push(entry);
                    if (results.size() > ef) results.pop();
                }
            }
            pending = 0;
        };
        while (!candidates.empty()) {
            const Candidate c = candidates.pop();
            if (auto ok = hooks.on_pop(); !ok) return tl::make_unexpected(ok.error());
            if (!results.empty() && results.size() >= ef && Vectors::stops(results.top().distance, c.distance)) {
                break;
            }
            // The next candidate's lists, read at the next turn.
            if (!candidates.empty()) __builtin_prefetch(links_.block(candidates.top().node, layer));
            const auto list = links_.list(c.node, layer);
            // The visited marks of the whole list are asked for before the
            // first is tested: they lie far apart.
            for (const uint32_t n : list) visited.prefetch(n);
            // The hooks and the visited test first, in list order; the
            // distances, which have no effect of their own, then together.
            for (const uint32_t n : list) {
                if (auto ok = hooks.on_neighbour(); !ok) return tl::make_unexpected(ok.error());
                if (visited.test_and_set(n)) continue;
                if (auto ok = hooks.on_distance(); !ok) return tl::make_unexpected(ok.error());
                vectors_.prefetch(n);
                batch[pending++] = n;
                if (pending == kBatch) take_batch();
            }
            if (pending != 0) take_batch();
        }
        std::vector<Candidate> out = std::move(entries);
        out.clear();
        out.reserve(results.size());
        for (const ResultEntry& r : results.storage()) out.push_back({r.distance, r.node});
        scratch.candidates = candidates.take_storage();
        scratch.results = results.take_storage();
        return out;
    }

    // The arrays of this thread's layer-search heaps, kept from one search
    // to the next so that a search does not allocate them again.
    struct LayerScratch {
        std::vector<Candidate> candidates;
        std::vector<ResultEntry> results;
    };
    static LayerScratch& layer_scratch() {
        thread_local LayerScratch scratch;
        return scratch;
    }

    // The arrays of this thread's prunes, kept from one prune to the next:
    // a build prunes a few dozen lists for every node it adds. A prune's
    // own (distances, scored) and its diversity test's are apart, as the
    // test reads `scored` while it fills its own.
    struct PruneScratch {
        std::vector<Dist> distances;
        std::vector<Candidate> scored;
        std::vector<uint32_t> nodes;
        std::vector<std::size_t> row_of;
        std::vector<Dist> rows;
        std::vector<std::size_t> kept_places;
        std::vector<std::size_t> kept_fresh_rows;
    };
    static PruneScratch& prune_scratch() {
        thread_local PruneScratch scratch;
        return scratch;
    }

    // (distance, row id) lexicographically, the admission test.
    bool row_order_less(const ResultEntry& a, const ResultEntry& b) const {
        if (Vectors::less(a.distance, b.distance)) return true;
        if (Vectors::less(b.distance, a.distance)) return false;
        return row_ids_[a.node] < row_ids_[b.node];
    }

    template <class Hooks, class Check>
    Result<void> insert_impl(std::span<const Elem> vector, uint64_t row_id, const Hooks& hooks, const Check* check) {
        if (size() >= std::numeric_limits<uint32_t>::max()) platform::invariant_failed("HNSW graph node count");
        const int32_t level = random_level(rng_state_, m_);
        const auto u = static_cast<uint32_t>(size());
        vectors_.append(vector);
        row_ids_.push_back(row_id);
        links_.add_node(static_cast<std::size_t>(level) + 1);
        if (!entry_point_) {
            entry_point_ = u;
            max_level_ = level;
            return {};
        }
        const typename Vectors::Query q = vectors_.query(vectors_.at(u));
        const auto entry = static_cast<uint32_t>(*entry_point_);
        std::vector<Candidate> eps{{vectors_.to_query(q, entry), entry}};
        for (int32_t layer = max_level_; layer > level; --layer) {
            auto next = search_layer(q, std::move(eps), 1, static_cast<std::size_t>(layer), hooks);
            if (!next) return tl::make_unexpected(next.error());
            eps = std::move(*next);
        }
        for (int32_t lc = std::min(max_level_, level); lc >= 0; --lc) {
            const auto layer = static_cast<std::size_t>(lc);
            auto found = search_layer(q, std::move(eps), ef_construction_, layer, hooks);
            if (!found) return tl::make_unexpected(found.error());
            std::vector<Candidate> w = std::move(*found);
            const uint64_t mmax = lc >= 1 ? m_ : 2 * m_;
            std::vector<Candidate> sorted = w;
            sort_by_distance(sorted);
            // A new node's own list holds what the rule keeps, unfilled: the
            // near links a fill adds are redundant with the kept ones, and
            // cost every later search through the node more distances than
            // they gain it in recall.
            Links selected = select_diverse(sorted, mmax);
            for (uint32_t s : selected) ++links_.in_links(s, layer);
            links_.assign(u, layer, selected);
            links_.set_diverse_prefix(u, layer, selected.size());
            for (uint32_t nb : selected) {
                if (check != nullptr) {
                    if (auto ok = (*check)(); !ok) return ok;
                }
                links_.push(nb, layer, u);
                ++links_.in_links(u, layer);
                if (links_.list(nb, layer).size() > mmax) prune(nb, layer, mmax, u);
            }
            repair_in_link(selected, u, layer, mmax);
            eps = std::move(w);
        }
        if (level > max_level_) {
            max_level_ = level;
            entry_point_ = u;
        }
        return {};
    }

    // The neighbours kept of `sorted` (nearest first): a candidate is kept
    // when it lies closer to the base node than to every neighbour kept
    // before it, so that a node near a cluster's edge keeps its link out of
    // the cluster instead of one more link inside it.
    //
    // Each neighbour kept is measured at once against every later candidate
    // still in the running, in one batch whose sums run side by side, and
    // rules out those nearer to it than to the base node: the same pairs the
    // test in order would measure (a distance is the same both ways, bit for
    // bit), but in wide batches instead of one candidate's few at a time.
    Links select_diverse(const std::vector<Candidate>& sorted, uint64_t mmax) const {
        Links kept;
        // Room for the one back-link that makes a full list overflow.
        kept.reserve(static_cast<std::size_t>(std::min<uint64_t>(mmax, sorted.size())) + 1);
        // The candidates still in the running, in order: their places in
        // `sorted` and their nodes side by side, the nodes one batch.
        std::vector<uint32_t> places(sorted.size());
        std::vector<uint32_t> running(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            places[i] = static_cast<uint32_t>(i);
            running[i] = sorted[i].node;
        }
        std::vector<Dist> distances(sorted.size());
        std::size_t first = 0;
        std::size_t count = sorted.size();
        while (count != 0 && kept.size() < mmax) {
            const uint32_t chosen = running[first];
            kept.push_back(chosen);
            ++first;
            --count;
            if (kept.size() >= mmax || count == 0) break;
            const std::span<const uint32_t> batch(running.data() + first, count);
            vectors_.between_batch(chosen, batch, distances.data());
            // The survivors moved up in place, in their order.
            std::size_t kept_on = first;
            for (std::size_t j = 0; j < count; ++j) {
                const uint32_t place = places[first + j];
                if (Vectors::less(distances[j], sorted[place].distance)) continue;
                places[kept_on] = place;
                running[kept_on] = running[first + j];
                ++kept_on;
            }
            count = kept_on - first;
        }
        return kept;
    }

    // Lists with at most this many links added since the rule last kept
    // them whole are pruned by select_diverse_around.
    static constexpr std::size_t kFewFresh = 8;

    // select_diverse over `sorted` (nearest first), a list whose
    // links not in `fresh` the rule would keep whole: two of those never rule
    // each other out, so only the pairs with a fresh link are measured, in
    // one batch from each fresh link, instead of one from every link kept.
    Links select_diverse_around(const std::vector<Candidate>& sorted, uint64_t mmax,
                                std::span<const uint32_t> fresh) const {
        const std::size_t n = sorted.size();
        PruneScratch& scratch = prune_scratch();
        std::vector<uint32_t>& nodes = scratch.nodes;
        nodes.resize(n);
        for (std::size_t i = 0; i < n; ++i) nodes[i] = sorted[i].node;
        // Per place in `sorted`, its fresh link's row of distances, or none.
        constexpr std::size_t kOld = SIZE_MAX;
        std::vector<std::size_t>& row_of = scratch.row_of;
        row_of.assign(n, kOld);
        std::vector<Dist>& rows = scratch.rows;
        rows.resize(fresh.size() * n);
        for (std::size_t r = 0; r < fresh.size(); ++r) {
            const auto place = static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), fresh[r]) - nodes.begin());
            if (place == n) platform::invariant_failed("HNSW fresh link outside its list");
            row_of[place] = r;
            vectors_.between_batch(fresh[r], nodes, rows.data() + r * n);
        }
        // A link not fresh is tested against the fresh links kept before it
        // alone; a fresh one against every link kept before it, from its own
        // row (a distance is the same both ways, bit for bit).
        Links kept;
        kept.reserve(static_cast<std::size_t>(std::min<uint64_t>(mmax, n)) + 1);
        std::vector<std::size_t>& kept_places = scratch.kept_places;
        kept_places.clear();
        std::vector<std::size_t>& kept_fresh_rows = scratch.kept_fresh_rows;
        kept_fresh_rows.clear();
        for (std::size_t j = 0; j < n && kept.size() < mmax; ++j) {
            const Dist to_owner = sorted[j].distance;
            bool passes = true;
            if (row_of[j] == kOld) {
                for (const std::size_t r : kept_fresh_rows) {
                    if (Vectors::less(rows[r * n + j], to_owner)) {
                        passes = false;
                        break;
                    }
                }
            } else {
                const Dist* own = rows.data() + row_of[j] * n;
                for (const std::size_t k : kept_places) {
                    if (Vectors::less(own[k], to_owner)) {
                        passes = false;
                        break;
                    }
                }
            }
            if (!passes) continue;
            kept_places.push_back(j);
            if (row_of[j] != kOld) kept_fresh_rows.push_back(row_of[j]);
            kept.push_back(nodes[j]);
        }
        return kept;
    }

    void prune(uint32_t owner, std::size_t layer, uint64_t mmax, uint32_t u) {
        const auto list = links_.list(owner, layer);
        PruneScratch& scratch = prune_scratch();
        std::vector<Dist>& distances = scratch.distances;
        distances.resize(list.size());
        vectors_.between_batch(owner, list, distances.data());
        std::vector<Candidate>& scored = scratch.scored;
        scored.clear();
        for (std::size_t i = 0; i < list.size(); ++i) scored.push_back({distances[i], list[i]});
        sort_by_distance(scored);
        // A pruned list keeps only the diverse ones: filled, a list stays
        // full and every later back-link prunes it again, at the cost of
        // the build with no gain in recall.
        const std::size_t prefix = links_.diverse_prefix(owner, layer);
        Links kept = list.size() - prefix <= kFewFresh
                         ? select_diverse_around(scored, mmax, list.subspan(prefix))
                         : select_diverse(scored, mmax);
        // The dropped, in the order of `scored`; a kept node is still named
        // by this list, so only a dropped one can be left without a list.
        uint32_t dropped[kMaxHnswM * 2 + 1];
        std::size_t dropped_count = 0;
        for (const Candidate& c : scored) {
            if (std::find(kept.begin(), kept.end(), c.node) != kept.end()) continue;
            --links_.in_links(c.node, layer);
            dropped[dropped_count++] = c.node;
        }
        links_.assign(owner, layer, kept);
        links_.set_diverse_prefix(owner, layer, kept.size());
        // A dropped node no list names any more is linked from the new node.
        for (std::size_t i = 0; i < dropped_count; ++i) {
            const uint32_t node = dropped[i];
            if (node != u && links_.in_links(node, layer) == 0) add_link(u, node, layer, mmax);
        }
    }

    static bool names(std::span<const uint32_t> list, uint32_t node) {
        return std::find(list.begin(), list.end(), node) != list.end();
    }

    void repair_in_link(const Links& selected, uint32_t u, std::size_t layer, uint64_t mmax) {
        if (selected.empty()) return;
        for (uint32_t s : selected) {
            if (names(links_.list(s, layer), u)) return;
        }
        const uint32_t c = selected.front();
        const auto list = links_.list(c, layer);
        std::optional<uint32_t> evicted;
        if (!list.empty() && list.size() >= mmax) evicted = list[farthest_entry(c, layer)];
        add_link(c, u, layer, mmax);
        if (evicted && links_.in_links(*evicted, layer) == 0) add_link(u, *evicted, layer, mmax);
    }

    std::size_t farthest_entry(uint32_t owner, std::size_t layer) const {
        const auto list = links_.list(owner, layer);
        Dist worst = Vectors::kFarthestStart;
        std::size_t at = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Dist d = vectors_.between(owner, list[i]);
            if (Vectors::ge(d, worst)) {
                worst = d;
                at = i;
            }
        }
        return at;
    }

    // add_link and link_orphan: the same rules.
    void add_link(uint32_t owner, uint32_t node, std::size_t layer, uint64_t mmax) {
        const auto list = links_.list(owner, layer);
        if (names(list, node)) return;
        if (list.size() < mmax) {
            links_.push(owner, layer, node);
            ++links_.in_links(node, layer);
            return;
        }
        if (list.empty()) return;
        const std::size_t at = farthest_entry(owner, layer);
        --links_.in_links(list[at], layer);
        links_.set(owner, layer, at, node);
        ++links_.in_links(node, layer);
    }

    // How many lists on each layer name each node.
    void recount_in_links() {
        for (uint32_t node = 0; node < links_.size(); ++node) {
            for (std::size_t l = 0; l < links_.layers(node); ++l) {
                for (uint32_t t : links_.list(node, l)) ++links_.in_links(t, l);
            }
        }
    }

    Vectors vectors_;
    uint64_t m_;
    uint64_t ef_construction_;
    std::optional<uint64_t> entry_point_;
    int32_t max_level_ = 0;
    std::vector<uint64_t> row_ids_;
    HnswLinks links_;
    uint64_t rng_state_ = kInitialRngState;
};

}  // namespace rerazuder::core::index
