#include "query/src/arrow/record_batch.h"

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::query::arrow {

QueryResult<RecordBatch> RecordBatch::make(SchemaRef schema, std::vector<ArrayRef> columns) {
    if (columns.empty()) {
        return fail(QueryError::arrow("must either specify a row count or at least one column"));
    }
    const std::size_t rows = columns[0]->length();
    return make(std::move(schema), std::move(columns), rows);
}

QueryResult<RecordBatch> RecordBatch::make(SchemaRef schema, std::vector<ArrayRef> columns, std::size_t num_rows) {
    if (columns.size() != schema->size()) {
        return fail(QueryError::arrow(fmt::format("number of columns({}) must match number of fields({}) in schema",
                                                  columns.size(), schema->size())));
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& field = schema->field(i);
        const Array& column = *columns[i];
        if (column.type() != field.type) {
            return fail(QueryError::arrow(fmt::format("column types must match schema types, expected {} but found {} at column index {}",
                                                      field.type.to_string(), column.type().to_string(), i)));
        }
        if (column.length() != num_rows) {
            return fail(QueryError::arrow(fmt::format("all columns in a record batch must have the same length")));
        }
        if (!field.nullable && column.null_count() != 0) {
            return fail(QueryError::arrow(
                fmt::format("column '{}' is declared as non-nullable but contains null values", field.name)));
        }
    }
    return RecordBatch(std::move(schema), std::move(columns), num_rows);
}

RecordBatch RecordBatch::empty(SchemaRef schema) {
    std::vector<ArrayRef> columns;
    columns.reserve(schema->size());
    for (const Field& field : schema->fields()) columns.push_back(Array::make_null(field.type, 0));
    return RecordBatch(std::move(schema), std::move(columns), 0);
}

RecordBatch RecordBatch::slice(std::size_t offset, std::size_t length) const {
    if (offset > num_rows_ || length > num_rows_ - offset) platform::invariant_failed("record batch slice out of range");
    std::vector<ArrayRef> columns;
    columns.reserve(columns_.size());
    for (const ArrayRef& column : columns_) columns.push_back(column->slice(offset, length));
    return RecordBatch(schema_, std::move(columns), length);
}

std::uint64_t array_arrow_bytes(const Array& array) {
    std::uint64_t total = kBufferAlignment;
    for (const Buffer& buffer : array.buffers()) total += padded_size(buffer.size());
    for (const ArrayRef& child : array.children()) total += array_arrow_bytes(*child);
    return total;
}

std::uint64_t batch_arrow_bytes(const RecordBatch& batch) {
    std::uint64_t total = 0;
    for (const ArrayRef& column : batch.columns()) total += array_arrow_bytes(*column);
    return total;
}

}  // namespace rerazuder::query::arrow
