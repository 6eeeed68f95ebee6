#pragma once

// CREATE [OR REPLACE] PROCEDURE name AS JSON '<procedure>', DROP PROCEDURE
// and DESCRIBE PROCEDURE, cut from the text itself (no parser). The
// definitions and DROP are controlled catalog writes; DESCRIBE answers one
// `procedure_json` row holding the stored procedure's compact JSON.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/include/database/database.h"
#include "core/include/routines/stored_procedure.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

struct ProcedureDefinition {
    std::string name;
    std::string document;
};

// `prefix` is the matched keyword's length. Schema "expected AS JSON
// '<procedure>'", "missing identifier", "expected single-quoted JSON".
QueryResult<ProcedureDefinition> parse_procedure_definition(std::string_view text, std::string_view lowered,
                                                            std::size_t prefix);

// The document read as a stored procedure (Schema with the reader's
// message), stored under `name` at version 1 with its checksum (Core with
// the engine's refusal).
QueryResult<core::StoredProcedure> build_stored_procedure(const std::string& name, std::string_view document);

QueryResult<void> execute_create_procedure(SqlSession& session, const core::Database& database,
                                           std::string_view text, std::string_view lowered, bool replace,
                                           const RegisteredQuery& query);

// The name after the keyword: as written when a procedure is so named, else
// lowercased.
QueryResult<void> execute_drop_procedure(SqlSession& session, const core::Database& database,
                                         std::string_view text, std::string_view lowered,
                                         const RegisteredQuery& query);
QueryResult<RecordBatches> execute_describe_procedure(const core::Database& database, std::string_view text,
                                                      std::string_view lowered, std::size_t prefix);

}  // namespace rerazuder::query::commands
