/*
 * Adapts the sign and the dense HNSW graph to the one interface that segments use. Float vectors
 * come in, are packed to sign bits or passed on as they are, and go to the graph; hits come back
 * with their distances widened to double. Entries carry a vector as bytes in the graph's own form,
 * so they can be fed to a rebuilt or extended graph. Those operations return a new backend and
 * leave the current one unchanged.
 */
#include "core/src/index/ann/segment_backends.h"

#include "core/src/index/ann/checkpoint.h"

namespace rerazuder::core::index {

namespace {

// Both distance types, 32-bit integer and float, fit a double exactly, so the order of the hits
// and their ties are kept.
template <class Graph>
SegmentHits widen(std::vector<std::pair<uint64_t, typename Graph::Dist>> hits) {
    SegmentHits out;
    out.reserve(hits.size());
    for (const auto& [row, d] : hits) out.emplace_back(row, static_cast<double>(d));
    return out;
}

class SignHnswBackend final : public AnnBackend {
public:
    explicit SignHnswBackend(SignHnsw graph) : graph_(std::move(graph)) {}

    bool float_distances() const override { return false; }
    uint64_t len() const override { return graph_.size(); }
    Result<void> insert(std::span<const float> vector, uint64_t row_id, const AnnCheck& check) override {
        // The check runs once, before anything is changed, so a failure leaves the graph as it
        // was. The insertion itself then runs to its end without asking again.
        if (auto ok = check(); !ok) return ok;
        graph_.insert(to_sign_bits(vector, graph_.width()), row_id);
        return {};
    }
    Result<void> prepare_seal(const AnnCheck& check) override { return check(); }
    Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t ef_search,
                               const AiQueryBudget* budget) const override {
        // The graph's query only views these bytes, so they are held in a local that outlives the
        // search.
        const std::vector<uint8_t> packed = to_sign_bits(query, graph_.width());
        // The last argument turns the exact scan off: this form walks the graph even when
        // ef_search covers every node.
        auto hits = graph_.search(packed, k, ef_search, budget, false);
        if (!hits) return tl::make_unexpected(hits.error());
        return widen<SignHnsw>(std::move(*hits));
    }
    std::vector<AnnEntry> entries() const override {
        std::vector<AnnEntry> out;
        out.reserve(graph_.size());
        for (std::size_t i = 0; i < graph_.size(); ++i) {
            const auto v = graph_.vectors().at(i);
            out.push_back({std::vector<uint8_t>(v.begin(), v.end()), graph_.row_ids()[i]});
        }
        return out;
    }
    AnnCheckpointPayload checkpoint_state() const override {
        return AnnCheckpointPayload{BinarySignPayload{graph_.width(), to_record(graph_)}};
    }
    std::unique_ptr<AnnBackend> fresh() const override {
        // Only the width and the build settings carry over; the new graph is empty and its level
        // draws start from the initial state.
        return std::make_unique<SignHnswBackend>(SignHnsw(graph_.width(), graph_.m(), graph_.ef_construction()));
    }
    std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const override {
        SignHnsw graph(graph_.width(), graph_.m(), graph_.ef_construction());
        // Levels are drawn in insertion order, so the order of the entries shapes the graph. Each
        // entry must be exactly as long as the packed width, or append fails its invariant.
        for (const AnnEntry& e : entries) graph.insert(e.bytes, e.row_id);
        return std::make_unique<SignHnswBackend>(std::move(graph));
    }
    std::unique_ptr<AnnBackend> extended_with(const std::vector<AnnEntry>& more) const override {
        // The copy takes the random state along, so the added nodes continue the sequence of level
        // draws instead of repeating it.
        SignHnsw graph = graph_;
        for (const AnnEntry& e : more) graph.insert(e.bytes, e.row_id);
        return std::make_unique<SignHnswBackend>(std::move(graph));
    }
    std::unique_ptr<AnnBackend> clone_box() const override { return std::make_unique<SignHnswBackend>(graph_); }

private:
    SignHnsw graph_;
};

class DenseHnswBackend final : public AnnBackend {
public:
    explicit DenseHnswBackend(DenseHnsw graph) : graph_(std::move(graph)) {}

