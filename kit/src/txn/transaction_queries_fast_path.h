#pragma once

// The engine's direct answer to an aggregate whose every term it answers: a
// row count, a column aggregate or a distinct count, each read from the
// engine's own state at one read point.
// Taken only when it must equal what the evaluator computes at the
// transaction's snapshot: no grouping or having, the table unwritten by
// the transaction, no read gate on the table, a filter the engine
// conditions express exactly, the snapshot still current, and a column
// whose cells read back as the numbers the engine aggregates.

#include <optional>

#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit/src/query/aggregate_execution.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;

// The single output row, or none: the evaluator then answers. `snapshot`
// is the transaction's read point; the caller has checked that the
// transaction staged nothing on the table.
[[nodiscard]] KitResult<std::optional<platform::json::JsonObject>> engine_fast_aggregate(
    const KitDatabase& db, const core::SnapshotStamp& snapshot, const AggregateQuery& query);

}  // namespace rerazuder::kit
