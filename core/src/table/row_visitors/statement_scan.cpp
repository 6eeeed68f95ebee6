#include "core/src/table/row_visitors/statement_scan.h"

#include <string>
#include <utility>

#include "core/src/saturating.h"
#include "core/src/table/row_visitors/statement_bytes.h"

namespace rerazuder::core {

namespace {
QueryResult<Schema> scan_table_for_statement(VisibleRowVisitorContext& context, StatementTables& tables,
                                             std::string_view table_name, const CancellationScope* scope,
                                             const StatementRowStep& step);
// The resources an ordered form meters; string literals, as the error keeps them.
struct OrderedMeters {
    const char* rows;
    const char* bytes;
};

constexpr OrderedMeters kOrderedDelete{"ordered DELETE matched rows", "ordered DELETE matched row bytes"};
constexpr OrderedMeters kOrderedUpdate{"ordered UPDATE matched rows", "ordered UPDATE matched row bytes"};

bool limit_reached(const StagedMatches& state) { return state.limit && state.matched >= *state.limit; }

QueryResult<Schema> collect_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                    std::string_view table_name, const CancellationScope* scope,
                                    CollectedMatches& state, const OrderedMeters& meters) {
    return scan_table_for_statement(
        context, tables, table_name, scope, [&](const Schema& schema, const Row& row) -> QueryResult<void> {
            auto matches = eval_row_predicate(state.predicate, schema, row.columns);
            if (!matches) return fail(std::move(matches.error()));
            if (!*matches) return {};
            if (state.rows.size() >= kOrderedMatchRowLimit) {
                return fail(QueryError::core(
                    Error::resource_limit_exceeded(meters.rows, state.rows.size() + 1, kOrderedMatchRowLimit)));
            }
            const uint64_t bytes = saturating_add_u64(state.bytes, row_set_byte_estimate(row));
            if (bytes > kOrderedMatchByteLimit) {
                return fail(
                    QueryError::core(Error::resource_limit_exceeded(meters.bytes, bytes, kOrderedMatchByteLimit)));
            }
            state.bytes = bytes;
            state.rows.push_back(row);
            return {};
        });
}

// Looks the table up and locks it, copies its schema, takes its read point,
// scans it with `step` under the visitor protocol and releases the lock;
// returns the schema copy, or the statement's error by the protocol's
// outcome rule. A failed lookup returns its error as Core before any lock.
QueryResult<Schema> scan_table_for_statement(VisibleRowVisitorContext& context, StatementTables& tables,
                                             std::string_view table_name, const CancellationScope* scope,
                                             const StatementRowStep& step) {
    auto locked = tables.lock_table(table_name);
    if (!locked) return fail(QueryError::core(std::move(locked.error())));
    Schema schema = (*locked)->table().schema().clone();
    const SnapshotStamp at = (*locked)->snapshot_stamp();
    auto scanned = visit_visible_rows((*locked)->table(), at, scope, context,
                                      [&](const Row& row) { return step(schema, row); });
    locked->reset();  // the outcome needs no lock
    if (auto outcome = visitor_outcome(context, scanned); !outcome) return fail(std::move(outcome.error()));
    return schema;
}

}  // namespace

QueryResult<Schema> stage_delete_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                         std::string_view table_name, const CancellationScope* scope,
                                         StagedMatches& state) {
    return scan_table_for_statement(
        context, tables, table_name, scope, [&](const Schema& schema, const Row& row) -> QueryResult<void> {
            // Past the LIMIT the scan still visits every row; only the
            // protocol's check and count run for it.
            if (limit_reached(state)) return {};
            auto matches = eval_row_predicate(state.predicate, schema, row.columns);
            if (!matches) return fail(std::move(matches.error()));
            if (!*matches) return {};
            if (auto staged = state.transaction.stage(PendingSqlDelete{std::string(table_name), row.row_id.value});
                !staged) {
                return staged;
            }
            state.matched = saturating_add_u64(state.matched, 1);
            return {};
        });
}

QueryResult<Schema> stage_update_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                         std::string_view table_name, const CancellationScope* scope,
                                         StagedMatches& state) {
    return scan_table_for_statement(
        context, tables, table_name, scope, [&](const Schema& schema, const Row& row) -> QueryResult<void> {
            if (limit_reached(state)) return {};
            auto matches = eval_row_predicate(state.predicate, schema, row.columns);
            if (!matches) return fail(std::move(matches.error()));
            if (!*matches) return {};
            ColumnMap updated = row.columns;
            for (const UpdateAssignment* assignment : state.assignments) {
                if (auto applied = assignment->apply(schema, updated); !applied) return applied;
            }
            if (auto staged = state.transaction.stage(PendingSqlDelete{std::string(table_name), row.row_id.value});
                !staged) {
                return staged;
            }
            RowCells cells(std::make_move_iterator(updated.begin()), std::make_move_iterator(updated.end()));
            if (auto staged = state.transaction.stage(PendingSqlPut{std::string(table_name), std::move(cells)});
                !staged) {
                return staged;
            }
            state.matched = saturating_add_u64(state.matched, 1);
            return {};
        });
}

QueryResult<Schema> collect_delete_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                           std::string_view table_name, const CancellationScope* scope,
                                           CollectedMatches& state) {
    return collect_matches(context, tables, table_name, scope, state, kOrderedDelete);
}

QueryResult<Schema> collect_update_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                           std::string_view table_name, const CancellationScope* scope,
                                           CollectedMatches& state) {
    return collect_matches(context, tables, table_name, scope, state, kOrderedUpdate);
}

}  // namespace rerazuder::core
