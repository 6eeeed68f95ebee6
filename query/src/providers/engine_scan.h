#pragma once

// The scan of an engine table behind one scan spec. A session table takes
// the secured road (secured_scan.h) and gives one batch of exactly the
// projected columns (or only a row count); a historical one reads the same
// road at its pinned read point without conditions; an attached table reads
// the table engine directly: a count without reading rows, a streaming
// cursor over its sorted runs, or materialised native columns. Every pass
// opens at the execution's read point.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/conditions.h"
#include "query/src/providers/engine_table.h"
#include "query/src/providers/scan_plan.h"
#include "query/src/providers/source_limits.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"
#include "query/src/translate/translation.h"

namespace rerazuder::query::providers {

// What one scan reads: schema positions of the relation's columns (in the
// order the batches hold them; empty: only the row count), the engine
// conditions of its pushed conjuncts and the LIKE the cursor may apply.
struct EngineScanRequest {
    std::vector<std::uint32_t> positions;
    std::vector<core::QueryCondition> conditions;
    std::optional<LikePrefilter> prefilter;
};

// A bound table's projection as its secured road reads it: the column ids
// and declared types in projection order, and the batches' schema (none for
// a count). A scan source makes it once for every pass.
struct SecuredProjection {
    std::vector<std::uint16_t> column_ids;
    std::vector<core::TypeId> column_types;
    arrow::SchemaRef schema;
};

SecuredProjection secured_projection(const EngineTable& table, const std::vector<std::uint32_t>& positions);

// The request of a spec: its projection, its pushed conjuncts' conditions
// (none for a historical table) and, for an attached table, the first
// pushed plain LIKE without ESCAPE over a projected column.
EngineScanRequest engine_scan_request(const EngineTable& table, const translate::ScanSpec& spec);

// Runs the scan and gives its plan; the source limits count the secured
// road's rows as they are produced. `projection`: the request's positions
// described beforehand (none: described here).
QueryResult<std::shared_ptr<ScanPlan>> scan_engine_table(const EngineTable& table, const EngineScanRequest& request,
                                                         ExecutionReadPoint& read_point, SourceCounter& counter,
                                                         const SecuredProjection* projection = nullptr);

QueryResult<std::shared_ptr<ScanSource>> make_engine_scan_source(std::shared_ptr<const EngineTable> table,
                                                                 const translate::ScanSpec& spec);

}  // namespace rerazuder::query::providers
