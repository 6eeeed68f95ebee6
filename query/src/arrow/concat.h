#pragma once

// Concatenation of arrays and record batches into new buffers of their own:
// the entries of each input in order, slices read from their offsets.

#include <span>

#include "query/src/arrow/array.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::arrow {

// Arrays of one type, at least one. Arrow errors: types that differ, or
// variable-length data past the format's 32-bit offsets.
[[nodiscard]] QueryResult<ArrayRef> concat_arrays(std::span<const ArrayRef> arrays);

// Batches of `schema`, column by column (none: no rows). Arrow errors: a
// batch of another schema, and concat_arrays's.
[[nodiscard]] QueryResult<RecordBatch> concat_batches(const SchemaRef& schema, std::span<const RecordBatch> batches);

}  // namespace rerazuder::query::arrow
