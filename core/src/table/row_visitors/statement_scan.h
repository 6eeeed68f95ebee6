#pragma once

// The read of an UPDATE's or DELETE's target table: one pass of the
// visible-row scan under the table's lock and one read point, with a
// visitor that stages the changes into the session's SQL transaction or
// collects the matching rows for an ORDER BY. No form writes the table it
// reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/table/row_visitors/query_error.h"
#include "core/src/table/row_visitors/staged_sql_transaction.h"
#include "core/src/table/row_visitors/statement_callbacks.h"
#include "core/src/table/row_visitors/statement_tables.h"
#include "core/src/table/row_visitors/visible_row_visitor.h"

namespace rerazuder::core {

inline constexpr uint64_t kOrderedMatchRowLimit = 100000;
inline constexpr uint64_t kOrderedMatchByteLimit = 268435456;

// The staged forms' state, owned by the router.
struct StagedMatches {
    StagedSqlTransaction& transaction;
    std::optional<uint64_t> limit;            // none: no LIMIT
    const RowPredicate* predicate = nullptr;  // none: every row matches
    // The UPDATE's SET list, in statement order.
    std::vector<const UpdateAssignment*> assignments;
    uint64_t matched = 0;  // rows staged, saturating
};

// The ordered forms' state: the matching rows in ascending row id, for the
// router to sort, limit and stage after the scan.
struct CollectedMatches {
    const RowPredicate* predicate = nullptr;
    std::vector<Row> rows;
    uint64_t bytes = 0;  // row set estimates of `rows`, saturating
};

// A statement visitor's work on one row, given the table's schema copy.
using StatementRowStep = std::function<QueryResult<void>(const Schema& schema, const Row& row)>;

// DELETE without ORDER BY: a Delete per matching row, up to the LIMIT.
QueryResult<Schema> stage_delete_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                         std::string_view table_name, const CancellationScope* scope,
                                         StagedMatches& state);

// UPDATE without ORDER BY: per matching row up to the LIMIT, a Delete then a
// Put of the row's cells after the SET list.
QueryResult<Schema> stage_update_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                         std::string_view table_name, const CancellationScope* scope,
                                         StagedMatches& state);

// DELETE and UPDATE with ORDER BY: the matching rows, at most
// kOrderedMatchRowLimit rows and kOrderedMatchByteLimit estimated bytes.
QueryResult<Schema> collect_delete_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                           std::string_view table_name, const CancellationScope* scope,
                                           CollectedMatches& state);
QueryResult<Schema> collect_update_matches(VisibleRowVisitorContext& context, StatementTables& tables,
                                           std::string_view table_name, const CancellationScope* scope,
                                           CollectedMatches& state);

}  // namespace rerazuder::core
