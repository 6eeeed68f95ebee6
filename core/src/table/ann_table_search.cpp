#include "core/src/table/ann_table_search.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {
namespace {

// The first k of `hits` (best first) whose rows are admitted and live.
Result<std::vector<index::ScoredHit>> live_hits(const TableEngine& table, const std::vector<index::ScoredHit>& hits,
                                                uint64_t k, const SnapshotStamp& at, int64_t now,
                                                const std::unordered_set<uint64_t>* allow) {
    std::vector<uint64_t> ids = candidate_row_ids(hits);
    if (allow != nullptr) std::erase_if(ids, [allow](uint64_t id) { return !allow->contains(id); });
    std::vector<index::ScoredHit> out;
    if (ids.empty()) return out;
    auto live = fetch_visible_rows_for_ids(table, ids, at, now);
    if (!live) return fail(std::move(live.error()));
    for (const index::ScoredHit& hit : hits) {
        if (out.size() == k) break;
        if ((allow == nullptr || allow->contains(hit.row_id)) && live->contains(hit.row_id)) out.push_back(hit);
    }
    return out;
}

}  // namespace

std::vector<uint64_t> candidate_row_ids(const std::vector<index::ScoredHit>& hits) {
    std::vector<uint64_t> ids;
    ids.reserve(hits.size());
    for (const index::ScoredHit& hit : hits) ids.push_back(hit.row_id);
    return ids;
}

const index::AnnIndex* table_ann_index(const TableEngine& table, uint16_t column_id) {
    auto it = index::ann_indexes(table.memory().indexes).find(column_id);
    return it == index::ann_indexes(table.memory().indexes).end() ? nullptr : &it->second;
}

Result<std::vector<index::ScoredHit>> ann_table_search(const TableEngine& table, const AnnTableQuery& query,
                                                       const SnapshotStamp& at, int64_t now,
                                                       const std::unordered_set<uint64_t>* allow,
                                                       const AiQueryBudget* budget) {
    if (!index::declares_ann_index(table.schema(), query.column_id)) {
        return fail(Error::invalid_argument(fmt::format("column {} has no ANN index", query.column_id)));
    }
    if (!table.changes().indexes_ready) {
        return fail(Error::other(fmt::format("ANN index of column {} is not loaded", query.column_id)));
    }
    const index::AnnIndex* ann = table_ann_index(table, query.column_id);
    // A definition whose options no index can take holds no vector.
    if (ann == nullptr) return std::vector<index::ScoredHit>();
    if (auto checked = ann->check_query(query.vector); !checked) return fail(std::move(checked.error()));
    if (query.k == 0 || ann->is_empty()) return std::vector<index::ScoredHit>();

    // Every stored vector may belong to a dead or refused row, so the request
    // doubles until k rows survive, a wider request finds no more rows or the
    // cap is reached. A short answer alone proves nothing: a row's several
    // vectors can fill one segment's share.
    const uint64_t cap = std::min(ann->vector_count(), kMaxAnnCandidates);
    uint64_t asked = std::min(query.k, cap);
    std::size_t found_before = 0;
    for (;;) {
        auto hits = ann->search(query.vector, asked, budget);
        if (!hits) return fail(std::move(hits.error()));
        auto kept = live_hits(table, *hits, query.k, at, now, allow);
        if (!kept) return kept;
        const bool no_more = found_before > 0 && hits->size() <= found_before;
        if (kept->size() == query.k || no_more || asked >= cap) return kept;
        found_before = hits->size();
        asked = std::min(asked * 2, cap);
    }
}

}  // namespace rerazuder::core
