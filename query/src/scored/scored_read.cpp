/*
 * Carries a planned scored request from search to record batch. Each attempt checks the column
 * rights, opens a snapshot, searches it, fetches the hit rows at the same read point and masks
 * them; once the attempts succeed, rows and hits are matched by row id and laid out as columns.
 * The kinds of search share this path through two variants, the request's search and Hits, whose
 * alternatives have to stay paired. Projected table columns come first in the batch and score
 * columns after them, as the output schema must have them.
 */
#include "query/src/scored/scored_read.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "core/include/database/table_lookup.h"
#include "core/include/scored_reads.h"
#include "core/include/security/column_grants.h"
#include "core/include/security/column_masking.h"
#include "query/src/arrow/builders.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/scored/search_values.h"

namespace rerazuder::query::scored {

namespace {

using core::index::RawScoreKind;

using Hits = std::variant<std::vector<core::RetrieverCandidate>, std::vector<core::ExactAnnHit>,
                          std::vector<core::SetSimilarityHit>, std::vector<core::HybridHit>>;

// What one attempt yields. There can be fewer rows than hits, so the two are matched by row id and
// not by index.
struct Found {
    Hits hits;
    std::vector<core::Row> rows;  // fetched, in hit order
};

QueryError execution(std::string text) { return QueryError::query_engine(std::move(text)); }

// The alternative held by request.search picks the engine call, and its hits are wrapped in the
// matching alternative of Hits, which assemble relies on. A null security means that no row
// policies apply. The last branch takes whatever the tests above leave, so a new kind of search
// needs a branch of its own before it.
core::Result<Hits> search(const ScoredRequest& request, const core::TableEngine& table, const core::SnapshotStamp& at,
                          const core::RowSecurityContext* security, const core::AiQueryBudget& budget) {
    return std::visit(
        [&](const auto& s) -> core::Result<Hits> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, IndexSearch>) {
                auto hits = core::scored_retriever_search(table, s.retriever, at, security, &budget);
                if (!hits) return core::fail(std::move(hits.error()));
                return Hits(std::move(*hits));
            } else if constexpr (std::is_same_v<T, ExactAnnSearch>) {
                auto hits = core::scored_exact_ann_search(table, s.request, at, security, &budget);
                if (!hits) return core::fail(std::move(hits.error()));
                return Hits(std::move(*hits));
            } else if constexpr (std::is_same_v<T, core::SetSimilarityRequest>) {
                auto hits = core::scored_set_similarity(table, s, at, security, &budget);
                if (!hits) return core::fail(std::move(hits.error()));
                return Hits(std::move(*hits));
            } else {
                auto hits = core::scored_hybrid_search(table, s, at, security, &budget);
                if (!hits) return core::fail(std::move(hits.error()));
                return Hits(std::move(*hits));
            }
        },
        request.search);
}

// Ids keep the order of the hits, so an index into this list is also an index into the hits.
std::vector<std::uint64_t> hit_ids(const Hits& hits) {
    std::vector<std::uint64_t> ids;
    std::visit(
        [&](const auto& list) {
            ids.reserve(list.size());
            for (const auto& hit : list) ids.push_back(hit.row_id);
        },
        hits);
    return ids;
}

// Each fetched row with the position of its hit, in the order of `rows`.
std::vector<std::size_t> hit_positions(const std::vector<core::Row>& rows, const std::vector<std::uint64_t>& ids) {
    std::unordered_map<std::uint64_t, std::size_t> position;
    position.reserve(ids.size());
    // With a repeated id the first position stays, since emplace does not overwrite. For ids 7, 3,
    // 9 and fetched rows 9, 7 the result is 2, 0.
    for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
    std::vector<std::size_t> out;
    out.reserve(rows.size());
    // A row whose id is not among the hits would make at() throw; the rows come from a fetch by
    // these same ids.
    for (const core::Row& row : rows) out.push_back(position.at(row.row_id.value));
    return out;
}

bool finite(float value) { return std::isfinite(value); }

// Nothing is appended on failure; column only names the score in the error text.
QueryResult<void> push_finite(arrow::Float32Builder& builder, float value, std::string_view column) {
    if (!finite(value)) return fail(execution(fmt::format("{} exceeds finite f32 range", column)));
    builder.append(value);
    return {};
}

}  // namespace

