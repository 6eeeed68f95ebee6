#pragma once

// The engine columns of a query's result, for CREATE TABLE AS SELECT and
// CREATE MATERIALIZED VIEW: one column per result field, in order, named
// as the field, typed from the field's Arrow type the way the cell
// extraction (arrow_cells.h) stores its values, so every row the query can
// give fits its column. The first column is the NOT NULL primary key.

#include "core/include/schema.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// The column type of one Arrow result type: integers narrower than 32 bits
// and every unsigned width as Int64 (the extraction widens them), Int32 and
// Int64 as themselves, floats, timestamps, dates, strings and binaries as
// their engine kinds. Schema "CREATE TABLE AS SELECT does not support Arrow
// type {}" for any other type.
QueryResult<core::TypeId> ctas_column_type(const arrow::ArrowType& type);

// Schema "CREATE TABLE AS SELECT requires at least one result column" for a
// result without fields. A first field of the Null type can only hold NULL
// keys: "CREATE TABLE AS SELECT inferred a NULL primary key".
QueryResult<core::Schema> infer_ctas_schema(const arrow::Schema& result);

}  // namespace rerazuder::query::ddl