    bool float_distances() const override { return true; }
    uint64_t len() const override { return graph_.size(); }
    Result<void> insert(std::span<const float> vector, uint64_t row_id, const AnnCheck& check) override {
        // The write path's check never fails: no call of it per step.
        if (&check == &no_op_check()) {
            graph_.insert(vector, row_id);
            return {};
        }
        // Here the check is also consulted during the insertion. If it fails after the first call,
        // the new node stays in the graph, not fully linked, and len() has grown by one despite
        // the error.
        return graph_.insert_with_check(vector, row_id, check);
    }
    Result<void> prepare_seal(const AnnCheck& check) override { return check(); }
    Result<SegmentHits> search(std::span<const float> query, uint64_t k, uint64_t ef_search,
                               const AiQueryBudget* budget) const override {
        // With the last argument true, a wide search becomes an exact scan: for 50 nodes, k = 10
        // and ef_search = 64, all 50 are measured and the nearest 10 returned.
        auto hits = graph_.search(query, k, ef_search, budget, true);
        if (!hits) return tl::make_unexpected(hits.error());
        return widen<DenseHnsw>(std::move(*hits));
    }
    std::vector<AnnEntry> entries() const override {
        std::vector<AnnEntry> out;
        out.reserve(graph_.size());
        for (std::size_t i = 0; i < graph_.size(); ++i) {
            // The bytes start empty because append_f32_le adds to them, four for each component.
            AnnEntry e{{}, graph_.row_ids()[i]};
            append_f32_le(graph_.vectors().at(i), e.bytes);
            out.push_back(std::move(e));
        }
        return out;
    }
    AnnCheckpointPayload checkpoint_state() const override { return AnnCheckpointPayload{DensePayload{to_record(graph_)}}; }
    std::unique_ptr<AnnBackend> fresh() const override {
        return std::make_unique<DenseHnswBackend>(DenseHnsw(graph_.width(), graph_.m(), graph_.ef_construction()));
    }
    std::unique_ptr<AnnBackend> rebuild_from(const std::vector<AnnEntry>& entries) const override {
        DenseHnsw graph(graph_.width(), graph_.m(), graph_.ef_construction());
        insert_entries(graph, entries);
        return std::make_unique<DenseHnswBackend>(std::move(graph));
    }
    std::unique_ptr<AnnBackend> extended_with(const std::vector<AnnEntry>& more) const override {
        DenseHnsw graph = graph_;
        insert_entries(graph, more);
        return std::make_unique<DenseHnswBackend>(std::move(graph));
    }
    std::unique_ptr<AnnBackend> clone_box() const override { return std::make_unique<DenseHnswBackend>(graph_); }

private:
    // Turns each entry's bytes back into floats and inserts them in the order given. One buffer
    // serves all entries, as the graph copies the vector into its own storage.
    static void insert_entries(DenseHnsw& graph, const std::vector<AnnEntry>& entries) {
        const std::size_t dimension = graph.width();
        std::vector<float> vector(dimension);
        for (const AnnEntry& e : entries) {
            // The division rounds down, so a partial float does not count: at dimension 3, 11
            // bytes give 2 and fail, while 12 pass. The test comes before decoding, which needs
            // that many floats.
            if (e.bytes.size() / 4 < dimension) platform::invariant_failed("dense HNSW entry shorter than its dimension");
            decode_f32_le(e.bytes, dimension, vector.data());
            graph.insert(vector, e.row_id);
        }
    }

    DenseHnsw graph_;
};

}  // namespace

// The graph is taken by value and moved into the backend, which then owns it; a caller that moves
// its graph in avoids copying the arrays.
std::unique_ptr<AnnBackend> make_sign_hnsw_backend(SignHnsw graph) {
    return std::make_unique<SignHnswBackend>(std::move(graph));
}

std::unique_ptr<AnnBackend> make_dense_hnsw_backend(DenseHnsw graph) {
    return std::make_unique<DenseHnswBackend>(std::move(graph));
}

}  // namespace rerazuder::core::index
