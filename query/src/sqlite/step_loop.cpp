#include "query/src/sqlite/step_loop.h"

#include <sqlite3.h>

#include "query/src/sqlite/connection.h"
#include "query/src/sqlite/value_crossing.h"

namespace rerazuder::query {

StepLoop::StepLoop(SqliteConnection& connection, sqlite3_stmt* statement, arrow::SchemaRef schema,
                   Demangler demangle, std::uint64_t max_rows)
    : connection_(connection),
      statement_(statement),
      schema_(std::move(schema)),
      demangle_(std::move(demangle)),
      max_rows_(max_rows) {
    builders_.reserve(schema_->size());
    // Buffers grow with the rows: a point query's one row allocates no full batch.
    for (const arrow::Field& field : schema_->fields()) builders_.push_back(arrow::make_builder(field.type));
}

QueryResult<std::shared_ptr<const arrow::RecordBatch>> StepLoop::finish_batch(std::size_t rows) {
    std::vector<arrow::ArrayRef> columns;
    columns.reserve(builders_.size());
    for (arrow::ColumnBuilder& builder : builders_) columns.push_back(arrow::builder_finish(builder));
    // After a full batch another is likely: its buffers are made whole at once.
    if (rows == kBatchRows) {
        for (std::size_t i = 0; i < builders_.size(); ++i) {
            builders_[i] = arrow::make_builder(schema_->field(i).type, kBatchRows);
        }
    }
    auto batch = arrow::RecordBatch::make(schema_, std::move(columns), rows);
    if (!batch) return fail(std::move(batch.error()));
    ++batches_;
    return std::make_shared<const arrow::RecordBatch>(std::move(*batch));
}

QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> StepLoop::next() {
    if (done_) return std::nullopt;
    const int width = static_cast<int>(builders_.size());
    std::size_t rows = 0;
    while (true) {
        // Cut at the batch size, and where the produced rows reach the limit
        // and pass it, so the first row over arrives alone.
        if (rows == kBatchRows || (rows > 0 && (produced_ == max_rows_ || produced_ == max_rows_ + 1))) break;
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_DONE) {
            done_ = true;
            break;
        }
        if (rc != SQLITE_ROW) {
            done_ = true;
            return fail(connection_.failure(rc, demangle_));
        }
        for (int i = 0; i < width; ++i) {
            sqlite3_value* cell = sqlite3_column_value(statement_, i);
            if (append_common_sqlite_value(builders_[static_cast<std::size_t>(i)], cell)) continue;
            auto appended = append_sqlite_value(builders_[static_cast<std::size_t>(i)], cell,
                                                schema_->field(static_cast<std::size_t>(i)).name);
            if (!appended) {
                done_ = true;
                return fail(std::move(appended.error()));
            }
        }
        ++rows;
        ++produced_;
    }
    if (rows == 0 && batches_ > 0) return std::nullopt;
    auto batch = finish_batch(rows);
    if (!batch) {
        done_ = true;
        return fail(std::move(batch.error()));
    }
    return std::optional<std::shared_ptr<const arrow::RecordBatch>>(std::move(*batch));
}

QueryResult<std::vector<std::shared_ptr<const arrow::RecordBatch>>> drain(StepLoop& loop) {
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches;
    while (true) {
        auto batch = loop.next();
        if (!batch) return fail(std::move(batch.error()));
        if (!batch->has_value()) return batches;
        batches.push_back(std::move(**batch));
    }
}

}  // namespace rerazuder::query
