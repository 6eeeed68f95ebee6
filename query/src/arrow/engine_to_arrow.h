#pragma once

// Engine data as Arrow data: the Arrow type of each engine column type, the
// schema of a table's columns, a record batch from engine rows and an array
// from one decoded native column (copying, or consuming its buffers).
// Stateless; a cell of another kind than its column becomes a null entry,
// never a converted value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/include/values.h"
#include "core/include/schema.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/buffer.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {
class QueryControl;
}

namespace rerazuder::query::arrow {

// Bool → Boolean; Int8..UInt64, Float32, Float64 → the same; TimestampNanos
// → Int64; Date32 → Int32; Date64 → Date64; Time64 → Time64(ns); Interval →
// Interval(MonthDayNano); Uuid → FixedSizeBinary(16); Json, Array, Bytes,
// Enum → Utf8; Embedding{dim} → FixedSizeList<Float32>[dim]; Decimal128 →
// Decimal128 with the column's precision and scale.
ArrowType arrow_type_for_column(const core::TypeId& type);

// One field per column, in order: the column's name, arrow_type_for_column,
// always nullable.
SchemaRef arrow_schema_for_columns(std::span<const core::ColumnDef> columns);

// True for the column types values_to_array converts; the others (Int8,
// Int16, UInt*, Date64, Time64, Interval) have a schema type but fail when
// projected.
bool column_type_projectable(const core::TypeId& type);

// The Arrow error "unsupported column type {debug} for SQL projection".
QueryError unsupported_projection_error(const core::TypeId& type);

// One entry per value, of arrow_type_for_column(type). Fails with
// unsupported_projection_error for an unprojectable type, and with the
// decimal parameter refusal for a Decimal128 column outside 1..38 / scale.
QueryResult<ArrayRef> values_to_array(const core::TypeId& type, std::span<const core::Value> values);

// One column per listed column, one row per row, in order; a column id
// missing from a row is Null. The first failing column ends it. An empty
// column list fails (a batch needs a column to give its row count).
QueryResult<RecordBatch> rows_to_record_batch(std::span<const core::Row> rows,
                                              std::span<const core::ColumnDef> columns);

// A decoded column as an array of arrow_type_for_column(type). Accepted
// pairs: native Int64 with Int64 or TimestampNanos, Float64 with Float64,
// Bool with Bool, Bytes with Bytes or Enum (lossy UTF-8); any other fails
// "native_to_array: unsupported (ty={debug})". Row-by-row loops run the
// query's checkpoint before rows 0, 256, 512, ... when `query` is given; an
// all-valid Int64 or Float64 column is copied whole without one.
QueryResult<ArrayRef> native_to_array(const core::TypeId& type, const core::NativeColumn& column,
                                      QueryControl* query);
// The same, taking the column's buffers: Int64 and Float64 data become the
// values buffer without a copy. One checkpoint first when `query` is given.
QueryResult<ArrayRef> native_into_array(const core::TypeId& type, core::NativeColumn column, QueryControl* query);

// None when `rows` is 0 or all of its bits are set (a byte missing from the
// bitmap counts as clear); else the bitmap as a validity buffer.
std::optional<Buffer> null_buffer_from_validity(std::vector<std::uint8_t> validity, std::size_t rows);

}  // namespace rerazuder::query::arrow
