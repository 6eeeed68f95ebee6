#pragma once

// The table functions a FROM clause may call: json_each, json_tree,
// jsonb_each, jsonb_tree and series. A call is checked and evaluated while
// the statement is planned, from its arguments as the binder typed them
// (every argument must be a literal of the statement), so each fault is a
// planning error; the result is one batch of the function's fixed schema.
//
// series(stop), series(start, stop), series(start, stop, step): integer
// literals, checked left to right before their count; the end is inclusive in
// the step's direction, the value that reaches the Int64 limit in that
// direction ends the series unemitted, and a 1,000,001st value fails the call.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "query/src/arrow/record_batch.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

enum class TableFunction : std::uint8_t { JsonEach, JsonTree, JsonbEach, JsonbTree, Series };

// The table function of a name (ASCII case ignored), or nullopt.
std::optional<TableFunction> table_function_named(std::string_view name);
// Its SQL name, lower case: the name its messages carry.
std::string_view table_function_name(TableFunction function);
// What SQLite reads it as: the eponymous module "rz$<name>".
std::string_view table_function_module(TableFunction function);
arrow::SchemaRef table_function_schema(TableFunction function);
// The serial its scans are named by: one per function, above every serial
// the session catalog hands out.
std::uint64_t table_function_serial(TableFunction function);
inline constexpr std::size_t kTableFunctionCount = 5;

// One argument as the statement wrote it: its type and, for a literal, its
// value (a literal of the statement carries `type.literal`).
struct TableArgument {
    ArgumentType type;
    SqlValue value;
};

inline constexpr std::size_t kSeriesCap = 1'000'000;

// The arguments' faults, without evaluating: what the binder refuses.
QueryResult<void> check_table_call(TableFunction function, std::span<const TableArgument> args);
// The rows of one call (its checks included).
QueryResult<arrow::RecordBatch> evaluate_table_call(TableFunction function, std::span<const TableArgument> args);

// The series' values, for the row count estimate without building them.
struct SeriesBounds {
    std::int64_t start = 0;
    std::int64_t stop = 0;
    std::int64_t step = 1;
};
QueryResult<SeriesBounds> series_bounds(std::span<const TableArgument> args);
QueryResult<std::vector<std::int64_t>> series_values(const SeriesBounds& bounds);

// One module argument of a `series` virtual table, as written: an optional
// '+' or '-' and ASCII digits only, within Int64. Else a schema error
// "series module argument {text} must be an integer: {reason}".
QueryResult<std::int64_t> series_argument_value(std::string_view text);

}  // namespace rerazuder::query::functions
