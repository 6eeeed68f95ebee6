/*
 * Answers a ranked search in stages. Hard conditions become one row id set, the retrievers of
 * non-zero weight run under it, and the weighted reciprocal ranks of their candidates add up to a
 * fused score for each row. An optional rerank rescores the best fused rows from their exact
 * vectors, a cursor drops the rows up to the last page's end, and the rest are read in batches
 * until the limit is filled. The stages read at one snapshot stamp and draw on one budget, and a
 * failure in any of them ends the search without partial hits.
 */
#include "core/src/table/hybrid_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/src/saturating.h"
#include "core/src/sorted_run/search/ranking_order.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/trace/trace_meters.h"

namespace rerazuder::core {
namespace {

using Instant = std::chrono::steady_clock::time_point;

uint64_t nanos_since(Instant start) {
    const auto span = std::chrono::steady_clock::now() - start;
    // A span that is not positive counts as 0, so the cast to unsigned cannot wrap.
    return span.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::nanoseconds(span).count());
}

Result<void> refuse(std::string text) { return fail(Error::invalid_argument(std::move(text))); }

Result<void> poll(const AiQueryBudget* budget) {
    // A null budget means no limit, here and in charge: the search then runs on unchecked.
    if (budget == nullptr) return {};
    return scored_query_check(*budget);
}

Result<void> charge(const AiQueryBudget* budget, uint64_t units) {
    if (budget == nullptr) return {};
    return charge_work_budget(*budget, units);
}

// Zero is a valid weight. A retriever given it is checked like the others, but fuse does not run
// it.
bool weight_ok(double weight) { return std::isfinite(weight) && weight >= 0 && weight <= kMaxSearchWeight; }

// A must condition yields a bare set of row ids, which carries no rank, so check_hybrid_spec uses
// this to refuse the ranked kinds there.
bool is_ranked(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::holds_alternative<Q::Ann>(condition.condition) ||
           std::holds_alternative<Q::SparseMatch>(condition.condition) ||
           std::holds_alternative<Q::MinHashSimilar>(condition.condition);
}

struct Fused {
    uint64_t row_id = 0;
    // The sum of the contributions listed in components.
    double fused_score = 0;
    // Equals fused_score until a rerank overwrites it. The cursor test and the order of the hits
    // go by this score.
    double final_score = 0;
    // Set by rerank only, and empty in a search without one.
    std::optional<float> exact_rerank_score;
    std::vector<ScoreComponent> components;
};

// Score order on the fused score, or on the final score.
bool fused_before(const Fused& a, const Fused& b) {
    return ranks_before(ScoredCandidate{a.row_id, a.fused_score}, ScoredCandidate{b.row_id, b.fused_score});
}
bool final_before(const Fused& a, const Fused& b) {
    return ranks_before(ScoredCandidate{a.row_id, a.final_score}, ScoredCandidate{b.row_id, b.final_score});
}

// The columns a hit carries, in projection order.
std::vector<uint16_t> projection_of(const TableEngine& table, const HybridSpec& spec) {
    // An empty projection is not the same as none: the first gives hits without cells, the second
    // gives all the schema's columns.
    if (spec.projection) return *spec.projection;
    std::vector<uint16_t> all;
    all.reserve(table.schema().columns.size());
    for (const ColumnDef& column : table.schema().columns) all.push_back(column.id);
    return all;
}

// Expects at least one condition. For an empty list hybrid_search passes no filter at all, which
// differs from an empty set: that one ends the search with no hits.
Result<RowIdSet> must_set(const TableEngine& table, const std::vector<QueryCondition>& must, const SnapshotStamp& at,
                          const AiQueryBudget* budget) {
    const Instant started = std::chrono::steady_clock::now();
    // Taken once, so all the conditions are judged against the same time.
    const int64_t now = query_time_of(budget);
    std::vector<RowIdSet> sets;
    for (const QueryCondition& condition : must) {
        if (auto live = poll(budget); !live) return fail(std::move(live.error()));
        auto rows = condition_row_ids(table, condition, at, *table_index_probes(), now);
        if (!rows) return rows;
        sets.push_back(std::move(*rows));
    }
    RowIdSet running = RowIdSet::combine(std::move(sets));
    if (SearchTrace* trace = trace_search()) {
        trace->must_filter_nanos = trace_sum(trace->must_filter_nanos, nanos_since(started));
    }
    return running;
}

// Retrievers by ascending byte order of their names, each weighted
// reciprocal rank added to its rows.
Result<std::vector<Fused>> fuse(const TableEngine& table, const HybridSpec& spec, const SnapshotStamp& at,
                                const CandidateFilters& filters, const AiQueryBudget* budget) {
    // Bounds the distinct rows over all retrievers together, not the candidates of one.
    const uint64_t limit = budget != nullptr ? budget->max_fused_candidates() : kMaxRetrievalRows;
    std::vector<const HybridNamedRetriever*> order;
    for (const HybridNamedRetriever& named : spec.retrievers) order.push_back(&named);
    // Floating-point sums depend on the order of their terms, so a fixed order gives a row the
    // same score however the request lists its retrievers. Names are unique by check_hybrid_spec,
    // which leaves no ties.
    std::sort(order.begin(), order.end(), [](const HybridNamedRetriever* a, const HybridNamedRetriever* b) {
        return std::string_view(a->name) < std::string_view(b->name);
    });
    std::unordered_map<uint64_t, Fused> fused;
    uint64_t fusion_nanos = 0;
    for (const HybridNamedRetriever* named : order) {
        // A zero weight would add nothing to a score, yet would still bring its rows into the
        // result. Skipping it leaves out the rows that no other retriever finds.
        if (named->weight == 0) continue;
        if (auto live = poll(budget); !live) return fail(std::move(live.error()));
        auto candidates = retriever_candidates(table, named->retriever, at, filters, budget);
        if (!candidates) return fail(std::move(candidates.error()));
        // Started after the candidates are in, so fusion_nanos covers the merging and not the
        // retrieval.
        const Instant started = std::chrono::steady_clock::now();
        // One string shared by the components of this retriever, instead of a copy for each
        // candidate.
        auto name = std::make_shared<const std::string>(named->name);
        uint64_t position = 0;
        for (const RetrieverCandidate& candidate : *candidates) {
            ++position;
            if (auto charged = charge(budget, 1); !charged) return fail(std::move(charged.error()));
            // Positions start at 1, and the place in the list counts, not the candidate's own
            // score, so retrievers with unlike score scales can be added up. With weight 1 and a
            // constant of 60, first place gives 1/61 and third place 1/63; a row holding both gets
            // about 0.0323.
            const double contribution =
                named->weight / (static_cast<double>(position) + static_cast<double>(spec.rrf_constant));
            if (!std::isfinite(contribution)) return fail(Error::invalid_argument("retriever contribution must be finite"));
            auto entry = fused.find(candidate.row_id);
            if (entry == fused.end()) {
                // Tested only for a row not seen before. With a limit of 2 and rows 7 and 9 held,
                // another candidate for row 7 still adds its score, while one for row 4 fails the
                // whole search.
                if (fused.size() >= limit) return fail(Error::work_budget_exceeded());
                entry = fused.emplace(candidate.row_id, Fused{}).first;
                entry->second.row_id = candidate.row_id;
            }
            entry->second.fused_score += contribution;
            if (!std::isfinite(entry->second.fused_score)) {
                return fail(Error::invalid_argument("fused score must be finite"));
            }
            entry->second.components.push_back(ScoreComponent{name, candidate.score, position, contribution});
        }
        fusion_nanos = saturating_add_u64(fusion_nanos, nanos_since(started));
    }
    std::vector<Fused> out;
    out.reserve(fused.size());
    // The map yields rows in no fixed order; the later stages sort for themselves.
    for (auto& [row_id, entry] : fused) {
        entry.final_score = entry.fused_score;
        out.push_back(std::move(entry));
    }
    if (SearchTrace* trace = trace_search()) {
        trace->fused_candidates = trace_sum(trace->fused_candidates, out.size());
        trace->fusion_nanos = trace_sum(trace->fusion_nanos, fusion_nanos);
    }
    return out;
}

// Narrows as well as reorders: rows beyond candidate_limit, and rows without a vector in the
// rerank column, leave the search altogether and do not fall back to their fused score.
Result<std::vector<Fused>> rerank(const TableEngine& table, const HybridRerank& spec, std::vector<Fused> candidates,
                                  const SnapshotStamp& at, const AiQueryBudget* budget) {
    const Instant started = std::chrono::steady_clock::now();
    // Charged for all candidates, as the cut looks at each, and once more below for those kept.
    // With 1000 candidates and a limit of 100, these two charges come to 1100 units.
    if (auto charged = charge(budget, candidates.size()); !charged) return fail(std::move(charged.error()));
    if (candidates.size() > spec.candidate_limit) {
        // Moves the best candidate_limit rows to the front without sorting the rest; their own
        // order comes from the sort that follows.
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(spec.candidate_limit),
                         candidates.end(), fused_before);
        candidates.resize(spec.candidate_limit);
    }
    std::sort(candidates.begin(), candidates.end(), fused_before);
    if (auto charged = charge(budget, candidates.size()); !charged) return fail(std::move(charged.error()));
    std::vector<uint64_t> ids;
    ids.reserve(candidates.size());
    for (const Fused& candidate : candidates) ids.push_back(candidate.row_id);
    auto values = read_column_for_row_ids_budgeted(table, ids, spec.column, at, query_time_of(budget), budget);
    if (!values) return fail(std::move(values.error()));
    auto scorer = ExactVectorScorer::make(spec.query, spec.metric, budget);
    if (!scorer) return fail(std::move(scorer.error()));
    std::unordered_map<uint64_t, float> exact;
    for (const auto& [row_id, value] : *values) {
        const std::vector<float>* vector = ExactVectorScorer::vector_of(value);
        // A value that holds no vector gets no entry in exact, so its row is dropped below.
        if (vector == nullptr) continue;
        auto score = scorer->score(*vector);
        if (!score) return fail(std::move(score.error()));
        if (!std::isfinite(*score)) return fail(Error::invalid_argument("exact rerank score must be finite"));
        // The final score is computed from this float, the same value the hit reports.
        exact.insert_or_assign(row_id, static_cast<float>(*score));
    }
    std::vector<Fused> kept;
    kept.reserve(candidates.size());
    for (Fused& candidate : candidates) {
        auto found = exact.find(candidate.row_id);
        if (found == exact.end()) continue;
        // For an ascending metric a smaller value is better, so it is negated to make higher final
        // scores better throughout. With weight 2 and a fused score of 0.03, a distance of 0.25
        // gives -0.47 and one of 0.5 gives -0.97, which ranks after it.
        const double signed_exact = scorer->ascending() ? -static_cast<double>(found->second)
                                                        : static_cast<double>(found->second);
        candidate.exact_rerank_score = found->second;
        candidate.final_score = signed_exact * spec.weight + candidate.fused_score;
        if (!std::isfinite(candidate.final_score)) {
            return fail(Error::invalid_argument("final rerank score must be finite"));
        }
        kept.push_back(std::move(candidate));
    }
    std::sort(kept.begin(), kept.end(), final_before);
    if (SearchTrace* trace = trace_search()) {
        trace->rerank_candidates = trace_sum(trace->rerank_candidates, kept.size());
        trace->rerank_nanos = trace_sum(trace->rerank_nanos, nanos_since(started));
    }
    return kept;
}

