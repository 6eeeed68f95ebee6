#pragma once

// Result collection under the statement's limits: batches are counted as
// they arrive (rows, then Arrow bytes, both saturating), the query
// checkpoint runs after each one kept, and a result that would exceed a
// limit is never returned in part.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "query/src/records/query_error.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

// ResultLimitExceeded with the query's commit progress at this moment.
QueryError result_limit_exceeded_error(const RegisteredQuery& query, std::string message);

// The next batch of a stream, or nothing at its end.
using BatchPull = std::function<QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>>()>;

// Pulls every batch: "SQL collected row limit exceeded ({} > {})" before
// "SQL collected Arrow memory limit exceeded ({} > {} bytes)".
QueryResult<RecordBatches> collect_with_limits(const BatchPull& next, const RegisteredQuery& query, SqlLimits limits);

// The bytes rule alone over a running total (rows kept for a later
// query, such as a recursive CTE's accumulated rows).
QueryResult<void> check_collected_bytes(std::uint64_t bytes, const RegisteredQuery& query, SqlLimits limits);
// The same check over a complete result, with a checkpoint before each batch.
// `known_bytes`, when given, is the batches' Arrow bytes as the caller holds
// them (a cached result's), which are then not counted again.
QueryResult<void> check_collected_limits(const RecordBatches& batches, const RegisteredQuery& query,
                                         SqlLimits limits, std::optional<std::uint64_t> known_bytes = std::nullopt);

}  // namespace rerazuder::query
