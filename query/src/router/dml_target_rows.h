#pragma once

// The rows an UPDATE or DELETE reads: the committed visible rows of its
// table at one read point, seen through the open SQL transaction's staged
// operations, newest operation winning (staged_reads.h): a staged Delete or
// Truncate hides a committed row, a staged Put stands for the row it keys
// (or adds one). Each row is visited once with where it comes from.
//
// A primary-key condition among the WHERE's conjuncts (key_candidates.h)
// picks the committed candidates through the key index instead of a scan of
// every row; the whole WHERE is still evaluated on each candidate, so the
// rows chosen are the same.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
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

}  // namespace rerazuder::query