// After the cursor in final score order.
bool after_cursor(const Fused& candidate, const SearchAfter& cursor) {
    // Has to agree with final_before, or pages would repeat or skip rows. With the cursor at score
    // 0.5 and row 10, row 12 at 0.5 and row 3 at 0.4 come after it; row 10 itself and anything
    // scored 0.6 do not.
    const int64_t a = total_order_key(candidate.final_score);
    const int64_t c = total_order_key(cursor.score);
    return a < c || (a == c && candidate.row_id > cursor.row_id);
}

// The best `limit` candidates read in growing batches: a candidate whose row
// yields no value is gone (deleted or invisible at the read point).
Result<std::vector<HybridHit>> materialise(const TableEngine& table, const HybridSpec& spec,
                                           std::vector<Fused> remaining, const SnapshotStamp& at,
                                           const AiQueryBudget* budget, uint64_t base_rank) {
    const Instant started = std::chrono::steady_clock::now();
    std::vector<HybridHit> hits;
    const std::vector<uint16_t> projection = projection_of(table, spec);
    // A column read for each candidate even when the projection is empty, because finding a value
    // is how a row shows that it is still there.
    std::optional<uint16_t> presence;
    if (!projection.empty()) {
        presence = projection.front();
    } else if (!table.schema().columns.empty()) {
        presence = table.schema().columns.front().id;
    }
    // Reached with an empty projection on a table without columns, where nothing could show that a
    // row exists.
    if (!presence) return hits;
    std::vector<uint16_t> reads{*presence};
    for (uint16_t column : projection) {
        // A column projected twice is read once, though the hit lists it twice.
        if (std::find(reads.begin(), reads.end(), column) == reads.end()) reads.push_back(column);
    }
    // Counts the projection as given, repeats included; an empty one costs a cell per row for the
    // presence read.
    const uint64_t columns = projection.empty() ? 1 : projection.size();
    const int64_t now = query_time_of(budget);
    uint64_t rows_read = 0;
    uint64_t cells_read = 0;
    while (hits.size() < spec.limit && !remaining.empty()) {
        if (auto live = poll(budget); !live) return fail(std::move(live.error()));
        // Charged anew each round for all that remains, since picking the batch passes over the
        // whole list.
        if (auto charged = charge(budget, remaining.size()); !charged) return fail(std::move(charged.error()));
        const uint64_t need = spec.limit - hits.size();
        // Asks for more rows than are needed, so that a few vanished ones do not force another
        // round: 3 missing hits ask for 11 rows, 20 ask for 40. Both branches saturate instead of
        // wrapping.
        const uint64_t want = std::max(saturating_add_u64(need, 8), need > UINT64_MAX / 2 ? UINT64_MAX : need * 2);
        const std::size_t batch_size = static_cast<std::size_t>(std::min<uint64_t>(remaining.size(), want));
        std::vector<Fused> rest;
        if (batch_size < remaining.size()) {
            // Whatever goes to rest ranks after the whole batch, so hits appended round by round
            // stay in final score order.
            std::nth_element(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(batch_size),
                             remaining.end(), final_before);
            rest.assign(std::make_move_iterator(remaining.begin() + static_cast<std::ptrdiff_t>(batch_size)),
                        std::make_move_iterator(remaining.end()));
            remaining.resize(batch_size);
        }
        std::sort(remaining.begin(), remaining.end(), final_before);
        // Capped rather than wrapped, as a wrapped product would charge the budget far too little.
        const uint64_t cells = remaining.size() > UINT64_MAX / columns ? UINT64_MAX : remaining.size() * columns;
        if (auto charged = charge(budget, cells); !charged) return fail(std::move(charged.error()));
        rows_read = saturating_add_u64(rows_read, remaining.size());
        cells_read = saturating_add_u64(cells_read, cells);
        std::vector<uint64_t> ids;
        ids.reserve(remaining.size());
        for (const Fused& candidate : remaining) ids.push_back(candidate.row_id);
        std::unordered_map<uint64_t, std::map<uint16_t, Value>> row_cells;
        for (uint16_t column : reads) {
            auto values = read_column_for_row_ids_budgeted(table, ids, column, at, now, budget);
            if (!values) return fail(std::move(values.error()));
            for (auto& [row_id, value] : *values) row_cells[row_id].insert_or_assign(column, std::move(value));
        }
        for (Fused& candidate : remaining) {
            if (hits.size() >= spec.limit) break;
            auto found = row_cells.find(candidate.row_id);
            if (found == row_cells.end()) continue;
            HybridHit hit;
            for (uint16_t column : projection) {
                auto cell = found->second.find(column);
                // A projected column without a value is left out, so a hit can carry fewer cells
                // than the projection has columns.
                if (cell != found->second.end()) hit.cells.emplace_back(column, cell->second);
            }
            hit.components = std::move(candidate.components);
            std::stable_sort(hit.components.begin(), hit.components.end(),
                             [](const ScoreComponent& a, const ScoreComponent& b) {
                                 return std::string_view(*a.retriever_name) < std::string_view(*b.retriever_name);
                             });
            hit.row_id = candidate.row_id;
            hit.exact_rerank_score = candidate.exact_rerank_score;
            hit.fused_score = candidate.fused_score;
            hit.final_score = candidate.final_score;
            // Counts the hits given out, not the candidates tried, so vanished rows leave no gap.
            // After a cursor of rank 10 the first hit is 11.
            hit.search_rank = saturating_add_u64(saturating_add_u64(base_rank, hits.size()), 1);
            hits.push_back(std::move(hit));
        }
        // Rows of this batch that gave no hit are not tried again. A batch holds at least one row,
        // so the loop comes to an end.
        remaining = std::move(rest);
    }
    if (SearchTrace* trace = trace_search()) {
        trace->materialise_nanos = trace_sum(trace->materialise_nanos, nanos_since(started));
        trace->rows_read = trace_sum(trace->rows_read, rows_read);
        trace->cells_read = trace_sum(trace->cells_read, cells_read);
    }
    return hits;
}

}  // namespace