// The score columns of an index search, hit by hit.
QueryResult<std::vector<arrow::ArrayRef>> index_scores(const IndexSearch& search,
                                                       const std::vector<core::RetrieverCandidate>& hits,
                                                       const std::vector<std::size_t>& order) {
    arrow::UInt64Builder ranks(order.size());
    arrow::UInt32Builder hamming(order.size());
    arrow::Float32Builder scores(order.size());
    // Decides which of the two score builders is filled and, at the end, which one is returned;
    // the form counts only for an ANN search.
    const bool binary = search.kind == ScoredKind::AnnSearch && search.form == AnnForm::BinarySign;
    for (const std::size_t i : order) {
        const core::RetrieverCandidate& hit = hits[i];
        // The rank is the one the search gave, not a recount, so a hit without a row leaves its
        // number unused.
        ranks.append(hit.rank);
        const RawScoreKind kind = hit.score.kind();
        switch (search.kind) {
            case ScoredKind::SparseSearch: {
                // The score is narrowed from 64 bits here, so a finite double can still fail: 1e39
                // is beyond the f32 maximum of about 3.4e38 and becomes infinity.
                auto pushed = push_finite(scores, static_cast<float>(hit.score.as_f64()), "sparse_score");
                if (!pushed) return fail(std::move(pushed.error()));
                break;
            }
            case ScoredKind::MinHashSearch: {
                auto pushed = push_finite(scores, hit.score.as_f32(), "estimated_jaccard");
                if (!pushed) return fail(std::move(pushed.error()));
                break;
            }
            // Every other kind is read as an ANN score. The index form fixes which raw kind is
            // acceptable, and the kind is tested before the score is read through the accessor for
            // it.
            default:
                if (binary) {
                    if (kind != RawScoreKind::AnnHammingDistance) {
                        return fail(QueryError::invalid_query_state("dense score on BinarySign ANN index"));
                    }
                    hamming.append(hit.score.hamming());
                } else if (search.form == AnnForm::Dense) {
                    // Hamming is singled out ahead of the general test so that a binary score on a
                    // Dense index gets its own message.
                    if (kind == RawScoreKind::AnnHammingDistance) {
                        return fail(execution("binary Hamming score on Dense ANN index"));
                    }
                    if (kind != RawScoreKind::AnnCosineDistance) {
                        return fail(execution("non-ANN score for ann_search_scored"));
                    }
                    auto pushed = push_finite(scores, hit.score.as_f32(), "ann_cosine_distance");
                    if (!pushed) return fail(std::move(pushed.error()));
                } else {
                    // The remaining form expects the same raw kind as Dense, but reports an
                    // overflow under its own column name, ann_distance.
                    if (kind != RawScoreKind::AnnCosineDistance) {
                        return fail(execution("non-ADC score for Product ANN index"));
                    }
                    auto pushed = push_finite(scores, hit.score.as_f32(), "ann_distance");
                    if (!pushed) return fail(std::move(pushed.error()));
                }
        }
    }
    // Just one score column goes out, UInt32 for Hamming distances or Float32 otherwise; the
    // unused builder is left behind.
    return std::vector<arrow::ArrayRef>{ranks.finish(), binary ? hamming.finish() : scores.finish()};
}

