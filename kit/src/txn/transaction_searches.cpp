// The scored searches of a kit transaction. Nearest-neighbour and sparse
// reads are index conditions the engine alone can answer, so, like the
// hybrid search and text retrieval that run at the engine's own read
// point, they refuse a table the transaction has written: the overlay of
// staged rows cannot rank them.

#include <fmt/format.h>

#include "kit/src/db/kit_database.h"
#include "kit/src/query/engine_scored_reads.h"
#include "kit/src/query/search_spec.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// The operation name is placed at the front of the message, so passing "search" gives "search does
// not include uncommitted staged rows; commit first". Callers pass the public method's name, and
// the condition builders do so too: ann_condition reports as "ann_search".
KitError staged_rows_refusal(std::string_view operation) {
    return KitError::validation(
        fmt::format("{} does not include uncommitted staged rows; commit first", operation));
}

KitError unknown_column(std::string_view column) {
    return KitError::validation(fmt::format("unknown column \"{}\"", column));
}

// A missing table is an Integrity error, while an unknown column, staged rows and a zero k are
// validation errors. Code that branches on the error kind can therefore tell them apart.
KitError table_not_found(std::string_view table) {
    return KitError::with_message(KitErrorKind::Integrity, fmt::format("table {} not found", table));
}

// The hit's cells as a kit row's values: every column in declared order, a
// column the hit does not carry as null.
KitResult<json::JsonObject> hit_values(const Table& table, const core::ColumnMap& cells) {
    // Only the cells are filled in, because only the converted values are kept. The row id is not
    // carried here; search takes it from the hit itself.
    core::Row row;
    row.columns = cells;
    auto kit = kit_row_from_engine(table, row);
    if (!kit) return kit_fail(std::move(kit.error()));
    return std::move(kit->values);
}

}  // namespace

// Both ann_search overloads build their condition here, so they share the same checks and errors.
// The table and column are resolved before staged writes are looked at: an unknown column on a
// written table is reported as the unknown column, not as the staged-rows refusal.
KitResult<core::QueryCondition> KitTransaction::ann_condition(std::string_view table, std::string_view column,
                                                              std::vector<float> query, uint64_t k) const {
    const Table* kit = find_table(table);
    if (kit == nullptr) return kit_fail(table_not_found(table));
    const Column* found = kit->column(column);
    if (found == nullptr) return kit_fail(unknown_column(column));
    if (has_staged_writes_for(table)) return kit_fail(staged_rows_refusal("ann_search"));
    // The condition holds the column's id, not its name, and takes over the query vector. The
    // search width is worked out from the table's declaration and the column, so the caller
    // supplies only k.
    return core::QueryCondition{core::QueryCondition::Ann{static_cast<uint16_t>(found->id), std::move(query), k,
                                                          ann_search_width(*kit, column)}};
}

// Makes the same checks in the same order as ann_condition, but the finished condition carries no
// search width.
KitResult<core::QueryCondition> KitTransaction::sparse_condition(std::string_view table, std::string_view column,
                                                                 std::vector<core::SparseEntry> query,
                                                                 uint64_t k) const {
    const Table* kit = find_table(table);
    if (kit == nullptr) return kit_fail(table_not_found(table));
    const Column* found = kit->column(column);
    if (found == nullptr) return kit_fail(unknown_column(column));
    if (has_staged_writes_for(table)) return kit_fail(staged_rows_refusal("sparse_match"));
    return core::QueryCondition{
        core::QueryCondition::SparseMatch{static_cast<uint16_t>(found->id), std::move(query), k}};
}

// The search runs as an ordinary conditioned read with a single condition, so it returns plain
// rows without a score or rank beside them.
KitResult<std::vector<KitRow>> KitTransaction::ann_search(std::string_view table, std::string_view column,
                                                          std::vector<float> query, uint64_t k) const {
    auto condition = ann_condition(table, column, std::move(query), k);
    if (!condition) return kit_fail(std::move(condition.error()));
    return rows_where(table, {std::move(*condition)});
}

// If the condition cannot be built, the error returns before out is handed to the read, so out is
// left as the caller passed it.
KitResult<void> KitTransaction::ann_search(std::string_view table, std::string_view column, std::vector<float> query,
                                           uint64_t k, KitRowMembers& out) const {
    auto condition = ann_condition(table, column, std::move(query), k);
    if (!condition) return kit_fail(std::move(condition.error()));
    return rows_where(table, {std::move(*condition)}, out);
}

KitResult<std::vector<KitRow>> KitTransaction::sparse_match(std::string_view table, std::string_view column,
                                                            std::vector<core::SparseEntry> query, uint64_t k) const {
    auto condition = sparse_condition(table, column, std::move(query), k);
    if (!condition) return kit_fail(std::move(condition.error()));
    return rows_where(table, {std::move(*condition)});
}

