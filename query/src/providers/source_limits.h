#pragma once

// The statement's source limits, counted row by row while a scan produces
// its rows (never after materialising them): more rows than `max_rows`, or a
// running byte estimate above `max_arrow_bytes`, ends the scan at the row
// that crossed. Inside a registered statement the query checkpoint runs
// before row 0 and every 256th row, and the limits fail as the statement's
// ResultLimitExceeded; outside one they fail as the engine's
// ResourceLimitExceeded.

#include <cstdint>
#include <optional>

#include <vector>

#include "core/include/values.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query::providers {

// The bytes a produced cell holds: Null 0, Bool 1, Int64 and Float64 8,
// Bytes and Json their length plus a 4-byte offset, Embedding and
// GeneratedEmbedding 4 per component, Decimal and Uuid 16, Interval 20.
std::uint64_t cell_bytes(const core::Value& value);
// The bytes of the value itself: as cell_bytes, without the offsets.
std::uint64_t payload_bytes(const core::Value& value);

class SourceCounter {
public:
    SourceCounter(SqlLimits limits, std::optional<RegisteredQuery> query)
        : limits_(limits), query_(std::move(query)) {}

    // The limits and registered query in force on this thread.
    static SourceCounter for_current_statement();

    // Counts one more row of `bytes`; rows are checked before bytes.
    QueryResult<void> add_row(std::uint64_t bytes);
    // Counts the row as add_row would when that needs neither a checkpoint
    // nor an error; false counts nothing and leaves the row to add_row. A
    // flag, not a result: scans ask this once per row.
    [[nodiscard]] bool add_row_quietly(std::uint64_t bytes) {
        if (rows_ % 256 == 0 || rows_ >= limits_.max_rows) return false;
        if (bytes > limits_.max_arrow_bytes || bytes_ > limits_.max_arrow_bytes - bytes) return false;
        ++rows_;
        bytes_ += bytes;
        return true;
    }

    std::uint64_t rows() const { return rows_; }
    std::uint64_t bytes() const { return bytes_; }
    const std::optional<RegisteredQuery>& query() const { return query_; }
    // The running statement's checkpoint; nothing outside a statement.
    QueryResult<void> checkpoint() const;
    // The same test as a bool (QueryControl::checkpoint_clear): true when
    // checkpoint() would pass, without making its result.
    bool checkpoint_clear() const { return !query_ || !query_->control || query_->control->checkpoint_clear(); }

private:
    QueryError limit_error(const char* resource, std::uint64_t requested, std::uint64_t limit,
                           std::string message) const;

    SqlLimits limits_;
    std::optional<RegisteredQuery> query_;
    std::uint64_t rows_ = 0;
    std::uint64_t bytes_ = 0;
};

// Counts a produced batch of native columns row by row, each row the
// cell_bytes of its values (a null 0, Int64 and Float64 8, Bool 1, Bytes its
// length plus 4), so the row that crosses a limit fails as it would when
// counted from rows. `unread_row_bytes` are the bytes each row holds in
// columns left unread because their value is known.
QueryResult<void> count_native_rows(SourceCounter& counter, const std::vector<core::NativeColumn>& columns,
                                    std::uint64_t unread_row_bytes = 0);

// ResultLimitExceeded of the running query with its commit progress.
QueryError result_limit_exceeded(const QueryControl& query, std::string message);

}  // namespace rerazuder::query::providers
