#include "core/src/table/exact_top_k.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/src/saturating.h"
#include "core/src/sorted_run/search/ranking_order.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/table_reads.h"
#include "core/src/trace/trace_meters.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

Result<void> charge(const AiQueryBudget* budget, uint64_t units) {
    if (budget == nullptr) return {};
    return charge_work_budget(*budget, units);
}

double norm_of(std::span<const float> v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
    return std::sqrt(sum);
}

}  // namespace

Result<ExactVectorScorer> ExactVectorScorer::make(std::span<const float> query, RerankMetric metric,
                                                  const AiQueryBudget* budget) {
    ExactVectorScorer scorer(query, metric, budget);
    scorer.units_ = std::max<uint64_t>(1, (query.size() + 63) / 64);
    if (metric == RerankMetric::Cosine) {
        if (auto charged = charge(budget, scorer.units_); !charged) return fail(std::move(charged.error()));
        scorer.query_norm_ = norm_of(query);
    }
    return scorer;
}

const std::vector<float>* ExactVectorScorer::vector_of(const Value& value) {
    if (value.kind() == ValueKind::Embedding) return &value.as_embedding();
    if (value.kind() == ValueKind::GeneratedEmbedding) {
        const GeneratedEmbeddingValue& generated = value.as_generated_embedding();
        if (generated.metadata.status != EmbeddingGenerationStatus::Ready) return nullptr;
        return &generated.vector;
    }
    return nullptr;
}

Result<double> ExactVectorScorer::score(std::span<const float> vector) const {
    const std::size_t n = std::min(query_.size(), vector.size());
    const uint64_t units = metric_ == RerankMetric::Cosine ? 2 * units_ : units_;
    if (auto charged = charge(budget_, units); !charged) return fail(std::move(charged.error()));
    switch (metric_) {
        case RerankMetric::Cosine: {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(query_[i]) * static_cast<double>(vector[i]);
            const double norm = norm_of(vector);
            if (norm == 0 || query_norm_ == 0) return 0.0;
            return dot / (norm * query_norm_);
        }
        case RerankMetric::Dot: {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(query_[i]) * static_cast<double>(vector[i]);
            return dot;
        }
        case RerankMetric::L2: {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = static_cast<double>(query_[i]) - static_cast<double>(vector[i]);
                sum += d * d;
            }
            return std::sqrt(sum);
        }
    }
    return 0.0;
}

uint64_t work_units_of(uint64_t row_count, uint64_t column_count) {
    if (column_count != 0 && row_count > std::numeric_limits<uint64_t>::max() / column_count) {
        return std::numeric_limits<uint64_t>::max();
    }
    return row_count * column_count;
}

Result<std::vector<Row>> charge_work_units(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const std::optional<std::vector<uint16_t>>& columns,
                                           const SnapshotStamp& at, const AiQueryBudget& budget) {
    const uint64_t units = work_units_of(row_ids.size(), table.schema().columns.size());
    if (auto charged = charge_work_budget(budget, units); !charged) return fail(std::move(charged.error()));
    // Every fetch of the query cuts expiry at its start, so candidates read
    // late in a long query are judged as the early ones were.
    auto rows = fetch_rows(table, row_ids, at, budget.started_at_unix_nanos(), &budget.scope());
    if (!rows || !columns) return rows;
    for (Row& row : *rows) {
        ColumnMap kept;
        for (auto& [id, value] : row.columns) {
            if (std::find(columns->begin(), columns->end(), id) != columns->end()) kept.insert_or_assign(id, std::move(value));
        }
        row.columns = std::move(kept);
    }
    return rows;
}

namespace {

namespace json = platform::json;
using Instant = std::chrono::steady_clock::time_point;

uint64_t nanos_since(Instant start) {
    const auto span = std::chrono::steady_clock::now() - start;
    return span.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::nanoseconds(span).count());
}

Result<std::vector<RetrieverCandidate>> candidates_for(const TableEngine& table, const HybridRetriever& retriever,
                                                       const SnapshotStamp& at, const AllowSet* allow_set,
                                                       const RowSecurityContext* row_security,
                                                       const AiQueryBudget* budget) {
    if (auto allowed = check_table_read_hook(table); !allowed) return fail(std::move(allowed.error()));
    if (auto checked = check_retriever(table, retriever); !checked) return fail(std::move(checked.error()));
    return retriever_candidates(table, retriever, at, CandidateFilters{nullptr, allow_set, row_security}, budget);
}

Result<RowValues> read_candidates(const TableEngine& table, const std::vector<RetrieverCandidate>& candidates,
                                  uint16_t column, const SnapshotStamp& at, const AiQueryBudget* budget) {
    if (auto charged = charge(budget, candidates.size()); !charged) return fail(std::move(charged.error()));
    std::vector<uint64_t> ids;
    ids.reserve(candidates.size());
    for (const RetrieverCandidate& candidate : candidates) ids.push_back(candidate.row_id);
    return read_column_for_row_ids_budgeted(table, ids, column, at, query_time_of(budget), budget);
}

