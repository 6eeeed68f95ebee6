/*
 * Streams the rows a write statement may touch to a visitor, merging committed rows with the
 * operations staged in the session's open transaction. A staged view is built first when anything
 * is staged, then the committed pass runs with a callback that replaces or drops each row by its
 * staged word. The committed pass reads at one pinned read point, either by a full scan or through
 * row ids picked from the key condition. Keys it met in staged form are remembered, and the
 * closing pass over staged puts skips them, so that pass has to run second. An error from the
 * visitor ends the walk.
 */
#include "query/src/router/dml_target_rows.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/include/conditions.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/execution.h"
#include "core/include/reads/condition_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/values.h"
#include "core/include/database/table_lookup.h"
#include "query/src/router/key_candidates.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/staged_reads.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// Bounds both the rows fetched in one call and the work done between two cancellation checks in
// the chunked path.
constexpr std::size_t kFetchChunk = 1'024;
// Integer key ranges narrower than this are looked up key by key.
constexpr std::uint64_t kNarrowRange = 4'096;

// Carries a QueryError out of a core scan whose callback can return nothing but a core error: the
// real error is kept here while a placeholder ends the scan.
class StoppedScan {
public:
    core::Result<void> stop(QueryError error) {
        error_ = std::move(error);
        return core::fail(core::Error::other("row visit stopped"));
    }
    // The kept error is tested first because a stopped scan also reports failure, and its
    // placeholder text must not reach the caller.
    QueryResult<void> outcome(const core::Result<void>& scanned) {
        if (error_) return fail(std::move(*error_));
        if (!scanned) return fail(QueryError::core(scanned.error()));
        return {};
    }

private:
    std::optional<QueryError> error_;
};

// The committed rows the WHERE can choose, each once, ascending by row id.
QueryResult<void> visit_committed_rows(const core::Database& database, const std::string& table,
                                       const core::Schema& schema, const sql::Expr* where,
                                       const RegisteredQuery& query,
                                       const std::function<QueryResult<void>(const core::Row&)>& visit) {
    // The lookups, the scan and the fetches below all use this pin's read point, so ids found in
    // one step are read back at the same point in the next.
    auto pin = core::begin_snapshot(database.core());
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    const std::optional<KeyCandidates> candidates = key_candidates(where, schema, query);
    // The guard lives until the function returns, so the visitor runs with the table locked.
    core::TableLockGuard guard = core::lock_table(*handle);
    const std::int64_t now = core::unix_nanos_now();
    if (!candidates) {
        StoppedScan stopped;
        auto scanned = core::scan_visible_rows(guard.table(), pin->read_point(), now, nullptr,
                                               [&](const core::Row& row) -> core::Result<void> {
                                                   if (auto done = visit(row); !done) {
                                                       return stopped.stop(std::move(done.error()));
                                                   }
                                                   return {};
                                               });
        return stopped.outcome(scanned);
    }
    // The key lookups below go through the table's indexes, so these are loaded under the guard
    // first; the full scan above returns before needing them.
    if (auto loaded = load_table_indexes(database, guard); !loaded) return fail(std::move(loaded.error()));
    static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    const core::ColumnDef* key = single_key_column(schema);
    std::vector<std::uint64_t> ids;
    const auto add_point = [&](const std::string& point) -> QueryResult<void> {
        const core::QueryCondition condition{core::QueryCondition::Pk{core::KeyBytes(point.begin(), point.end())}};
        auto found = resolver->condition_row_ids(guard.table(), condition, pin->read_point());
        if (!found) return fail(QueryError::core(std::move(found.error())));
        for (std::uint64_t id : std::move(*found).to_sorted_vec()) ids.push_back(id);
        return {};
    };
    // A narrow integer range is its keys looked up one by one; a wide one is
    // resolved as a range, which reads every in-memory version once.
    const bool narrow_range = candidates->by_range && !candidates->by_points && candidates->lo <= candidates->hi &&
                              static_cast<std::uint64_t>(candidates->hi) - static_cast<std::uint64_t>(candidates->lo) <
                                  kNarrowRange;
    // The width is computed in unsigned arithmetic, so the extreme int64 bounds cannot overflow.
    // Since hi is included, lo 10 and hi 4105 differ by 4095 and give 4096 single lookups, while
    // hi 4106 goes to the range branch. An empty range (lo above hi) enters neither branch and
    // leaves no ids.
    if (candidates->by_points || narrow_range) {
        // The set drops repeated keys, so a value listed twice in the WHERE is looked up once.
        std::set<std::string> points(candidates->points.begin(), candidates->points.end());
        if (!candidates->by_points) {
            for (std::int64_t v = candidates->lo;; ++v) {
                points.insert(index_key(core::Value::int64(v)));
                // Leaving after the last key, rather than testing v <= hi, keeps ++v from
                // overflowing when hi is the largest int64.
                if (v == candidates->hi) break;
            }
        }
        std::uint64_t looked = 0;
        for (const std::string& point : points) {
            if (looked++ % 256 == 0) {
                if (auto checked = query.control->query_checkpoint(); !checked) return checked;
            }
            if (auto added = add_point(point); !added) return added;
        }
    } else if (candidates->lo <= candidates->hi) {
        const std::vector<core::QueryCondition> conditions = {
            core::QueryCondition{core::QueryCondition::Range{key->id, candidates->lo, candidates->hi}}};
        auto selected = core::resolve_conditions_cheapest_first(guard.table(), *resolver, conditions,
                                                                pin->read_point(), nullptr);
        if (!selected) return fail(QueryError::core(std::move(selected.error())));
        ids = std::move(*selected).to_sorted_vec();
    }
    // Ids gathered point by point come in key order, not row id order, and the visit promises
    // ascending ids with no repeats.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The rows in chunks, ascending by row id.
    for (std::size_t start = 0; start < ids.size(); start += kFetchChunk) {
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        // With 2500 ids the chunks hold 1024, 1024 and 452 rows.
        const std::size_t end = std::min(ids.size(), start + kFetchChunk);
        const std::vector<std::uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                               ids.begin() + static_cast<std::ptrdiff_t>(end));
        auto fetched = core::fetch_rows(guard.table(), chunk, pin->read_point(), now);
        if (!fetched) return fail(QueryError::core(std::move(fetched.error())));
        for (const core::Row& row : *fetched) {
            if (row.deleted) continue;
            if (auto done = visit(row); !done) return done;
        }
    }
    return {};
}

}  // namespace

