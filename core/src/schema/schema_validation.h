#pragma once

// The checks a schema passes before it is accepted. Each returns the error of
// the first rule that fails (Schema, except for a check pattern that does not
// compile) and changes nothing.

#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// Column ids, names and flags: reserved or repeated identities, unknown flag
// bits, the single primary key and the single AUTO_INCREMENT column.
Result<void> validate_schema_columns(const Schema& schema);

// Defaults: NOW() and UUID() only on the types that can hold them, a Static
// value that fits its column and can be stored and read back.
Result<void> validate_column_defaults(const Schema& schema);

// Embedding columns (dimension, embedding source) and each index against the
// column it covers.
Result<void> validate_index_columns(const Schema& schema);

// One index definition against its kind and the limits of its options.
Result<void> validate_index_options(const IndexDef& index);

// The whole sequence: columns, defaults, index columns, each index's options,
// the table constraints, then whether the schema's JSON form can be read back
// once written.
Result<void> validate_schema(const Schema& schema);

// Schema "schema id space exhausted": what a schema change returns when the
// table's next schema id would pass 2^64 - 1. Schema ids never wrap.
Error schema_id_exhausted();

}  // namespace rerazuder::core
