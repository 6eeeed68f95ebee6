#pragma once

// The rows an UPDATE or DELETE reads: the committed visible rows of its
// table at one read point, seen through the open SQL transaction's staged
// operations, newest operation winning (staged_reads.h): a staged Delete or
// Truncate hides a committed row, a staged Put stands for the row it keys
// (or adds one). Each row is visited once with where it comes from.
//
// A primary-key condition among the WHERE's conjuncts (key = v, key IN
// (...), key BETWEEN, key >, >=, <, <= for an integer key) picks the
// committed candidates through the key index instead of a scan of every
// row; the whole WHERE is still evaluated on each candidate, so the rows
// chosen are the same.
//
// A change of a row the transaction only staged edits the staging itself:
// its Put is replaced or dropped (older Puts of the same key dropped too),
// and the transaction's staging is rebuilt before the statement's own
// operations are appended; on failure the old staging comes back whole.
// A savepoint taken before that Put does not bring a dropped row back.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/include/database.h"
#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/router/update_assignments.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

struct TargetRowOrigin {
    // The committed row a change must delete; none when there is none or the
    // staging already deletes it.
    std::optional<std::uint64_t> committed_row_id;
    // The staged Put that holds the row, for a row the staging wrote.
    std::optional<StagedOpPosition> staged_put;
};

using TargetRowVisitor = std::function<QueryResult<void>(const TargetRowOrigin& origin, const CellMap& cells)>;

// Visits the table's rows: committed ones ascending by row id, then the ones
// only staged, in staging order. The cells are good for the call.
QueryResult<void> visit_target_rows(SqlSession& session, const core::Database& database, const std::string& table,
                                    const core::Schema& schema, const sql::Expr* where, const RegisteredQuery& query,
                                    const TargetRowVisitor& visit);

// What a statement does to Puts already staged: by ordinal, the new cells
// or none (dropped).
struct StagedPutEdits {
    std::map<std::uint64_t, std::optional<core::RowCells>> by_ordinal;
    bool empty() const { return by_ordinal.empty(); }
};

// finish_sql_write with the staged Puts edited first (see above).
QueryResult<void> finish_dml_write(SqlSession& session, const WriteTarget& target, const std::string& table,
                                   const core::Schema& schema, const StatementOps& ops, const StagedPutEdits& edits,
                                   std::uint64_t affected_rows, const RegisteredQuery& query);

}  // namespace rerazuder::query
