/*
 * Answers four kinds of table read, each written as a lambda that run_scored_read_attempts can run
 * again from the start. The session principal is refreshed and the table handle looked up once,
 * before the loop; the snapshot, the grant checks and the result are made anew in each attempt.
 * Row policies act during retrieval or through a set of visible row ids. Where rows or hits carry
 * cells, unreadable ones are cut before masks apply. Column grants are checked through the
 * database, not through the copied rules.
 */
#include "core/src/access/scored_reads.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/src/access/authorization.h"
#include "core/src/access/column_grants.h"
#include "core/src/access/read_security.h"
#include "core/src/access/scored_read_loop.h"
#include "core/src/access/table_snapshots.h"
#include "core/src/database/table_lookup.h"
#include "core/src/embedding/embedding_error.h"
#include "core/src/execution/clock.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/security/column_masking.h"
#include "core/src/security/row_security.h"
#include "core/src/sorted_run/search/condition_fingerprint.h"
#include "core/src/table/conditions.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_snapshot.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kUnboundedWork = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kRowPollInterval = 256;

// Acts only when the read falls back on the session's principal; an explicit one is left as the
// caller gave it. It runs ahead of the loop, so scored_read and scored_read_rows can pass false
// for the loop's own refresh.
Result<void> refresh_when_implicit(const Database& database, const std::optional<Principal>& principal) {
    if (principal) return {};
    return refresh_session_principal(database);
}

// AuthRequired when the table's rows or cells need a principal and there is
// none.
Result<void> require_principal(const SecurityRules& rules, std::string_view table) {
    // Success means that a table under row security or a mask has a principal. The later uses of
    // *rules.principal for policies and masks rest on this and do not test it again.
    if ((rules.row_security_on(table) || rules.masked(table)) && !rules.principal) return fail(Error::auth_required());
    return {};
}

// The context retrieval filters candidates by; none when no policy can
// refuse a row of the table.
std::optional<RowSecurityContext> row_security_of(const SecurityRules& rules, std::string_view table) {
    // None also comes back when row security is on but the principal is missing, and retrieval
    // would then run with no policy filter. Callers therefore have to fail with AuthRequired
    // before they build the context.
    if (!rules.row_security_on(table) || !rules.principal) return std::nullopt;
    return RowSecurityContext{table, rules.security, *rules.principal};
}

// The gates after the rows are read, in their one order: the policies judge
// each whole row, then the row keeps only the cells it may show (readable,
// and projected when a projection is given), then masks apply.
Result<std::vector<Row>> secure_whole_rows(const SecurityRules& rules, std::string_view table,
                                           std::vector<Row> rows, const std::vector<uint16_t>& readable,
                                           const std::optional<std::vector<uint16_t>>& projection,
                                           const AiQueryBudget* budget, const CancellationScope* scope) {
    if (auto needed = require_principal(rules, table); !needed) return fail(std::move(needed.error()));
    const bool policies = rules.row_security_on(table);
    const bool masks = rules.masked(table);
    std::vector<Row> kept;
    kept.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The scope is looked at before rows 0, 256, 512 and so on, so 600 rows cost three checks
        // and an empty input none.
        if (i % kRowPollInterval == 0) {
            if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        }
        // The unit is charged before the row is judged, so a refused row costs as much as a kept
        // one.
        if (budget != nullptr) {
            if (auto charged = charge_work_budget(*budget, 1); !charged) return fail(std::move(charged.error()));
        }
        Row& row = rows[i];
        // This has to come before the cells are cut: a policy may test a column that the principal
        // cannot read or that the projection leaves out, and would then judge a row with that
        // value missing.
        if (policies &&
            !rls_row_allowed(rules.security, table, PolicyCommand::Select, row.columns, *rules.principal, false)) {
            continue;
        }
        // With cells 1, 2 and 3, readable {1, 3} and projection {3, 2}, only cell 3 stays: 1 is
        // not projected and 2 is not readable. erase returns the position after the removed cell,
        // so the iterator is advanced by hand only past a kept one.
        for (auto it = row.columns.begin(); it != row.columns.end();) {
            const bool shown =
                std::binary_search(readable.begin(), readable.end(), it->first) &&
                (!projection || std::find(projection->begin(), projection->end(), it->first) != projection->end());
            it = shown ? std::next(it) : row.columns.erase(it);
        }
        // Masking comes last so that the policies above judge the stored values, not their masked
        // form.
        if (masks) apply_column_masks_to_cells(rules.security, table, row.columns, *rules.principal);
        kept.push_back(std::move(row));
    }
    return kept;
}