namespace {

QueryResult<std::vector<arrow::ArrayRef>> exact_scores(const ExactAnnSearch& search,
                                                       const std::vector<core::ExactAnnHit>& hits,
                                                       const std::vector<std::size_t>& order) {
    arrow::UInt64Builder ranks(order.size());
    arrow::UInt32Builder hamming(order.size());
    arrow::Float32Builder distances(order.size());
    arrow::Float32Builder exact(order.size());
    // Sets the type of the middle column: UInt32 Hamming distances for BinarySign, Float32
    // distances for the rest.
    const bool binary = search.form == AnnForm::BinarySign;
    for (const std::size_t i : order) {
        const core::ExactAnnHit& hit = hits[i];
        // These hits carry no rank, so it is their position counted from 1. If the second of three
        // hits has no row, the ranks are 1 and 3.
        ranks.append(i + 1);
        const bool is_hamming = hit.approximate_score.kind() == RawScoreKind::AnnHammingDistance;
        if (binary) {
            if (!is_hamming) {
                return fail(QueryError::invalid_query_state("dense candidate distance on BinarySign ANN index"));
            }
            hamming.append(hit.approximate_score.hamming());
        } else {
            if (is_hamming) return fail(execution("binary candidate distance on Dense ANN index"));
            const float distance = hit.approximate_score.as_f32();
            if (!finite(distance)) return fail(execution("ann_cosine_distance must be finite"));
            distances.append(distance);
        }
        exact.append(hit.exact_score);
    }
    return std::vector<arrow::ArrayRef>{ranks.finish(), binary ? hamming.finish() : distances.finish(),
                                        exact.finish()};
}

std::vector<arrow::ArrayRef> similarity_scores(const std::vector<core::SetSimilarityHit>& hits,
                                               const std::vector<std::size_t>& order) {
    arrow::UInt64Builder ranks(order.size());
    arrow::Float32Builder estimated(order.size());
    arrow::Float32Builder exact(order.size());
    for (const std::size_t i : order) {
        // Rank follows the hit's position while the rows stay in fetch order, so this column need
        // not ascend.
        ranks.append(i + 1);
        estimated.append(hits[i].estimated_jaccard);
        exact.append(hits[i].exact_jaccard);
    }
    return {ranks.finish(), estimated.finish(), exact.finish()};
}

QueryResult<std::vector<arrow::ArrayRef>> hybrid_scores(const std::vector<core::HybridHit>& hits,
                                                        const std::vector<std::size_t>& order) {
    namespace json = platform::json;
    arrow::UInt64Builder ranks(order.size());
    arrow::Float64Builder fused(order.size());
    arrow::StringBuilder components(order.size());
    for (const std::size_t i : order) {
        const core::HybridHit& hit = hits[i];
        // Rank and fused score are taken as the search set them; the components become one JSON
        // array per row, in the order the hit lists them.
        ranks.append(hit.search_rank);
        fused.append(hit.fused_score);
        json::JsonArray list;
        list.reserve(hit.components.size());
        for (const core::ScoreComponent& component : hit.components) {
            json::JsonObject object;
            object.insert("retriever_name", json::JsonValue(*component.retriever_name));
            object.insert("rank", json::JsonValue(component.rank));
            object.insert("raw_score", candidate_score_json(component.score));
            // JSON has no number for NaN or infinity, so such a contribution is written as null
            // and the row is kept.
            object.insert("contribution", std::isfinite(component.contribution) ? json::JsonValue(component.contribution)
                                                                                 : json::JsonValue(nullptr));
            list.emplace_back(std::move(object));
        }
        // The text column can refuse a value, and the whole read then fails with the overflow
        // error instead of dropping the row.
        if (!components.append(json::to_json_string(json::JsonValue(std::move(list))))) {
            return fail(arrow::var_binary_overflow_error());
        }
    }
    return std::vector<arrow::ArrayRef>{ranks.finish(), fused.finish(), components.finish()};
}

// The hits' rows and score columns in output order.
QueryResult<arrow::RecordBatch> assemble(const ScoredRequest& request, Found found) {
    const std::vector<std::uint64_t> ids = hit_ids(found.hits);
    // From here on rows[k] belongs to hits[order[k]]; any reordering has to move both together.
    std::vector<std::size_t> order = hit_positions(found.rows, ids);
    const bool ranked = std::holds_alternative<ExactAnnSearch>(request.search) ||
                        std::holds_alternative<core::HybridSpec>(request.search);
    std::vector<core::Row> rows = std::move(found.rows);
    if (ranked) {
        // Indices are sorted instead of rows, so that one permutation serves rows and order alike.
        // An order of 2, 0, 1 gives by_rank 1, 2, 0, and sorted_order becomes 0, 1, 2.
        std::vector<std::size_t> by_rank(order.size());
        for (std::size_t i = 0; i < by_rank.size(); ++i) by_rank[i] = i;
        std::stable_sort(by_rank.begin(), by_rank.end(), [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });
        std::vector<core::Row> sorted;
        std::vector<std::size_t> sorted_order;
        sorted.reserve(rows.size());
        for (const std::size_t i : by_rank) {
            // Each index occurs once in by_rank, so no row is moved from twice.
            sorted.push_back(std::move(rows[i]));
            sorted_order.push_back(order[i]);
        }
        rows = std::move(sorted);
        order = std::move(sorted_order);
    }
    // The visit goes by the type of the hits, while std::get expects the matching search in the
    // request and throws if the pair does not agree. The scores are built after the sort, because
    // they follow order.
    auto scores = std::visit(
        [&](const auto& hits) -> QueryResult<std::vector<arrow::ArrayRef>> {
            using T = std::decay_t<decltype(hits)>;
            if constexpr (std::is_same_v<T, std::vector<core::RetrieverCandidate>>) {
                return index_scores(std::get<IndexSearch>(request.search), hits, order);
            } else if constexpr (std::is_same_v<T, std::vector<core::ExactAnnHit>>) {
                return exact_scores(std::get<ExactAnnSearch>(request.search), hits, order);
            } else if constexpr (std::is_same_v<T, std::vector<core::SetSimilarityHit>>) {
                return similarity_scores(hits, order);
            } else {
                return hybrid_scores(hits, order);
            }
        },
        found.hits);
    if (!scores) return fail(std::move(scores.error()));
    std::vector<core::ColumnDef> projected;
    projected.reserve(request.projection_ids.size());
    for (const std::uint16_t id : request.projection_ids) {
        // Columns keep the order of projection_ids; an id that the schema does not know adds
        // nothing.
        if (const core::ColumnDef* column = request.table_schema.find_column(id)) projected.push_back(*column);
    }
    auto batch = arrow::rows_to_record_batch(rows, projected);
    if (!batch) return fail(execution(to_string(batch.error())));
    std::vector<arrow::ArrayRef> columns = batch->columns();
    for (arrow::ArrayRef& array : *scores) columns.push_back(std::move(array));
    return arrow::RecordBatch::make(request.output_schema, std::move(columns), rows.size());
}

}  // namespace

