#pragma once

// External rows and their encoded state: the budgets every list of rows
// respects (1,000,000 rows, 64 MiB of estimated row bytes), the estimate
// itself, and the shared operations of the writable modules: decode state
// bytes into rows, check rows against the declared columns, encode rows
// into state bytes, and turn rows into one record batch for a scan. None
// takes a lock or checks cancellation except where a query is given.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/modules/module.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {
class QueryControl;
}

namespace rerazuder::query::external {

inline constexpr std::uint64_t kExternalRowsLimit = 1'000'000;
inline constexpr std::uint64_t kExternalBytesLimit = 67'108'864;

// Core ResourceLimitExceeded {resource, requested, limit}.
QueryError external_budget_error(const char* resource, std::uint64_t requested, std::uint64_t limit);

// "external table state bytes" past 64 MiB.
QueryResult<void> check_state_bytes(std::uint64_t length);

// 64 bytes per slot of the row's map plus each value's payload, saturating.
std::uint64_t external_row_bytes(const ExternalRow& row);

// The row-count budget first ("external table rows"), then the running sum
// of the row estimates before each row and after the last ("external table
// row bytes"). With a query, its checkpoint before rows 0, 256, 512, ...
QueryResult<void> check_external_row_budget(std::span<const ExternalRow> rows, QueryControl* query);

// The state text (over 64 MiB: "external table state bytes"; unreadable:
// Schema "decode external state: " + the reader's text), then the row
// budgets. A column id repeated in a row keeps its later value.
QueryResult<std::vector<ExternalRow>> decode_external_rows(std::string_view bytes);

// The row budgets; every cell's column declared ("external row contains
// unknown column id {id}"); every value storable in the state's JSON (a
// non-finite Float64 is refused, since the reader would refuse the state);
// every primary-key column present ("external row is missing primary key
// column {id}"), no two rows with one key ("external table primary key
// conflict").
QueryResult<void> validate_external_rows(std::span<const core::ColumnDef> columns, std::span<const ExternalRow> rows);

// The row budgets, then the state text, cells in ascending column id.
QueryResult<std::string> encode_external_rows(std::span<const ExternalRow> rows);

// One batch of the declared columns (a missing cell is Null); zero rows
// give one empty batch.
QueryResult<std::vector<std::shared_ptr<const arrow::RecordBatch>>> external_rows_to_batch(
    std::span<const core::ColumnDef> columns, std::span<const ExternalRow> rows);

// The table's rows from its connector state file (none without one).
QueryResult<std::vector<ExternalRow>> load_external_rows(const ModuleContext& context, const ExternalTableEntry& entry);

}  // namespace rerazuder::query::external
