// The graphs against a plain model of the same algorithm: vectors kept one
// per node, every distance computed afresh, a hash-set visited set, and the
// orphan test walking every node's list. The graph keeps norms, batches
// distances, counts in-links and reuses its visited set; none of that may
// change a single link, level or result.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <unordered_set>
#include <vector>

#include "core/src/index/ann/hnsw.h"
#include "core/src/index/binary_heap.h"

namespace rerazuder::core::index {
namespace {

// less() goes through total_less while stops() uses the built-in comparison, which is false when
// either side is NaN, so a NaN distance never ends a walk.
struct DenseTraits {
    using Dist = float;
    using Vec = std::vector<float>;
    static Dist distance(const Vec& a, const Vec& b) { return cosine_distance(a, b); }
    static bool less(Dist a, Dist b) { return total_less(a, b); }
    static bool stops(Dist worst, Dist popped) { return worst < popped; }
    static constexpr Dist kStart = -1.0f;
};

// Bit counts order plainly, so less() and stops() agree. kStart can be 0 because farthest()
// accepts d >= worst, and a list whose distances are all 0 still yields an index.
struct SignTraits {
    using Dist = uint32_t;
    using Vec = std::vector<uint8_t>;
    static Dist distance(const Vec& a, const Vec& b) { return hamming_distance(a, b.data()); }
    static bool less(Dist a, Dist b) { return a < b; }
    static bool stops(Dist worst, Dist popped) { return worst < popped; }
    static constexpr Dist kStart = 0;
};

// A node is its index, shared by vectors_, rows_ and links_, and nodes are never removed. The
// model draws from its own generator, so it stays comparable with a graph only if both receive the
// same insertions in the same order.
template <class T>
class Model {
public:
    using Dist = typename T::Dist;
    using Vec = typename T::Vec;
    using List = std::vector<uint32_t>;

    Model(uint64_t m, uint64_t ef_construction) : m_(m), ef_construction_(ef_construction) {}

    void insert(const Vec& q, uint64_t row) {
        // Drawn even for the first node, which links to nothing: each insertion must advance the
        // generator once for later levels to line up with the graph's.
        const int32_t level = random_level(rng_, m_);
        const auto u = static_cast<uint32_t>(vectors_.size());
        vectors_.push_back(q);
        rows_.push_back(row);
        links_.emplace_back(static_cast<std::size_t>(level) + 1);
        if (!entry_) {
            entry_ = u;
            max_level_ = level;
            return;
        }
        std::vector<Cand> eps{{T::distance(q, vectors_[*entry_]), *entry_}};
        // Layers above the new node's level are only descended, one nearest node at a time. With
        // max_level_ 3 and level 1, layers 3 and 2 are walked here and layers 1 and 0 get links
        // below.
        for (int32_t l = max_level_; l > level; --l) eps = layer_search(q, eps, 1, l);
        // A level above max_level_ has nobody to link to up there: level 5 over a maximum of 1
        // links layers 1 and 0 and leaves lists 2 to 5 empty.
        for (int32_t lc = std::min(max_level_, level); lc >= 0; --lc) {
            const auto l = static_cast<std::size_t>(lc);
            std::vector<Cand> w = layer_search(q, eps, ef_construction_, lc);
            const uint64_t mmax = lc >= 1 ? m_ : 2 * m_;
            // Only the copy is sorted. w keeps the order layer_search returned, since it becomes
            // the next layer's entry points.
            std::vector<Cand> sorted = w;
            by_distance(sorted);
            const List s = diverse(sorted, mmax);
            // The loops below walk s, not this list, because add_link may change links_[u][l]
            // while they run.
            links_[u][l] = s;
            for (uint32_t nb : s) {
                // The back link may take the list one over mmax. In that case the whole list, u
                // included, is scored again from nb and selected afresh, so u itself can be
                // dropped.
                links_[nb][l].push_back(u);
                if (links_[nb][l].size() <= mmax) continue;
                std::vector<Cand> scored;
                for (uint32_t t : links_[nb][l]) scored.push_back({T::distance(vectors_[nb], vectors_[t]), t});
                by_distance(scored);
                links_[nb][l] = diverse(scored, mmax);
                // A node that nb just dropped may have lost its last in-link on this layer, and u
                // then takes it over. u is left out here because the held check after the loop
                // deals with it.
                for (const Cand& c : scored) {
                    if (c.node != u && !contains(links_[nb][l], c.node) && orphan(c.node, l)) add_link(u, c.node, l, mmax);
                }
            }
            // Pruning may have removed u from every neighbour it chose, which would leave it
            // unreachable on this layer.
            bool held = false;
            for (uint32_t nb : s) held = held || contains(links_[nb][l], u);
            if (!s.empty() && !held) {
                // s is nearest first, so this is the closest neighbour, and u is forced into its
                // list.
                const uint32_t c = s.front();
                std::optional<uint32_t> ev;
                // Read before add_link overwrites the slot. The list does not change in between,
                // so farthest() picks the same index both times.
                if (links_[c][l].size() >= mmax && !links_[c][l].empty()) ev = links_[c][l][farthest(c, l)];
                add_link(c, u, l, mmax);
                if (ev && orphan(*ev, l)) add_link(u, *ev, l, mmax);
            }
            eps = std::move(w);
        }
        // Done after linking, because the descent above needs the old entry point and its level. A
        // node of equal level does not replace the entry point.
        if (level > max_level_) {
            max_level_ = level;
            entry_ = u;
        }
    }