QueryResult<void> visit_target_rows(SqlSession& session, const core::Database& database, const std::string& table,
                                    const core::Schema& schema, const sql::Expr* where, const RegisteredQuery& query,
                                    const TargetRowVisitor& visit) {
    // The shared pointer is copied under the mutex, so the staged operations stay alive for both
    // passes after the lock is released.
    std::shared_ptr<StagedOperations> staging;
    {
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) staging = session.transaction.staged;
    }
    const core::ColumnDef* key = single_key_column(schema);
    std::optional<StagedRowView> view;
    // Without staged operations the view stays empty, and committed rows pass through unchanged.
    if (staging && staging->operation_count() != 0) {
        auto built = StagedRowView::build(*staging, table,
                                          key ? std::optional<std::uint16_t>(key->id) : std::nullopt);
        if (!built) return fail(std::move(built.error()));
        view.emplace(std::move(*built));
    }
    // Keys whose staged word the committed pass already took.
    std::unordered_set<std::string> settled;
    auto committed = visit_committed_rows(
        database, table, schema, where, query, [&](const core::Row& row) -> QueryResult<void> {
            if (!view) return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
            // Without a single key column a staged put cannot be paired with a committed row, so
            // the row id alone tells whether the staging removed it; the puts themselves all come
            // in the second pass.
            if (key == nullptr) {
                if (view->committed_removed(row.row_id.value)) return {};
                return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
            }
            const auto cell = row.columns.find(key->id);
            const core::Value null_key;
            // A row lacking its key cell is looked up with a default-constructed value instead of
            // failing.
            const core::Value& key_value = cell == row.columns.end() ? null_key : cell->second;
            const StagedRow staged = view->find(key_value, row.row_id.value);
            switch (staged.state) {
                case StagedRow::State::NotStaged:
                    return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
                case StagedRow::State::Removed: settled.insert(index_key(key_value)); return {};
                case StagedRow::State::Present: {
                    settled.insert(index_key(key_value));
                    auto cells = StagedRowView::cells_of(*staging, staged);
                    if (!cells) return fail(std::move(cells.error()));
                    const CellMap map(cells->begin(), cells->end());
                    // When the staging already deletes the committed row, the origin carries no
                    // row id, so the change does not delete it a second time.
                    const std::optional<std::uint64_t> live =
                        staged.committed_deleted ? std::nullopt : std::optional<std::uint64_t>(row.row_id.value);
                    return visit(TargetRowOrigin{live, staged.put}, map);
                }
            }
            return {};
        });
    if (!committed) return committed;
    if (!view) return {};
    // Puts not met above have no committed row id to report. With committed key 7 and staged puts
    // for 7 and 9, key 7 was visited in the first pass with its staged cells and 9 arrives here.
    // Key candidates do not filter this pass, so the visitor must test the WHERE on these rows
    // too.
    for (const auto& [staged_key, at] : view->staged_puts()) {
        if (key != nullptr && settled.contains(staged_key)) continue;
        auto cells = StagedRowView::cells_of(*staging, StagedRow{StagedRow::State::Present, at, false});
        if (!cells) return fail(std::move(cells.error()));
        const CellMap map(cells->begin(), cells->end());
        if (auto done = visit(TargetRowOrigin{std::nullopt, at}, map); !done) return done;
    }
    return {};
}

}  // namespace rerazuder::query
