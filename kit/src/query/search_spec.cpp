#include "kit/src/query/search_spec.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::kit {

namespace {

bool weight_in_range(double weight) { return std::isfinite(weight) && weight >= 0 && weight <= kMaxSearchWeight; }

KitError unknown_column(std::string_view column) {
    return KitError::validation(fmt::format("unknown column \"{}\"", column));
}

class UnavailableScoredReads final : public ScoredReads {
public:
    KitResult<std::vector<EngineSearchHit>> hybrid_search(std::string_view, const HybridSearchRequest&) const override {
        return kit_fail(KitError::with_message(KitErrorKind::Storage, "hybrid search is not available"));
    }
    KitResult<EngineTextResult> retrieve_text(std::string_view, uint16_t, std::string_view, uint64_t) const override {
        return kit_fail(KitError::with_message(KitErrorKind::Storage, "text retrieval is not available"));
    }
};

}  // namespace

const ScoredReads& unavailable_scored_reads() {
    static const UnavailableScoredReads reads;
    return reads;
}

std::pair<std::string, double> raw_score_parts(const RawScore& score) {
    return std::visit(platform::Overloaded{
                          [](const HammingDistance& s) {
                              return std::pair<std::string, double>("ann_hamming_distance", static_cast<double>(s.value));
                          },
                          [](const CosineDistance& s) {
                              return std::pair<std::string, double>("ann_cosine_distance", static_cast<double>(s.value));
                          },
                          [](const SparseDotProduct& s) { return std::pair<std::string, double>("sparse_dot_product", s.value); },
                          [](const EstimatedJaccard& s) {
                              return std::pair<std::string, double>("minhash_estimated_jaccard", static_cast<double>(s.value));
                          },
                      },
                      score);
}

KitResult<void> check_retriever_limits(std::size_t name_bytes, double weight, uint64_t k) {
    if (name_bytes == 0 || name_bytes > kMaxRetrieverNameBytes) {
        return kit_fail(KitError::validation("retriever name must be non-empty and within the byte limit"));
    }
    if (k == 0 || k > kMaxRetrieverK) {
        return kit_fail(KitError::validation(fmt::format("retriever k must be between 1 and {}", kMaxRetrieverK)));
    }
    if (!weight_in_range(weight)) {
        return kit_fail(KitError::validation("retriever weight must be finite, non-negative, and within limit"));
    }
    return {};
}

KitResult<uint16_t> resolve_column_id(const Table& table, std::string_view column) {
    const Column* found = table.column(column);
    if (found == nullptr || found->id > UINT16_MAX) return kit_fail(unknown_column(column));
    return static_cast<uint16_t>(found->id);
}

uint64_t ann_search_width(const Table& table, std::string_view column) {
    for (const Index& index : table.indexes) {
        if (index.kind != KitIndexKind::Ann || index.columns.size() != 1 || index.columns.front() != column) continue;
        return index.ann_ef_search.value_or(0);
    }
    return 0;
}

KitResult<HybridSearchRequest> compile_search_spec(const Table& table, const SearchSpec& spec) {
    if (spec.retrievers.empty()) return kit_fail(KitError::validation("search requires at least one retriever"));
    if (spec.limit < 1 || spec.limit > kMaxSearchLimit) {
        return kit_fail(KitError::validation(fmt::format("search limit must be between 1 and {}", kMaxSearchLimit)));
    }
    HybridSearchRequest request;
    request.must = spec.must;
    for (const RetrieverSpec& retriever : spec.retrievers) {
        if (auto ok = check_retriever_limits(retriever.name.size(), retriever.weight, retriever.k); !ok) {
            return kit_fail(std::move(ok.error()));
        }
        if (retriever.kind == RetrieverKind::Ann && retriever.vector.empty()) {
            return kit_fail(KitError::validation("Ann retriever requires a non-empty embedding"));
        }
        auto column = resolve_column_id(table, retriever.column);
        if (!column) return kit_fail(std::move(column.error()));
        HybridNamedRetriever named{retriever.name, retriever.weight, {}};
        named.retriever.column = *column;
        named.retriever.k = retriever.k;
        switch (retriever.kind) {
            case RetrieverKind::Ann:
                named.retriever.query = retriever.vector;
                named.retriever.ef_search = ann_search_width(table, retriever.column);
                break;
            case RetrieverKind::Sparse: named.retriever.query = retriever.sparse; break;
            case RetrieverKind::MinHash: {
                std::vector<core::SetMember> members;
                members.reserve(retriever.members.size());
                for (const std::string& member : retriever.members) members.push_back(core::SetMember{member});
                named.retriever.query = std::move(members);
                break;
            }
        }
        request.retrievers.push_back(std::move(named));
    }
    if (spec.rerank) {
        const RerankSpec& rerank = *spec.rerank;
        if (rerank.candidate_limit < spec.limit || rerank.candidate_limit > kMaxRerankCandidates) {
            return kit_fail(KitError::validation("rerank candidate_limit is out of range"));
        }
        if (!weight_in_range(rerank.weight)) {
            return kit_fail(KitError::validation("rerank weight must be finite, non-negative, and within limit"));
        }
        auto column = resolve_column_id(table, rerank.embedding_column);
        if (!column) return kit_fail(std::move(column.error()));
        request.rerank = HybridRerank{*column, rerank.query, rerank.candidate_limit, rerank.weight, rerank.metric};
    }
    if (spec.projection) {
        std::vector<uint16_t> ids;
        ids.reserve(spec.projection->size());
        for (const std::string& name : *spec.projection) {
            auto column = resolve_column_id(table, name);
            if (!column) return kit_fail(std::move(column.error()));
            ids.push_back(*column);
        }
        request.projection = std::move(ids);
    }
    request.rrf_constant = spec.fusion_constant == 0 ? 1 : spec.fusion_constant;
    request.limit = spec.limit;
    return request;
}

}  // namespace rerazuder::kit
