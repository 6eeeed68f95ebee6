#pragma once

// The Database's SQL statement methods: sql_rows (rows as dicts), sql_arrow
// (one Arrow IPC file) and start_sql (a SqlQueryHandle for a statement that
// runs on in the background), and create_view and drop_view, whose
// statements the kit runs alike. Each statement runs on a worker thread of
// its own, which the caller waits for with the interpreter lock released.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit-python/src/method_declaration.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_worker.h"
#include "query/include/arrow.h"

namespace rerazuder::kitpy {

class ResultKeys;


inline constexpr std::uint64_t kDefaultSqlOutputRows = 1'000'000;
inline constexpr std::uint64_t kDefaultSqlOutputBytes = 67'108'864;

KITPY_METHOD(database, sql_rows, Shared,
             ("sql", "timeout_ms=None", "query_id=None", "max_output_rows=None", "max_output_bytes=None"),
             R"(Run a SQL read/DDL/DML statement and return the result rows as a list
of dicts (column name → value). Empty for DDL/DML. Writes through SQL
bypass kit-level constraints — use the transactional API for those.)");
KITPY_METHOD(database, sql_arrow, Shared,
             ("sql", "timeout_ms=None", "query_id=None", "max_output_rows=None", "max_output_bytes=None"),
             R"(Run a SQL statement and return the result as raw Arrow IPC *file* bytes
(decode with `pyarrow.ipc.open_file`). Empty for DDL/DML.)");
KITPY_METHOD(database, start_sql, Shared,
             ("sql", "timeout_ms=None", "query_id=None", "max_output_rows=None", "max_output_bytes=None"),
             "");
// The view document is read before the closed test.
KITPY_METHOD(database, create_view, Shared, ("view_json"),
             "Create a SQL view from a JSON spec `{\"name\": ..., \"sql\": \"SELECT ...\"}`.");
// A name that names no view is not an error.
KITPY_METHOD(database, drop_view, Shared, ("name"), "Drop a SQL view by name (idempotent).");

// ValidationError "timeout_ms must be positive" for a zero timeout (checked
// first); a query id that does not read is the registry's refusal as a
// ValidationError.
// Written into `options`.
tl::expected<void, PyErr> parse_sql_options(const std::optional<std::uint64_t>& timeout_ms,
                                            const std::optional<std::string_view>& query_id,
                                            kit::SqlStatementOptions& options);

// Waits for the worker and builds the list of row dicts under the limits.
// Called with the interpreter lock held; lets it go while waiting and
// measuring the rows, and once every 256 rows while making them. Whatever happens,
// the statement's registry entry is finished when this returns.
// A result's cell as the object json_to_py makes of kit::sql_cell_json's
// value, made straight from the cell. `scratch` holds a text made for it.
Outcome sql_cell_to_py(const query::arrow::Array& column, std::size_t row, std::string& scratch);

// Joins the worker's statement (consumed: its thread and session are taken)
// and makes its rows. `kept` (when given) holds the keys of an earlier
// result (or none yet), reused where the names are the same, and gets this
// one's.
Outcome sql_rows_to_py(kit::SqlWorker& worker, std::uint64_t max_rows, std::uint64_t max_bytes,
                       std::shared_ptr<ResultKeys>* kept = nullptr);

}  // namespace rerazuder::kitpy
