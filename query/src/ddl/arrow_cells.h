#pragma once

// One cell of an Arrow array as an engine value: how CREATE TABLE AS SELECT
// and a materialized view's rerun turn the query's rows into building-table
// rows. Integers of every width become 64-bit integers (an unsigned value
// above the signed maximum is refused, never stored negative), timestamps
// nanoseconds, strings and binaries byte strings.

#include <cstddef>
#include <cstdint>

#include "core/include/values.h"
#include "query/src/arrow/array.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// value × factor in nanoseconds; Arrow "timestamp overflows nanosecond
// storage" when it does not fit 64 bits.
QueryResult<std::int64_t> timestamp_to_nanos(std::int64_t value, std::int64_t factor);

// Arrow "Arrow row index {} exceeds array length {}" past the end; Null for
// a null cell of any type; Schema "value {} does not fit a signed 64-bit
// column" for a UInt64 above 9223372036854775807; Schema "CTAS does not
// support value extraction from Arrow type {}" for a type without a
// conversion.
QueryResult<core::Value> extract_ctas_value(const arrow::Array& array, std::size_t row);

}  // namespace rerazuder::query::ddl