    // Needs at least one inserted node, as entry_ is dereferenced unchecked. Layer 0 is walked
    // with the larger of k and ef, so k 10 with ef 1 still gathers up to 10 results.
    std::vector<std::pair<uint64_t, Dist>> search(const Vec& q, uint64_t k, uint64_t ef) const {
        std::vector<Cand> eps{{T::distance(q, vectors_[*entry_]), *entry_}};
        for (int32_t l = max_level_; l >= 1; --l) eps = layer_search(q, eps, 1, l);
        std::vector<Cand> found = layer_search(q, eps, std::max(k, ef), 0);
        std::stable_sort(found.begin(), found.end(), [this](const Cand& a, const Cand& b) {
            if (T::less(a.d, b.d)) return true;
            if (T::less(b.d, a.d)) return false;
            return rows_[a.node] < rows_[b.node];
        });
        std::vector<std::pair<uint64_t, Dist>> out;
        for (std::size_t i = 0; i < std::min<uint64_t>(k, found.size()); ++i) {
            out.emplace_back(rows_[found[i].node], found[i].d);
        }
        return out;
    }

    const std::vector<std::vector<List>>& links() const { return links_; }
    std::optional<uint64_t> entry() const {
        return entry_ ? std::optional<uint64_t>(*entry_) : std::nullopt;
    }
    int32_t max_level() const { return max_level_; }

private:
    struct Cand {
        Dist d;
        uint32_t node;
    };
    struct Res {
        uint64_t row;
        Dist d;
        uint32_t node;
    };
    // The arguments are swapped so that the heap's top is the nearest candidate, with the lower
    // node index first among equal distances. The tie rule fixes the order in which nodes are
    // expanded.
    struct CandGreater {
        bool operator()(const Cand& a, const Cand& b) const {
            if (T::less(b.d, a.d)) return true;
            if (T::less(a.d, b.d)) return false;
            return b.node < a.node;
        }
    };
    // Puts the worst result on top, ready to be evicted: the farthest, then the higher row id,
    // then the higher node index.
    struct ResLess {
        bool operator()(const Res& a, const Res& b) const {
            if (T::less(a.d, b.d)) return true;
            if (T::less(b.d, a.d)) return false;
            if (a.row != b.row) return a.row < b.row;
            return a.node < b.node;
        }
    };

