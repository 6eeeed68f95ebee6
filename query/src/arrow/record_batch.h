#pragma once

// A record batch: a shared schema and one array per field, all of the same
// length. Copies share schema and arrays.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query/src/arrow/array.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::arrow {

class RecordBatch {
public:
    // The row count comes from the columns; a schema without fields has
    // none to give it and is refused (use the overload with a row count).
    // Arrow errors: a column count other than the field count, a column
    // whose type is not its field's, columns of different lengths, a null
    // in a field declared not nullable.
    static QueryResult<RecordBatch> make(SchemaRef schema, std::vector<ArrayRef> columns);
    static QueryResult<RecordBatch> make(SchemaRef schema, std::vector<ArrayRef> columns, std::size_t num_rows);
    // No rows, one empty array per field.
    static RecordBatch empty(SchemaRef schema);

    const SchemaRef& schema() const { return schema_; }
    std::size_t num_rows() const { return num_rows_; }
    std::size_t num_columns() const { return columns_.size(); }
    const ArrayRef& column(std::size_t i) const { return columns_[i]; }
    const std::vector<ArrayRef>& columns() const { return columns_; }

    // Rows [offset, offset + length), sharing the arrays' buffers; bounds
    // outside the batch are an internal invariant failure.
    RecordBatch slice(std::size_t offset, std::size_t length) const;

private:
    RecordBatch(SchemaRef schema, std::vector<ArrayRef> columns, std::size_t num_rows)
        : schema_(std::move(schema)), columns_(std::move(columns)), num_rows_(num_rows) {}

    SchemaRef schema_;
    std::vector<ArrayRef> columns_;
    std::size_t num_rows_ = 0;
};

// The byte measure of the result limits: per array (children included) 64
// bytes plus each buffer's size rounded up to a multiple of 64. It counts
// whole buffers, so a slice measures what it keeps alive, and it depends
// only on the buffers' sizes, never on allocation slack: deterministic.
std::uint64_t array_arrow_bytes(const Array& array);
std::uint64_t batch_arrow_bytes(const RecordBatch& batch);

}  // namespace rerazuder::query::arrow
