#pragma once

// A DELETE of a row an SQL transaction only staged (inserted or updated
// earlier in the transaction), or an UPDATE of one that changes its key or
// has no one-column key, edits the staging itself: its Put is replaced by
// the new row or dropped, older Puts of the same key dropped too, so the row
// stays one row. (An UPDATE that keeps the key appends a newer Put.) The
// transaction's staging is rebuilt so, savepoint marks carried over, before
// the statement's own operations are appended; on failure the old staging
// comes back whole. A Put staged before a live savepoint is never edited
// (a ROLLBACK TO it could not bring the row back): such a statement is
// refused and changes nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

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