    // Best-first walk of one layer. eps must not be empty, since results.top() is read without a
    // check. The result comes back in heap order, so callers that need nearest first sort it.
    std::vector<Cand> layer_search(const Vec& q, const std::vector<Cand>& eps, uint64_t ef, int32_t layer) const {
        const auto l = static_cast<std::size_t>(layer);
        std::unordered_set<uint32_t> visited;
        std::vector<Res> initial;
        for (const Cand& e : eps) {
            visited.insert(e.node);
            initial.push_back({rows_[e.node], e.d, e.node});
        }
        BinaryHeap<Cand, CandGreater> cands(eps);
        BinaryHeap<Res, ResLess> results(initial);
        while (!cands.empty()) {
            const Cand c = cands.pop();
            // Stops only once ef results are held and the nearest open candidate is strictly
            // farther than the worst of them. With worst 5, a popped 5 is still expanded and a
            // popped 6 ends the walk.
            if (!results.empty() && T::stops(results.top().d, c.d) && results.size() >= ef) break;
            for (uint32_t n : links_[c.node][l]) {
                if (!visited.insert(n).second) continue;
                const Dist d = T::distance(q, vectors_[n]);
                // Queued whether or not it enters the results, so the walk can pass through a node
                // that is not kept.
                cands.push({d, n});
                const Res r{rows_[n], d, n};
                // This reference into the heap is used up before results.push(), which may move
                // the storage.
                const Res& worst = results.top();
                // At equal distance the lower row id wins, and an equal row id does not displace
                // the held result.
                const bool smaller =
                    T::less(d, worst.d) || (!T::less(worst.d, d) && r.row < worst.row);
                if (results.size() < ef || smaller) {
                    results.push(r);
                    if (results.size() > ef) results.pop();
                }
            }
        }
        std::vector<Cand> out;
        for (const Res& r : results.storage()) out.push_back({r.d, r.node});
        return out;
    }

    // Nearest first, a candidate kept unless a neighbour kept before it lies
    // strictly nearer to it than the base does.
    List diverse(const std::vector<Cand>& sorted, uint64_t mmax) const {
        List kept;
        for (const Cand& c : sorted) {
            if (kept.size() >= mmax) break;
            bool near_a_kept = false;
            // With a kept at 2 from the base, a candidate at 5 is dropped if it lies 4 from a, but
            // kept if it lies 5 from a, because the test is strict.
            for (uint32_t r : kept) near_a_kept = near_a_kept || T::less(T::distance(vectors_[c.node], vectors_[r]), c.d);
            if (!near_a_kept) kept.push_back(c.node);
        }
        return kept;
    }

    // Stable, so equal distances keep their incoming order, which then decides which of them
    // diverse() sees first.
    static void by_distance(std::vector<Cand>& v) {
        std::stable_sort(v.begin(), v.end(), [](const Cand& a, const Cand& b) { return T::less(a.d, b.d); });
    }
    static bool contains(const List& list, uint32_t n) { return std::find(list.begin(), list.end(), n) != list.end(); }

    // True when no list on layer l holds t. Nodes that do not reach the layer are skipped by the
    // size test.
    bool orphan(uint32_t t, std::size_t l) const {
        for (const auto& layers : links_) {
            if (layers.size() > l && contains(layers[l], t)) return false;
        }
        return true;
    }

    // The last of equally far entries wins: distances 3, 7, 7 give index 2. An empty list gives 0,
    // which is no valid slot, so callers rule that out first.
    std::size_t farthest(uint32_t owner, std::size_t l) const {
        Dist worst = T::kStart;
        std::size_t at = 0;
        for (std::size_t i = 0; i < links_[owner][l].size(); ++i) {
            const Dist d = T::distance(vectors_[owner], vectors_[links_[owner][l][i]]);
            if (d >= worst) {
                worst = d;
                at = i;
            }
        }
        return at;
    }

    // Keeps lists free of duplicates and within mmax. A full list has its farthest entry
    // overwritten in place, so the other links keep their positions. With mmax 0 nothing is added.
    void add_link(uint32_t owner, uint32_t n, std::size_t l, uint64_t mmax) {
        List& list = links_[owner][l];
        if (contains(list, n)) return;
        if (list.size() < mmax) {
            list.push_back(n);
        } else if (!list.empty()) {
            list[farthest(owner, l)] = n;
        }
    }

