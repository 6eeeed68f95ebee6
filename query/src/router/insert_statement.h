#pragma once

// INSERT ... VALUES into an engine table, in our code on the syntax tree.
// Every row becomes one Put, or under a conflict clause nothing (DO
// NOTHING on a live key) or a Delete of the live row followed by a Put of
// the merged row; the statement's operations go to finish_sql_write whole,
// so a failing row leaves nothing behind. OR REPLACE, OR IGNORE, REPLACE
// INTO and INSERT IGNORE run as plain INSERT: a Put of a key already live
// is the engine's to decide.
//
// The live row of a conflict is looked up in the committed rows and, inside
// an SQL transaction, through the transaction's staged operations, newest
// operation winning (staged_reads.h), so a transaction sees its own rows.
// Rows staged by the same statement are not seen.

#include <cstdint>
#include <optional>
#include <string>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "core/include/sql_reads.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

// The VALUES rows of the statement; "INSERT currently supports VALUES rows,
// not INSERT ... SELECT" for any other source.
QueryResult<std::vector<const std::vector<sql::Expr>*>> insert_values_rows(const sql::Insert& statement);

QueryResult<void> execute_insert(SqlSession& session, const WriteTarget& target, const sql::Insert& statement,
                                 const RegisteredQuery& query);

// The columns an INSERT fills: every column of the schema in order without a
// list, else the named ones in the order written ("unknown column {name}").
QueryResult<std::vector<const core::ColumnDef*>> resolve_insert_columns(const core::Schema& schema,
                                                                        const std::vector<sql::Ident>& columns);

// A live row holding a key: its id and every stored cell.
struct ExistingRow {
    std::uint64_t row_id = 0;
    core::RowCells cells;
};

// The committed live row holding the primary-key value of `cells`; none
// without a key column, without a cell for it, or for a Null key.
QueryResult<std::optional<ExistingRow>> find_conflicting_row(const core::Database& database, const std::string& table,
                                                             const core::Schema& schema, const core::RowCells& cells);

}  // namespace rerazuder::query