// Reads no rows, and the first rule broken decides the error. The later stages lean on these
// checks for a limit above zero, unique retriever names and finite weights.
Result<void> check_hybrid_spec(const TableEngine& table, const HybridSpec& spec,
                               const std::optional<SearchAfter>& search_after) {
    if (spec.limit == 0) return refuse("search limit must be > 0");
    if (spec.limit > kMaxSearchLimit) return refuse(fmt::format("search limit exceeds {}", kMaxSearchLimit));
    if (search_after && !std::isfinite(search_after->score)) return refuse("search-after score must be finite");
    if (spec.retrievers.empty()) return refuse("search requires at least one retriever");
    if (spec.retrievers.size() > kMaxSearchRetrievers) {
        return refuse(fmt::format("search exceeds {} retrievers", kMaxSearchRetrievers));
    }
    if (spec.must.size() > kMaxSearchMustConditions) {
        return refuse(fmt::format("search exceeds {} hard conditions", kMaxSearchMustConditions));
    }
    for (const QueryCondition& condition : spec.must) {
        if (auto checked = check_condition(table, condition); !checked) return checked;
    }
    // A second pass, so a condition that fails its own check is reported ahead of a ranked one,
    // wherever the two stand in the list.
    for (const QueryCondition& condition : spec.must) {
        if (is_ranked(condition)) {
            return refuse("ranked ANN, Sparse, and MinHash conditions must be retrievers, not must filters");
        }
    }
    std::set<std::string_view> names;
    for (const HybridNamedRetriever& named : spec.retrievers) {
        // The insert runs last and only for a name of valid length; it reports false for a name
        // already taken. The set holds views into the spec's strings, not copies.
        if (named.name.empty() || named.name.size() > kMaxRetrieverNameBytes || !names.insert(named.name).second) {
            return refuse(fmt::format("retriever names must be non-empty, unique, and at most {} UTF-8 bytes",
                                      kMaxRetrieverNameBytes));
        }
        if (!weight_ok(named.weight)) {
            return refuse(fmt::format("retriever weight must be finite, non-negative, and <= {}", 1000000));
        }
        if (auto checked = check_retriever(table, named.retriever); !checked) return checked;
    }
    const std::vector<uint16_t> projection = projection_of(table, spec);
    // Applies to the default projection too: a table with more columns than this can be searched
    // only with an explicit projection.
    if (projection.size() > kMaxSearchProjection) {
        return refuse(fmt::format("projection exceeds {} columns", kMaxSearchProjection));
    }
    for (uint16_t column : projection) {
        if (table.schema().find_column(column) == nullptr) return fail(Error::column_not_found(std::to_string(column)));
    }
    if (spec.rerank) {
        const HybridRerank& rerank = *spec.rerank;
        // A candidate_limit below the search limit would cut the page short: 5 candidates could
        // not fill a limit of 10.
        if (rerank.candidate_limit < spec.limit || rerank.candidate_limit > kMaxRerankCandidates) {
            return refuse(fmt::format("rerank candidate_limit must be between search limit and {}",
                                      kMaxRerankCandidates));
        }
        if (!weight_ok(rerank.weight)) {
            return refuse(fmt::format("rerank weight must be finite, non-negative, and <= {}", 1000000));
        }
        const ColumnDef* column = table.schema().find_column(rerank.column);
        if (column == nullptr) return fail(Error::column_not_found(std::to_string(rerank.column)));
        if (column->ty.kind() != TypeKind::Embedding) {
            return refuse(fmt::format("rerank column {} is not an embedding", rerank.column));
        }
        const uint64_t dimension = column->ty.dim();
        if (rerank.query.size() != dimension ||
            !std::all_of(rerank.query.begin(), rerank.query.end(), [](float v) { return std::isfinite(v); })) {
            return refuse(fmt::format("rerank query must contain {} finite values", dimension));
        }
    }
    return {};
}

