#pragma once

// The step loop: a pull stream of record batches from one stepping SQLite
// statement. Rows go into our Arrow builders by the declared output types
// (a value of another kind fails the statement); a batch holds 8192 rows and
// is also cut when the rows produced reach `max_rows`, so the first row over
// the limit arrives in a batch of its own. Every statement yields at least
// one batch: an empty result is one empty batch carrying the schema.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/sqlite_errors.h"

struct sqlite3_stmt;

namespace rerazuder::query {

class SqliteConnection;

class StepLoop {
public:
    static constexpr std::size_t kBatchRows = 8192;

    // `statement` is bound and reset; it stays the caller's. Its column
    // count must equal the schema's.
    StepLoop(SqliteConnection& connection, sqlite3_stmt* statement, arrow::SchemaRef schema, Demangler demangle,
             std::uint64_t max_rows);

    // The next batch, or nothing after the last one. An error ends the
    // stream (later calls give nothing).
    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next();

    std::uint64_t rows_produced() const { return produced_; }

private:
    QueryResult<std::shared_ptr<const arrow::RecordBatch>> finish_batch(std::size_t rows);

    SqliteConnection& connection_;
    sqlite3_stmt* statement_;
    arrow::SchemaRef schema_;
    Demangler demangle_;
    std::uint64_t max_rows_;
    std::vector<arrow::ColumnBuilder> builders_;
    std::uint64_t produced_ = 0;
    std::uint64_t batches_ = 0;
    bool done_ = false;
};

// Drains a step loop into a list of batches (tests, benches, CTAS).
QueryResult<std::vector<std::shared_ptr<const arrow::RecordBatch>>> drain(StepLoop& loop);

}  // namespace rerazuder::query
