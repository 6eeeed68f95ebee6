/*
 * Translates the kit's search requests into the engine's own types, runs them, and translates the
 * hits back. A hybrid search is first built into one engine spec, with its hard conditions
 * resolved against the table's schema and its rerank metric parsed from text; a failure in either
 * step returns before the engine's read starts. Text retrieval needs no spec and passes its
 * arguments straight on. On the way back both reads share one score conversion, and engine errors
 * become kit errors. Nothing is kept between calls apart from the engine pointer the object holds.
 */
#include "kit/src/query/engine_scored_reads.h"

#include "core/include/scored_reads/scored_reads.h"
#include "core/include/scored_reads/text_retrieval.h"
#include "core/include/database/table_lookup.h"
#include "query/include/records/hybrid_conditions_engine.h"

namespace rerazuder::kit {
namespace {

// The match is exact and case-sensitive: an empty name picks cosine, "dot" and "dot_product" mean
// the same, and "Cosine" is refused as unknown.
KitResult<core::RerankMetric> metric_of(const std::string& name) {
    if (name == "cosine" || name.empty()) return core::RerankMetric::Cosine;
    if (name == "dot_product" || name == "dot") return core::RerankMetric::Dot;
    if (name == "l2" || name == "euclidean") return core::RerankMetric::L2;
    return kit_fail(KitError::validation("unknown metric " + name));
}

// The kind is checked before the number is read, because it decides both the accessor and the kit
// type. A distance therefore stays distinguishable from a similarity, where larger is better.
RawScore kit_score(const core::CandidateScore& score) {
    switch (score.kind()) {
        case core::index::RawScoreKind::AnnHammingDistance: return HammingDistance{score.hamming()};
        case core::index::RawScoreKind::AnnCosineDistance: return CosineDistance{score.as_f32()};
        case core::index::RawScoreKind::SparseDotProduct: return SparseDotProduct{score.as_f64()};
        case core::index::RawScoreKind::MinhashEstimatedJaccard: return EstimatedJaccard{score.as_f32()};
    }
    return SparseDotProduct{score.as_f64()};
}

// The hard conditions name columns; the engine takes them by id, against
// the table's current schema.
KitResult<std::vector<core::QueryCondition>> engine_must(const core::Database& engine, std::string_view table,
                                                         const HybridSearchRequest& request) {
    // With no conditions the table is not looked up here at all, so a wrong table name goes
    // unnoticed at this step.
    if (request.must.empty()) return std::vector<core::QueryCondition>{};
    auto handle = core::table_handle(engine, table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    // The schema is kept by value because the lock and share temporaries end with this statement;
    // a reference reached through them could outlive what it points to.
    const core::Schema schema = core::lock_table(*handle).share()->schema();
    auto must = query::scored::engine_conditions(request.must, schema);
    if (!must) return kit_fail(KitError::validation(std::move(must.error())));
    return std::move(*must);
}

KitResult<core::HybridSpec> engine_spec(const core::Database& engine, std::string_view table,
                                        const HybridSearchRequest& request) {
    // Conditions are resolved before the metric is parsed, so a request wrong in both reports the
    // condition.
    auto must = engine_must(engine, table, request);
    if (!must) return kit_fail(std::move(must.error()));
    core::HybridSpec spec;
    spec.must = std::move(*must);
    for (const HybridNamedRetriever& named : request.retrievers) {
        spec.retrievers.push_back(core::HybridNamedRetriever{named.name, named.retriever, named.weight});
    }
    // The metric name is checked only when a rerank is asked for; otherwise spec.rerank keeps its
    // default.
    if (request.rerank) {
        auto metric = metric_of(request.rerank->metric);
        if (!metric) return kit_fail(std::move(metric.error()));
        spec.rerank = core::HybridRerank{request.rerank->column, request.rerank->query, *metric,
                                         request.rerank->candidate_limit, request.rerank->weight};
    }
    spec.projection = request.projection;
    spec.limit = request.limit;
    spec.rrf_constant = request.rrf_constant;
    return spec;
}

}  // namespace

KitResult<std::vector<EngineSearchHit>> EngineScoredReads::hybrid_search(std::string_view table,
                                                                         const HybridSearchRequest& request) const {
    auto spec = engine_spec(*engine_, table, request);
    if (!spec) return kit_fail(std::move(spec.error()));
    auto hits = core::scored_read(*engine_, table, *spec, std::nullopt, std::nullopt);
    if (!hits) return kit_fail(kit_error_from_core_error(hits.error()));
    std::vector<EngineSearchHit> out;
    out.reserve(hits->size());
    for (core::HybridHit& hit : *hits) {
        EngineSearchHit converted;
        converted.row_id = hit.row_id;
        // A column listed twice in a hit keeps its last value. Moving the value out is fine since
        // the hits are local and dropped on return.
        for (auto& [column, value] : hit.cells) converted.cells.insert_or_assign(column, std::move(value));
        converted.fused_score = hit.fused_score;
        converted.final_score = hit.final_score;
        converted.final_rank = hit.search_rank;
        converted.exact_rerank_score = hit.exact_rerank_score;
        for (const core::ScoreComponent& component : hit.components) {
            // retriever_name is dereferenced without a check, so each component has to carry one.
            converted.components.push_back(EngineScoreComponent{*component.retriever_name, component.rank,
                                                                kit_score(component.score), component.contribution});
        }
        out.push_back(std::move(converted));
    }
    return out;
}

KitResult<EngineTextResult> EngineScoredReads::retrieve_text(std::string_view table, uint16_t column,
                                                             std::string_view text, uint64_t k) const {
    auto found = core::retrieve_text(*engine_, table, column, text, k);
    if (!found) return kit_fail(kit_error_from_core_error(found.error()));
    EngineTextResult out;
    out.hits.reserve(found->hits.size());
    // Ranks are counted here from the order in which the engine returned the hits. The increment
    // comes before the use, so three hits get 1, 2 and 3.
    uint64_t rank = 0;
    for (const core::TextRetrievalHit& hit : found->hits) {
        out.hits.push_back(EngineTextHit{hit.row_id, ++rank, kit_score(hit.raw_score)});
    }
    out.provenance.registry_generation = found->provider_registry_generation;
    out.provenance.query_source_fingerprint.assign(found->query_source_fingerprint.begin(),
                                                   found->query_source_fingerprint.end());
    const core::EmbeddingProviderRef& identity = found->semantic_identity;
    // The normalization becomes text: L2 gives "l2" and each other engine value gives "none", so a
    // value added to that enum reads as "none" until it is handled here.
    out.provenance.identity = SemanticIdentity{identity.provider_id, identity.provider_version, identity.model_id,
                                               identity.model_version, identity.dimension,
                                               identity.normalization == core::EmbeddingNormalization::L2 ? "l2"
                                                                                                         : "none"};
    return out;
}

}  // namespace rerazuder::kit