Result<std::vector<HybridHit>> hybrid_search(const TableEngine& table, const HybridSpec& spec,
                                             const SnapshotStamp& at, const AllowSet* allow_set,
                                             const RowSecurityContext* row_security, const AiQueryBudget* budget,
                                             const std::optional<SearchAfter>& search_after) {
    const Instant started = std::chrono::steady_clock::now();
    // The budget may have been drawn on before this search, so the trace reports the difference
    // from here.
    const uint64_t work_at_start = budget != nullptr ? budget->work_remaining() : 0;
    // Asked before the spec is checked, so a refused read gets the hook's error whatever the spec
    // holds.
    if (auto allowed = check_table_read_hook(table); !allowed) return fail(std::move(allowed.error()));
    if (auto checked = check_hybrid_spec(table, spec, search_after); !checked) return fail(std::move(checked.error()));

    std::optional<RowIdSet> must;
    if (!spec.must.empty()) {
        auto rows = must_set(table, spec.must, at, budget);
        if (!rows) return fail(std::move(rows.error()));
        // No row can pass, so the retrievers are not run.
        if (rows->cardinality() == 0) return std::vector<HybridHit>();
        must = std::move(*rows);
    }
    // Borrows the set held in must, which therefore has to stay in place while fuse runs. The
    // pointer is null when the spec has no hard conditions.
    const CandidateFilters filters{must ? &*must : nullptr, allow_set, row_security};
    auto fused = fuse(table, spec, at, filters, budget);
    if (!fused) return fail(std::move(fused.error()));
    std::vector<Fused> candidates = std::move(*fused);
    if (spec.rerank) {
        auto reranked = rerank(table, *spec.rerank, std::move(candidates), at, budget);
        if (!reranked) return fail(std::move(reranked.error()));
        candidates = std::move(*reranked);
    }
    // Comes after the rerank because the cursor holds a final score, which is not settled before
    // then.
    if (search_after) {
        std::erase_if(candidates, [&](const Fused& candidate) { return !after_cursor(candidate, *search_after); });
    }
    auto hits = materialise(table, spec, std::move(candidates), at, budget, search_after ? search_after->rank : 0);
    if (!hits) return hits;
    if (SearchTrace* trace = trace_search()) {
        trace->total_nanos = trace_sum(trace->total_nanos, nanos_since(started));
        if (budget != nullptr) {
            // The min keeps the subtraction from wrapping should the budget hold more now than at
            // the start.
            trace->work_units = trace_sum(trace->work_units, work_at_start - std::min(work_at_start, budget->work_remaining()));
        }
    }
    return hits;
}

Result<std::vector<HybridHit>> scored_hybrid_search(const TableEngine& table, const HybridSpec& spec,
                                                    const SnapshotStamp& at, const RowSecurityContext* row_security,
                                                    const AiQueryBudget* budget) {
    // Passes no allow set and no cursor, so the ranks start at 1.
    return hybrid_search(table, spec, at, nullptr, row_security, budget, std::nullopt);
}

}  // namespace rerazuder::core