    uint64_t m_;
    uint64_t ef_construction_;
    uint64_t rng_ = kInitialRngState;
    std::optional<uint32_t> entry_;
    // The level of entry_ once a node exists; the two change together.
    int32_t max_level_ = 0;
    std::vector<Vec> vectors_;
    std::vector<uint64_t> rows_;
    // Indexed by node, then layer; a node of level n owns n + 1 lists.
    std::vector<std::vector<List>> links_;
};

// Clustered vectors with some exact duplicates and repeated row ids, so that
// ties in distance and in row id both occur.
std::vector<std::vector<float>> clustered(std::mt19937& rng, std::size_t count, std::size_t dim) {
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> centres(12, std::vector<float>(dim));
    for (auto& c : centres) {
        for (float& x : c) x = normal(rng);
    }
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Indexes 5, 22, 39 and so on copy an earlier vector: 5 repeats 2 and 22 repeats 11. They
        // draw nothing from the generator.
        if (i % 17 == 5) {
            out.push_back(out[i / 2]);
            continue;
        }
        std::vector<float> v = centres[rng() % centres.size()];
        for (float& x : v) x += 0.4f * normal(rng);
        out.push_back(std::move(v));
    }
    return out;
}

template <class Graph, class M>
void expect_same_graph(const Graph& g, const M& model) {
    // Compares the order inside each list as well as its members. A failed ASSERT leaves this
    // helper only, and the calling test goes on.
    ASSERT_EQ(g.neighbours(), model.links());
    EXPECT_EQ(g.entry_point(), model.entry());
    EXPECT_EQ(g.max_level(), model.max_level());
}

TEST(HnswModel, DenseGraphLinksAndSearchesMatchThePlainAlgorithm) {
    struct Case {
        uint64_t m;
        uint64_t ef_construction;
        std::size_t dim;
        std::size_t rows;
    };
    // m 40: layer-0 lists longer than a layer walk's batch of neighbours,
    // and more kept neighbours than the diversity test's first batch; the
    // rule keeps that many only where clusters hold well over that many.
    for (const Case& c : {Case{2, 4, 3, 700}, Case{4, 16, 37, 700}, Case{8, 24, 128, 700}, Case{40, 160, 128, 3000}}) {
        SCOPED_TRACE(c.m);
        std::mt19937 rng(static_cast<uint32_t>(c.m * 131 + c.dim));
        const auto data = clustered(rng, c.rows, c.dim);
        DenseHnsw g(c.dim, c.m, c.ef_construction);
        Model<DenseTraits> model(c.m, c.ef_construction);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Row ids wrap at 301, so nodes 0, 301 and 602 share row id 0.
            g.insert(data[i], i % 301);
            model.insert(data[i], i % 301);
        }
        expect_same_graph(g, model);
        if (c.m == 40) {
            // Confirms that the data really produces the long lists this case is meant to cover;
            // layer 0 allows up to 80 links for m 40.
            std::size_t longest = 0;
            for (const auto& layers : g.neighbours()) longest = std::max(longest, layers.front().size());
            EXPECT_GT(longest, 64u);
        }
        // The generator has moved on, so the queries gather around fresh centres, not those of the
        // stored data.
        const auto queries = clustered(rng, 30, c.dim);
        for (const auto& q : queries) {
            for (uint64_t ef : {uint64_t{1}, uint64_t{10}, uint64_t{64}}) {
                auto hits = g.search(q, 10, ef, nullptr, false);
                ASSERT_TRUE(hits.has_value());
                ASSERT_EQ(*hits, model.search(q, 10, ef)) << "ef " << ef;
            }
        }
    }
}

TEST(HnswModel, SignGraphLinksAndSearchesMatchThePlainAlgorithm) {
    std::mt19937 rng(41);
    const auto data = clustered(rng, 600, 40);
    // 40 floats pack into 5 bytes, so distances are whole numbers from 0 to 40 and ties are common
    // among 600 nodes. Row ids are unique here.
    SignHnsw g(5, 3, 12);
    Model<SignTraits> model(3, 12);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto bits = to_sign_bits(data[i], 5);
        g.insert(bits, i);
        model.insert(bits, i);
    }
    expect_same_graph(g, model);
    for (const auto& q : clustered(rng, 20, 40)) {
        const auto bits = to_sign_bits(q, 5);
        auto hits = g.search(bits, 7, 20, nullptr, false);
        ASSERT_TRUE(hits.has_value());
        ASSERT_EQ(*hits, model.search(bits, 7, 20));
    }
}

}  // namespace
}  // namespace rerazuder::core::index
