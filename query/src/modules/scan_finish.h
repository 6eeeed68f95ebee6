#pragma once

// How every module scan ends: its whole batches projected and limited by
// one routine, the scan checkpoint (a cancellation check on every 256th
// item), and the two ways a failed check becomes an error of the scan.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/include/execution.h"
#include "query/src/modules/module.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {
class QueryControl;
}

namespace rerazuder::query::external {

using Batches = std::vector<std::shared_ptr<const arrow::RecordBatch>>;

// With a scope and a counter that is a multiple of 256, the scope's check
// (its failure as the engine's execution error); otherwise nothing.
QueryResult<void> scan_checkpoint(const core::CancellationScope* scope, std::uint64_t counter);

// The scope's check, always; its failure as the engine's execution error.
QueryResult<void> check_module_cancellation(const core::CancellationScope& scope);

// The first `limit` rows, zero-copy slices from row 0 of each batch.
QueryResult<Batches> apply_scan_limit(Batches batches, std::optional<std::uint64_t> limit,
                                      const core::CancellationScope* scope);

// One check, the projection (columns shared, row counts kept, a schema
// without metadata), then the limit.
QueryResult<ModuleScanResult> finish_module_scan(const arrow::SchemaRef& table_schema, Batches batches,
                                                 const std::optional<std::vector<std::uint32_t>>& projection,
                                                 std::optional<std::uint64_t> limit,
                                                 const core::CancellationScope* scope);

// The error of a scan abandoned on cancellation: the statement's own
// cancellation or deadline error when its checkpoint fails, else the
// execution error with the engine's message.
QueryError worker_cancellation_error(QueryControl* control, const core::Error& error);

}  // namespace rerazuder::query::external
