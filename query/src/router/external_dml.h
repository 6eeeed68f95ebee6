#pragma once

// INSERT, UPDATE and DELETE on an external table. Each checks the module's
// capabilities, computes the table's new rows from its current ones (the
// state staged in the open SQL transaction, else the connector state file),
// has the module turn them into the table's complete new state, and ends
// the statement with one ExternalState operation carrying it: staged inside
// an SQL transaction (later statements of it read it), committed at once
// otherwise. Nothing is staged or committed before that last step.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/modules/entry_points.h"
#include "query/src/modules/external_entry.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::external {

// The external table the statement names, or none (an engine table, a
// view, nothing).
QueryResult<std::optional<ExternalTableEntry>> external_write_target(SqlSession& session, const std::string& name);

// Schema "{op} is not supported for external table {table} using module
// {module} ({reason})": INSERT needs writable or insert_only, UPDATE and
// DELETE writable, neither with read_only.
QueryResult<void> check_external_write_capability(std::string_view operation, const ExternalTableEntry& entry);

// TRUNCATE refuses every external table, with the reason its capabilities
// give ("not wired to the SQL DML path yet" for a writable module).
QueryError external_truncate_refusal(const ExternalTableEntry& entry);

// The session's modules and database for the statement's query.
QueryResult<ModuleCall> statement_module_call(SqlSession& session, const RegisteredQuery& query);

// The state of the last ExternalState operation staged for `table` in the
// open SQL transaction; none outside one or without such an operation.
QueryResult<std::optional<std::string>> latest_staged_external_state(SqlSession& session, const std::string& table,
                                                                     QueryControl& query);

// The rows this statement sees, held to the row budgets.
QueryResult<std::vector<ExternalRow>> load_external_table_rows(SqlSession& session, const ModuleCall& call,
                                                               const ExternalTableEntry& entry);

// The base state, the module's insert, the statement's one operation.
QueryResult<void> write_external_table_state(SqlSession& session, const WriteTarget& target, const ModuleCall& call,
                                             const ExternalTableEntry& entry, ExternalTableChange change,
                                             const RegisteredQuery& query);

QueryResult<void> execute_external_insert(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Insert& statement,
                                          const RegisteredQuery& query);
QueryResult<void> execute_external_update(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Update& statement,
                                          const RegisteredQuery& query);
QueryResult<void> execute_external_delete(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Delete& statement,
                                          const RegisteredQuery& query);

}  // namespace rerazuder::query::external
