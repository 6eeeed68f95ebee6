#pragma once

// How values cross SQLite, both ways. Into SQLite (a vtab cell): Boolean as
// INTEGER 0/1; integers, Date32 and Timestamp as INTEGER; floats as REAL
// (SQLite stores NaN as NULL); Utf8 as TEXT; Binary and FixedSizeBinary as
// BLOB; Decimal128 as a 16-byte big-endian BLOB with the sign bit flipped,
// so byte order is numeric order; an embedding as its little-endian Float32
// bytes. Out of SQLite (a result cell): the declared type decides, and a
// value of another storage class fails the statement.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/include/codec.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/builders.h"
#include "query/src/records/query_error.h"

struct sqlite3_context;
struct sqlite3_value;

namespace rerazuder::query {

// Sets `context`'s result to row `row` of `column`. Texts and blobs are
// copied: SQLite keeps a static value past the row (min and max keep their
// best one), and our batch may be gone by then. False, with nothing set,
// for a value SQL cannot hold; `sqlite_result_refusal` gives its error. A
// flag, not a result: this runs once per cell a statement reads.
[[nodiscard]] bool set_sqlite_result(sqlite3_context* context, const arrow::Array& column, std::size_t row);
QueryError sqlite_result_refusal(const arrow::Array& column, std::size_t row);
// Whether set_sqlite_result takes every cell of this type.
bool crosses_surely(arrow::TypeCode code);

// Appends `value` to `builder` as the builder's type; the error names the
// column: "result column {name} expects {type}, got {INTEGER|REAL|TEXT|BLOB}"
// or "result column {name} value {v} is out of range for {type}".
QueryResult<void> append_sqlite_value(arrow::ColumnBuilder& builder, sqlite3_value* value, const std::string& name);
// The common cells (NULL; INTEGER into Int64; REAL or INTEGER into Float64;
// TEXT into Utf8) appended as append_sqlite_value appends them, without a
// result per cell; false appends nothing and leaves the cell to it.
[[nodiscard]] bool append_common_sqlite_value(arrow::ColumnBuilder& builder, sqlite3_value* value);

}  // namespace rerazuder::query