QueryResult<arrow::RecordBatch> run_scored_read(const ScoredRequest& request, const core::AiQueryBudget& budget) {
    if (!request.database) return fail(QueryError::invalid_query_state("scored read without a database"));
    const core::Database& database = *request.database;
    const std::string& table = request.table_name;
    // Looked up once, ahead of the attempts, so that each of them opens its snapshot through the
    // same handle.
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    Found found;
    // The callback can run more than once, and each run gets the rules to apply. Whatever depends
    // on them is therefore worked out inside it, and only found carries the result out.
    auto ran = core::run_scored_read_attempts(
        database, request.principal, request.reresolve_principal,
        [&](const core::SecurityRules& rules) -> core::Result<void> {
            // Clears what an earlier attempt left, so hits and rows read under older rules cannot
            // reach the output.
            found = Found{};
            if (auto live = core::scored_query_check(budget); !live) return live;
            // The rights are checked on read_columns, the same list the fetch below uses, before
            // anything is read.
            if (auto granted = core::authorize_table_columns(database, table, core::ColumnAccessKind::Select,
                                                             request.read_columns, rules.principal);
                !granted) {
                return granted;
            }
            const bool policies = rules.row_security_on(table);
            const bool masks = rules.masked(table);
            // Policies and masks are applied for a principal, so without one the read is refused.
            // The later uses of *rules.principal depend on this test.
            if ((policies || masks) && !rules.principal) return core::fail(core::Error::auth_required());
            std::optional<core::RowSecurityContext> security;
            if (policies) security.emplace(core::RowSecurityContext{table, rules.security, *rules.principal});
            {
                // The block ends the cursor's life before masking, which needs only the fetched
                // rows.
                auto cursor = core::open_handle_snapshot(database, *handle, budget.scope(),
                                                         core::ReadTarget::current());
                if (!cursor) return core::fail(std::move(cursor.error()));
                // Search and fetch share one table and read point, so the rows returned are the
                // versions that were scored.
                auto hits = search(request, cursor->table(), cursor->read_point(), security ? &*security : nullptr,
                                   budget);
                if (!hits) return core::fail(std::move(hits.error()));
                auto rows = core::charge_work_units(cursor->table(), hit_ids(*hits), request.read_columns,
                                                    cursor->read_point(), budget);
                if (!rows) return core::fail(std::move(rows.error()));
                found.hits = std::move(*hits);
                found.rows = std::move(*rows);
                // The hook gets the rows before any mask is applied, and may change them if its
                // signature allows.
                if (request.fetched_rows_hook) request.fetched_rows_hook(found.rows);
            }
            if (masks) {
                for (core::Row& row : found.rows) {
                    // Cells are rewritten in place, so assemble builds its columns from the masked
                    // values.
                    core::apply_column_masks_to_cells(rules.security, table, row.columns, *rules.principal);
                }
            }
            // Checked once more, so that an attempt whose budget ran out during the fetch or the
            // masking fails instead of returning rows.
            return core::scored_query_check(budget);
        });
    if (!ran) return fail(QueryError::core(std::move(ran.error())));
    // Assembly waits until the attempts are over, so it runs once and a score error is not
    // retried.
    return assemble(request, std::move(found));
}

}  // namespace rerazuder::query::scored