KitResult<void> KitTransaction::sparse_match(std::string_view table, std::string_view column,
                                             std::vector<core::SparseEntry> query, uint64_t k,
                                             KitRowMembers& out) const {
    auto condition = sparse_condition(table, column, std::move(query), k);
    if (!condition) return kit_fail(std::move(condition.error()));
    return rows_where(table, {std::move(*condition)}, out);
}

KitResult<RetrieveTextResult> KitTransaction::retrieve_text(std::string_view table, std::string_view column,
                                                            std::string_view text, uint64_t k) const {
    // The temporary reads object lives until this full expression ends, which covers the whole
    // call. The overload it calls must use the reference only during the call and not keep it.
    return retrieve_text(table, column, text, k, EngineScoredReads(db_->engine()));
}

KitResult<std::vector<SearchHit>> KitTransaction::search(std::string_view table, const SearchSpec& spec) const {
    return search(table, spec, EngineScoredReads(db_->engine()));
}

// Checks and result conversion live in this overload and the engine is reached only through reads,
// so another ScoredReads implementation gets the same refusals and result shape.
KitResult<RetrieveTextResult> KitTransaction::retrieve_text(std::string_view table, std::string_view column,
                                                            std::string_view text, uint64_t k,
                                                            const ScoredReads& reads) const {
    // Staged writes are checked first, then k, then the table and column. With staged rows and k =
    // 0, the caller sees the staged-rows refusal.
    if (has_staged_writes_for(table)) return kit_fail(staged_rows_refusal("retrieve_text"));
    if (k == 0) return kit_fail(KitError::validation("retrieve_text k must be greater than zero"));
    const Table* kit = find_table(table);
    if (kit == nullptr) return kit_fail(table_not_found(table));
    auto column_id = resolve_column_id(*kit, column);
    if (!column_id) return kit_fail(std::move(column_id.error()));
    auto found = reads.retrieve_text(table, *column_id, text, k);
    if (!found) return kit_fail(std::move(found.error()));
    RetrieveTextResult out;
    // The result repeats the column name as the caller gave it, although the read itself used the
    // resolved id.
    out.embedding_column = std::string(column);
    out.provenance = std::move(found->provenance);
    out.hits.reserve(found->hits.size());
    // Hits keep the order in which reads returned them, and each rank is copied, not recounted
    // from the position in the list.
    for (const EngineTextHit& hit : found->hits) {
        auto [kind, value] = raw_score_parts(hit.score);
        out.hits.push_back(RetrieveTextHit{hit.row_id, hit.rank, std::move(kind), value});
    }
    return out;
}

KitResult<std::vector<SearchHit>> KitTransaction::search(std::string_view table, const SearchSpec& spec,
                                                         const ScoredReads& reads) const {
    if (has_staged_writes_for(table)) return kit_fail(staged_rows_refusal("search"));
    const Table* kit = find_table(table);
    if (kit == nullptr) return kit_fail(table_not_found(table));
    // The spec is compiled against the table's declaration before any read, so a spec that fails
    // to compile never reaches the engine.
    auto request = compile_search_spec(*kit, spec);
    if (!request) return kit_fail(std::move(request.error()));
    auto found = reads.hybrid_search(table, *request);
    if (!found) return kit_fail(std::move(found.error()));
    std::vector<SearchHit> out;
    out.reserve(found->size());
    // The loop variable is not const because the retriever names are moved out of the hits below.
    // The hits belong to the local result and are not read again afterwards.
    for (EngineSearchHit& hit : *found) {
        auto values = hit_values(*kit, hit.cells);
        // One hit that cannot be converted fails the whole search; the hits already converted are
        // dropped and no partial list is returned.
        if (!values) return kit_fail(std::move(values.error()));
        SearchHit converted;
        converted.row_id = hit.row_id;
        converted.values = std::move(*values);
        converted.fused_score = hit.fused_score;
        converted.final_score = hit.final_score;
        converted.final_rank = hit.final_rank;
        converted.exact_rerank_score = hit.exact_rerank_score;
        // Each component keeps its own rank, raw score and contribution beside the hit's fused and
        // final scores. A hit with two components yields two entries in the same order, and a hit
        // with none leaves the list empty.
        for (EngineScoreComponent& component : hit.components) {
            auto [kind, value] = raw_score_parts(component.score);
            converted.components.push_back(
                SearchComponent{std::move(component.retriever_name), component.rank, std::move(kind), value,
                                component.contribution});
        }
        out.push_back(std::move(converted));
    }
    return out;
}

}  // namespace rerazuder::kit