// The ids are sorted here because the callers look columns up with binary_search, which gives
// wrong answers on an unsorted range.
Result<std::vector<uint16_t>> sorted_readable(const Database& database, std::string_view table,
                                              const std::optional<Principal>& principal) {
    auto readable = readable_column_ids(database, table, principal);
    if (!readable) return readable;
    std::sort(readable->begin(), readable->end());
    return readable;
}

void add_retriever_column(const HybridRetriever& retriever, std::vector<uint16_t>& out) {
    out.push_back(retriever.column);
}

// Every column the search touches: its hard conditions, retrievers, rerank
// column and projection, ascending, each once.
std::vector<uint16_t> search_columns(const HybridSpec& spec) {
    // A condition on column 4, a retriever and a rerank on 7 and a projection of {2, 4} collect 4,
    // 7, 7, 2, 4 and end as 2, 4, 7. The sort has to precede unique, which drops only neighbouring
    // duplicates.
    std::vector<uint16_t> columns = condition_column_ids(spec.must);
    for (const HybridNamedRetriever& named : spec.retrievers) add_retriever_column(named.retriever, columns);
    if (spec.rerank) columns.push_back(spec.rerank->column);
    if (spec.projection) columns.insert(columns.end(), spec.projection->begin(), spec.projection->end());
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

// AiQueryBudget is built on a scope, so a search without one from its caller gets a new scope of
// its own.
CancellationScope scope_or_fresh(const std::optional<CancellationScope>& scope) {
    return scope ? *scope : new_cancellation_scope(std::nullopt);
}

}  // namespace