// A set element's identity: its kind and value; 1, 1.0 and "1" differ, and
// floats that compare equal are one element.
std::optional<std::string> element_key(const json::JsonValue& value) {
    std::string key;
    if (const std::string* text = value.as_string()) {
        key.push_back('s');
        key += *text;
        return key;
    }
    if (const json::JsonNumber* number = value.as_number()) {
        uint64_t bits = 0;
        switch (number->kind()) {
            case json::JsonNumber::Kind::unsigned_int:
                key.push_back('u');
                bits = number->unsigned_value();
                break;
            case json::JsonNumber::Kind::negative_int:
                key.push_back('n');
                bits = static_cast<uint64_t>(number->negative_value());
                break;
            case json::JsonNumber::Kind::floating: {
                key.push_back('f');
                const double v = number->float_value() == 0 ? 0.0 : number->float_value();
                std::memcpy(&bits, &v, sizeof bits);
                break;
            }
        }
        key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
        return key;
    }
    if (const bool* flag = value.as_bool()) return std::string(*flag ? "b1" : "b0");
    return std::nullopt;
}

std::string member_key(const SetMember& member) {
    if (const std::string* text = std::get_if<std::string>(&member)) return *element_key(json::JsonValue(*text));
    if (const json::JsonNumber* number = std::get_if<json::JsonNumber>(&member)) {
        return *element_key(json::JsonValue(*number));
    }
    return *element_key(json::JsonValue(std::get<bool>(member)));
}

}  // namespace

Result<std::vector<ExactAnnHit>> exact_ann_top_k(const TableEngine& table, const ExactAnnRequest& request,
                                                 const SnapshotStamp& at, const AllowSet* allow_set,
                                                 const RowSecurityContext* row_security, const AiQueryBudget* budget) {
    if (request.candidate_k == 0 || request.limit == 0) {
        return fail(Error::invalid_argument("candidate_k and limit must be > 0"));
    }
    if (request.candidate_k > kMaxExactCandidates || request.limit > kMaxExactLimit) {
        return fail(Error::invalid_argument(
            fmt::format("candidate_k must be <= {} and limit <= {}", kMaxExactCandidates, kMaxExactLimit)));
    }
    const HybridRetriever retriever{request.column, request.candidate_k, request.query};
    auto candidates = candidates_for(table, retriever, at, allow_set, row_security, budget);
    if (!candidates) return fail(std::move(candidates.error()));
    std::unordered_map<uint64_t, CandidateScore> approximate;
    for (const RetrieverCandidate& candidate : *candidates) approximate.emplace(candidate.row_id, candidate.score);

    const Instant read_started = std::chrono::steady_clock::now();
    auto values = read_candidates(table, *candidates, request.column, at, budget);
    if (!values) return fail(std::move(values.error()));
    const uint64_t read_nanos = nanos_since(read_started);

    const Instant score_started = std::chrono::steady_clock::now();
    auto scorer = ExactVectorScorer::make(request.query, request.metric, budget);
    if (!scorer) return fail(std::move(scorer.error()));
    std::vector<ExactAnnHit> hits;
    std::unordered_set<uint64_t> scored;
    for (const auto& [row_id, value] : *values) {
        const std::vector<float>* vector = ExactVectorScorer::vector_of(value);
        if (vector == nullptr || !scored.insert(row_id).second) continue;
        auto score = scorer->score(*vector);
        if (!score) return fail(std::move(score.error()));
        const float narrowed = static_cast<float>(*score);
        if (!std::isfinite(narrowed)) return fail(Error::invalid_argument("exact ANN score must be finite"));
        hits.push_back(ExactAnnHit{approximate.at(row_id), row_id, narrowed});
    }
    const bool ascending = scorer->ascending();
    std::sort(hits.begin(), hits.end(), [&](const ExactAnnHit& a, const ExactAnnHit& b) {
        const int32_t ka = total_order_key(a.exact_score);
        const int32_t kb = total_order_key(b.exact_score);
        if (ka != kb) return ascending ? ka < kb : ka > kb;
        return a.row_id < b.row_id;
    });
    if (hits.size() > request.limit) hits.resize(request.limit);
    if (SearchTrace* trace = trace_search()) {
        trace->rerank_read_nanos = trace_sum(trace->rerank_read_nanos, read_nanos);
        trace->rerank_score_nanos = trace_sum(trace->rerank_score_nanos, nanos_since(score_started));
    }
    return hits;
}

Result<std::vector<ExactAnnHit>> scored_exact_ann_search(const TableEngine& table, const ExactAnnRequest& request,
                                                         const SnapshotStamp& at,
                                                         const RowSecurityContext* row_security,
                                                         const AiQueryBudget* budget) {
    return exact_ann_top_k(table, request, at, nullptr, row_security, budget);
}

