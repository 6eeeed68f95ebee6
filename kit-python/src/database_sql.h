#pragma once

// The Database's SQL statement methods: sql_rows (rows as dicts), sql_arrow
// (one Arrow IPC file) and start_sql (a SqlQueryHandle for a statement that
// runs on in the background), and create_view and drop_view, whose
// statements the kit runs alike. Each statement runs on a worker thread of
// its own, which the caller waits for with the interpreter lock released.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_worker.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* sql_call[] = {"sql", "timeout_ms", "query_id", "max_output_rows", "max_output_bytes"};
inline constexpr const char* create_view[] = {"view_json"};
inline constexpr const char* drop_view[] = {"name"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseSqlRows{"Database", "sql_rows", parameters::sql_call, 1};
inline constexpr FunctionDescription kDatabaseSqlArrow{"Database", "sql_arrow", parameters::sql_call, 1};
inline constexpr FunctionDescription kDatabaseStartSql{"Database", "start_sql", parameters::sql_call, 1};
inline constexpr FunctionDescription kDatabaseCreateView{"Database", "create_view", parameters::create_view, 1};
inline constexpr FunctionDescription kDatabaseDropView{"Database", "drop_view", parameters::drop_view, 1};

inline constexpr std::uint64_t kDefaultSqlOutputRows = 1'000'000;
inline constexpr std::uint64_t kDefaultSqlOutputBytes = 67'108'864;

Outcome database_sql_rows(DatabaseObject& self, const Arguments& args);
Outcome database_sql_arrow(DatabaseObject& self, const Arguments& args);
Outcome database_start_sql(DatabaseObject& self, const Arguments& args);
// The view document is read before the closed test.
Outcome database_create_view(DatabaseObject& self, const Arguments& args);
// A name that names no view is not an error.
Outcome database_drop_view(DatabaseObject& self, const Arguments& args);

// ValidationError "timeout_ms must be positive" for a zero timeout (checked
// first); a query id that does not read is the registry's refusal as a
// ValidationError.
tl::expected<kit::SqlStatementOptions, PyErr> parse_sql_options(std::optional<std::uint64_t> timeout_ms,
                                                                 std::optional<std::string_view> query_id);

// Waits for the worker and builds the list of row dicts under the limits.
// Called with the interpreter lock held; lets it go while waiting and
// collecting, and once every 256 rows while converting. Whatever happens,
// the statement's registry entry is finished when this returns.
Outcome sql_rows_to_py(kit::SqlWorker worker, std::uint64_t max_rows, std::uint64_t max_bytes);

}  // namespace rerazuder::kitpy