Result<std::vector<HybridHit>> scored_read(const Database& database, std::string_view table,
                                           const HybridSpec& spec, const std::optional<Principal>& principal,
                                           const std::optional<CancellationScope>& scope) {
    const std::vector<uint16_t> columns = search_columns(spec);
    if (auto refreshed = refresh_when_implicit(database, principal); !refreshed) {
        return fail(std::move(refreshed.error()));
    }
    // The handle serves all attempts, while each attempt opens its own snapshot through it and so
    // can see a newer state of the table.
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    const CancellationScope* polled = scope ? &*scope : nullptr;
    std::vector<HybridHit> result;
    auto ran = run_scored_read_attempts(database, principal, false, [&](const SecurityRules& rules) -> Result<void> {
        // Hits are appended below, so without this the hits of a discarded attempt would be
        // returned together with those of the next.
        result.clear();
        if (auto live = check_cancellation(polled); !live) return live;
        // Turns away a principal without the grants before the table is locked and a snapshot
        // pinned. The columns include those of conditions, retrievers and reranking, since these
        // shape the answer even when they are not projected.
        if (auto granted = authorize_table_columns(database, table, ColumnAccessKind::Select, columns, rules.principal);
            !granted) {
            return granted;
        }
        auto cursor = open_handle_snapshot(database, *handle, scope, ReadTarget::current());
        if (!cursor) return fail(std::move(cursor.error()));
        if (rules.row_security_on(table) && !rules.principal) return fail(Error::auth_required());
        const std::optional<RowSecurityContext> row_security = row_security_of(rules, table);
        // The same grants are checked again once the snapshot is open, as the last gate before the
        // search starts.
        if (auto granted = authorize_table_columns(database, table, ColumnAccessKind::Select, columns, rules.principal);
            !granted) {
            return granted;
        }
        // The work limit is the largest 64-bit value, so in practice the budget serves to carry
        // the scope and the kMaxRetrievalRows bound into the search.
        const AiQueryBudget budget(scope_or_fresh(scope), kUnboundedWork, kMaxRetrievalRows);
        auto hits = hybrid_search(cursor->table(), spec, cursor->read_point(), nullptr,
                                  row_security ? &*row_security : nullptr, &budget, std::nullopt);
        if (!hits) return fail(std::move(hits.error()));
        auto readable = sorted_readable(database, table, rules.principal);
        if (!readable) return fail(std::move(readable.error()));
        // Row security without a principal has already failed above; this adds the case of a table
        // that has masks only.
        if (auto needed = require_principal(rules, table); !needed) return needed;
        // The policies judged whole rows when the candidates were retrieved;
        // what is left is to mask and to drop what the principal may not read.
        for (HybridHit& hit : *hits) {
            // Rebuilding the cells through the map also puts them in column order: cells 5, 2, 9
            // with readable {2, 5} come out as 2, 5. Should a column occur twice, its last value
            // wins.
            ColumnMap cells;
            for (auto& [column, value] : hit.cells) {
                if (std::binary_search(readable->begin(), readable->end(), column)) {
                    cells.insert_or_assign(column, std::move(value));
                }
            }
            if (rules.masked(table)) apply_column_masks_to_cells(rules.security, table, cells, *rules.principal);
            hit.cells.assign(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
            result.push_back(std::move(hit));
        }
        // A cancellation that arrives during the search ends the read with an error even though
        // the hits are complete, and the loop then neither compares versions nor tries again.
        return check_cancellation(polled);
    });
    if (!ran) return fail(std::move(ran.error()));
    return result;
}

Result<std::vector<Row>> scored_query_rows(const Database& database, std::string_view table,
                                           const RowQuery& query,
                                           const std::optional<std::vector<uint16_t>>& projection,
                                           const std::optional<Principal>& explicit_principal, bool refresh,
                                           const CancellationScope& scope) {
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    // This budget is made outside the loop and shared by all attempts, so units charged by a
    // discarded attempt stay charged. scored_read makes a new one for each attempt.
    const AiQueryBudget budget(scope, kUnboundedWork, kMaxRetrievalRows);
    const std::vector<uint16_t> condition_columns = sorted_unique_column_ids(query.conditions);
    if (auto refreshed = refresh_when_implicit(database, explicit_principal); !refreshed) {
        return fail(std::move(refreshed.error()));
    }
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<Row> result;
    auto ran = run_scored_read_attempts(database, explicit_principal, refresh, [&](const SecurityRules& rules) -> Result<void> {
        result.clear();
        auto cursor = open_handle_snapshot(database, *handle, scope, ReadTarget::current());
        if (!cursor) return fail(std::move(cursor.error()));
        if (auto needed = require_principal(rules, table); !needed) return needed;
        std::optional<std::shared_ptr<const RowIdBitmap>> visible;
        // The ids are computed on the same table state and read point that the query below uses,
        // so the set and the rows it filters describe one moment.
        if (rules.row_security_on(table)) {
            auto ids = rls_visible_row_ids(database.core(), table, cursor->table(), cursor->read_point(),
                                           rules.security, rules.version, rules.principal, &budget);
            if (!ids) return fail(std::move(ids.error()));
            visible = std::move(*ids);
        }
        // Computing the visible ids can examine the whole table on a cache miss, so cancellation
        // is looked at again before going on.
        if (auto live = check_cancellation(scope); !live) return live;
        auto readable = sorted_readable(database, table, rules.principal);
        if (!readable) return fail(std::move(readable.error()));
        // Condition columns need a grant even if they are never returned, because which rows match
        // already tells something about their values.
        if (auto granted = authorize_table_columns(database, table, ColumnAccessKind::Select, condition_columns,
                                                   rules.principal);
            !granted) {
            return granted;
        }
        if (projection) {
            if (auto granted =
                    authorize_table_columns(database, table, ColumnAccessKind::Select, *projection, rules.principal);
                !granted) {
                return granted;
            }
        }
        if (auto allowed = check_table_read_hook(cursor->table()); !allowed) return allowed;
        // The query's own limits are checked only after the grants and the read hook, so a
        // principal who may not read gets that refusal first.
        if (auto checked = check_row_query(query); !checked) return checked;
        AllowSet allow;
        // An empty bitmap and no bitmap mean opposite things. An empty one leaves the allow set
        // empty and the query is given a set that admits no row; without one the query gets a null
        // pointer and filters nothing.
        if (visible && *visible) {
            for (uint64_t id : (*visible)->to_vector()) allow.insert(id);
        }
        // The allow set goes into the query together with limit and offset. Dropping refused rows
        // from the finished page instead would return short pages and let hidden rows use up the
        // offset.
        auto rows = filtered_row_query(cursor->table(), *table_condition_resolver(), query.conditions,
                                       cursor->read_point(), visible ? &allow : nullptr, query.limit, query.offset,
                                       std::nullopt, unix_nanos_now(), &scope);
        if (!rows) return fail(std::move(rows.error()));
        // The policies judge each returned row once more here, now on its cells rather than by its
        // id, before the cells are cut and masked.
        auto secured = secure_whole_rows(rules, table, std::move(*rows), *readable, projection, &budget, &scope);
        if (!secured) return fail(std::move(secured.error()));
        result = std::move(*secured);
        return check_cancellation(scope);
    });
    if (!ran) return fail(std::move(ran.error()));
    return result;
}

Result<std::vector<RetrieverCandidate>> scored_ann_read(const Database& database, std::string_view table,
                                                        const std::optional<Principal>& explicit_principal,
                                                        bool refresh, const ScoredReadAuthorization& authorization,
                                                        ReadTarget read_point, const ScoredAnnRequest& request) {
    if (auto refreshed = refresh_when_implicit(database, explicit_principal); !refreshed) {
        return fail(std::move(refreshed.error()));
    }
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<RetrieverCandidate> result;
    auto ran = run_scored_read_attempts(database, explicit_principal, refresh, [&](const SecurityRules& rules) -> Result<void> {
        result.clear();
        // The first permission refused decides the error, so the order of the list is visible to
        // the caller.
        for (const Permission& required : authorization.required) {
            if (auto allowed = authorize_principal(database, rules.principal, required); !allowed) return allowed;
        }
        if (auto granted = authorize_table_columns(database, table, authorization.command, authorization.columns,
                                                   rules.principal);
            !granted) {
            return granted;
        }
        // A retry reads at the read point the caller named: a fixed epoch is pinned again, while a
        // current target moves on to the newest state.
        auto cursor = open_handle_snapshot(database, *handle, std::nullopt, read_point);
        if (!cursor) return fail(std::move(cursor.error()));
        if (rules.row_security_on(table) && !rules.principal) return fail(Error::auth_required());
        const std::optional<RowSecurityContext> row_security = row_security_of(rules, table);
        // Select on the embedding column is required on top of the caller's own authorization,
        // whose command may be another kind and whose list may not name this column.
        if (auto granted = authorize_table_columns(database, table, ColumnAccessKind::Select, {request.column},
                                                   rules.principal);
            !granted) {
            return granted;
        }
        const TableEngine& state = cursor->table();
        const index::AnnIndexMap& anns = index::ann_indexes(state.memory().indexes);
        // The identity is compared only when the column has an ANN index and that index recorded
        // one. In the other cases the read goes on, and check_retriever below judges whether the
        // column can be searched.
        if (auto ann = anns.find(request.column); ann != anns.end()) {
            const std::optional<EmbeddingProviderRef>& recorded = ann->second.semantic_identity();
            if (recorded && *recorded != request.provider) {
                return fail(map_embedding_error(embedding_error::SemanticIdentityMismatch{
                    request.column, request.provider.fingerprint(), recorded->fingerprint()}));
            }
        }
        // The checker is optional. When the table state carries one, it has to agree in addition
        // to the grants checked above.
        if (state.services().auth_checker) {
            if (auto allowed = state.services().auth_checker->check(std::string(table), TableAccessKind::Select); !allowed) {
                return allowed;
            }
        }
        if (auto allowed = check_table_read_hook(state); !allowed) return allowed;
        const HybridRetriever retriever{request.column, request.k, request.query};
        if (auto checked = check_retriever(state, retriever); !checked) return checked;
        // The policies are the one filter passed, and they act while candidates are gathered.
        // Filtering afterwards could leave fewer than k although further permitted rows exist.
        auto candidates = retriever_candidates(
            state, retriever, cursor->read_point(),
            CandidateFilters{nullptr, nullptr, row_security ? &*row_security : nullptr}, nullptr);
        if (!candidates) return fail(std::move(candidates.error()));
        result = std::move(*candidates);
        return {};
    });
    if (!ran) return fail(std::move(ran.error()));
    return result;
}

Result<std::vector<Row>> scored_read_rows(const Database& database, std::string_view table,
                                          const std::optional<Principal>& principal, uint8_t operation,
                                          const ScanReadRequest& request) {
    (void)operation;  // the provider's own code; every operation here reads
    if (auto refreshed = refresh_when_implicit(database, principal); !refreshed) {
        return fail(std::move(refreshed.error()));
    }
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<Row> result;
    auto ran = run_scored_read_attempts(database, principal, false, [&](const SecurityRules& rules) -> Result<void> {
        result.clear();
        auto cursor = open_handle_snapshot(database, *handle, std::nullopt, ReadTarget::current());
        if (!cursor) return fail(std::move(cursor.error()));
        if (auto needed = require_principal(rules, table); !needed) return needed;
        std::optional<std::shared_ptr<const RowIdBitmap>> visible;
        if (rules.row_security_on(table)) {
            // No budget is passed, so a cache miss here is computed without any charge or
            // cancellation.
            auto ids = rls_visible_row_ids(database.core(), table, cursor->table(), cursor->read_point(),
                                           rules.security, rules.version, rules.principal, nullptr);
            if (!ids) return fail(std::move(ids.error()));
            visible = std::move(*ids);
        }
        if (auto allowed = check_table_read_hook(cursor->table()); !allowed) return allowed;
        auto readable = sorted_readable(database, table, rules.principal);
        if (!readable) return fail(std::move(readable.error()));
        AllowSet allow;
        if (visible && *visible) {
            for (uint64_t id : (*visible)->to_vector()) allow.insert(id);
        }
        // Without conditions every visible row at once; with them, every
        // page at the one read point of this attempt until the query has no
        // candidates left: a large answer is never cut.
        std::vector<Row> rows;
        // One clock value serves all pages of the attempt, so a row cannot count as live on one
        // page and as expired on a later one.
        const int64_t now = unix_nanos_now();
        std::optional<uint64_t> after;
        while (true) {
            // This branch asks for everything with no limit and leaves the loop after one round.
            if (request.conditions.empty()) {
                auto all = filtered_row_query(cursor->table(), *table_condition_resolver(), request.conditions,
                                              cursor->read_point(), visible ? &allow : nullptr, std::nullopt, 0,
                                              std::nullopt, now, nullptr);
                if (!all) return fail(std::move(all.error()));
                rows = std::move(*all);
                break;
            }
            // Each page holds at most kMaxQueryLimit rows and starts after the position the
            // previous one reported; the first has no start. The cursor stays open across the
            // pages, so writes made meanwhile do not shift them.
            auto page = filtered_row_query_page(cursor->table(), *table_condition_resolver(), request.conditions,
                                                cursor->read_point(), visible ? &allow : nullptr, kMaxQueryLimit,
                                                after, now, nullptr);
            if (!page) return fail(std::move(page.error()));
            rows.insert(rows.end(), std::make_move_iterator(page->rows.begin()),
                        std::make_move_iterator(page->rows.end()));
            // Only a missing resume position ends the loop. The number of rows on a page is not
            // looked at, so a short page does not cut the answer.
            if (!page->resume_after) break;
            after = page->resume_after;
        }
        // All pages are gathered before any row is secured, so memory grows with the whole answer.
        // With no projection each row keeps every readable cell.
        auto secured = secure_whole_rows(rules, table, std::move(rows), *readable, request.projection, nullptr, nullptr);
        if (!secured) return fail(std::move(secured.error()));
        result = std::move(*secured);
        return {};
    });
    if (!ran) return fail(std::move(ran.error()));
    return result;
}

}  // namespace rerazuder::core