Result<std::vector<SetSimilarityHit>> set_similarity_top_k(const TableEngine& table,
                                                           const SetSimilarityRequest& request,
                                                           const SnapshotStamp& at, const AllowSet* allow_set,
                                                           const RowSecurityContext* row_security,
                                                           const AiQueryBudget* budget) {
    if (request.members.empty()) return std::vector<SetSimilarityHit>();
    if (request.candidate_k == 0 || request.limit == 0) {
        return fail(Error::invalid_argument("candidate_k and limit must be > 0"));
    }
    if (request.members.size() > kMaxMinHashMembers || request.candidate_k > kMaxExactCandidates ||
        request.limit > kMaxExactLimit) {
        return fail(Error::invalid_argument(fmt::format("candidate_k must be <= {}, limit <= {}, and members <= {}",
                                                        kMaxExactCandidates, kMaxExactLimit, kMaxMinHashMembers)));
    }
    if (!std::isfinite(request.min_jaccard) || request.min_jaccard < 0 || request.min_jaccard > 1) {
        return fail(Error::invalid_argument("min_jaccard must be finite and between 0 and 1"));
    }
    const HybridRetriever retriever{request.column, request.candidate_k, request.members};
    auto candidates = candidates_for(table, retriever, at, allow_set, row_security, budget);
    if (!candidates) return fail(std::move(candidates.error()));

    const Instant read_started = std::chrono::steady_clock::now();
    auto values = read_candidates(table, *candidates, request.column, at, budget);
    if (!values) return fail(std::move(values.error()));
    const uint64_t read_nanos = nanos_since(read_started);

    if (auto charged = charge(budget, request.members.size()); !charged) return fail(std::move(charged.error()));
    std::unordered_set<std::string> query;
    for (const SetMember& member : request.members) query.insert(member_key(member));
    std::unordered_map<uint64_t, float> estimates;
    for (const RetrieverCandidate& candidate : *candidates) {
        if (candidate.score.kind() == index::RawScoreKind::MinhashEstimatedJaccard) {
            estimates.emplace(candidate.row_id, candidate.score.as_f32());
        }
    }

    const Instant parse_started = std::chrono::steady_clock::now();
    std::vector<std::pair<uint64_t, std::unordered_set<std::string>>> rows;
    std::unordered_set<uint64_t> parsed;
    for (const auto& [row_id, value] : *values) {
        if (value.kind() != ValueKind::Bytes || parsed.contains(row_id)) continue;
        const std::vector<uint8_t>& bytes = value.as_bytes();
        if (auto charged = charge(budget, std::max<uint64_t>(1, (bytes.size() + 63) / 64)); !charged) {
            return fail(std::move(charged.error()));
        }
        auto document = json::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!document) continue;
        const json::JsonArray* elements = document->as_array();
        if (elements == nullptr) continue;
        if (auto charged = charge(budget, elements->size()); !charged) return fail(std::move(charged.error()));
        std::unordered_set<std::string> set;
        for (const json::JsonValue& element : *elements) {
            if (auto key = element_key(element)) set.insert(std::move(*key));
        }
        parsed.insert(row_id);
        rows.emplace_back(row_id, std::move(set));
    }
    const uint64_t parse_nanos = nanos_since(parse_started);

    const Instant score_started = std::chrono::steady_clock::now();
    std::vector<SetSimilarityHit> hits;
    for (const auto& [row_id, set] : rows) {
        if (auto charged = charge(budget, saturating_add_u64(query.size(), set.size())); !charged) {
            return fail(std::move(charged.error()));
        }
        const auto& smaller = set.size() < query.size() ? set : query;
        const auto& larger = set.size() < query.size() ? query : set;
        uint64_t intersection = 0;
        for (const std::string& key : smaller) intersection += larger.contains(key) ? 1 : 0;
        const uint64_t union_size = query.size() + set.size() - intersection;
        const float exact =
            union_size == 0 ? 1.0f : static_cast<float>(intersection) / static_cast<float>(union_size);
        if (!(exact >= request.min_jaccard)) continue;
        auto estimate = estimates.find(row_id);
        hits.push_back(SetSimilarityHit{row_id, estimate == estimates.end() ? 0.0f : estimate->second, exact});
    }
    std::sort(hits.begin(), hits.end(), [](const SetSimilarityHit& a, const SetSimilarityHit& b) {
        return ranks_before(SimilarityCandidate{a.row_id, a.exact_jaccard}, SimilarityCandidate{b.row_id, b.exact_jaccard});
    });
    if (hits.size() > request.limit) hits.resize(request.limit);
    if (SearchTrace* trace = trace_search()) {
        trace->set_read_micros = trace_sum(trace->set_read_micros, read_nanos / 1000);
        trace->set_parse_micros = trace_sum(trace->set_parse_micros, parse_nanos / 1000);
        trace->set_score_micros = trace_sum(trace->set_score_micros, nanos_since(score_started) / 1000);
    }
    return hits;
}

Result<std::vector<SetSimilarityHit>> scored_set_similarity(const TableEngine& table,
                                                            const SetSimilarityRequest& request,
                                                            const SnapshotStamp& at,
                                                            const RowSecurityContext* row_security,
                                                            const AiQueryBudget* budget) {
    return set_similarity_top_k(table, request, at, nullptr, row_security, budget);
}

}  // namespace rerazuder::core
