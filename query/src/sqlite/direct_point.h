#pragma once

// A point query answered from its scan without SQLite: `SELECT <Int64
// columns> FROM <session table> WHERE <Int64 primary key> = <integer>`, the
// equality pushed to the scan. The scan is the statement's own (its grants,
// masks, row security, limits and checkpoints); its rows are kept where the
// key column holds the value, as SQLite's `=` on an INTEGER keeps them, and
// the result's columns are the scan's own arrays, of the types SQLite's
// crossing would give back. Any other statement, or a parameter, or a
// column of another type, takes SQLite.

#include <cstdint>
#include <optional>
#include <vector>

#include "query/src/arrow/record_batch.h"
#include "query/src/plan/ir.h"
#include "query/src/plan/literal_plans.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/execution.h"
#include "query/src/translate/translation.h"

namespace rerazuder::query {

struct DirectPoint {
    // The batch column of the scan that holds the key, and its value.
    std::uint32_t key_column = 0;
    std::int64_t key = 0;
    // Per result column, the scan's batch column it is.
    std::vector<std::uint32_t> columns;
    // The same where the scan leaves the key column out of its batches
    // (ScanContext::keyless); empty when a result column is the key.
    std::vector<std::uint32_t> keyless_columns;
    // Whether those are every column of such a batch, in order: its batch
    // made under the result's schema is the result.
    bool keyless_whole = false;
    // The text literals the key was written as (each equality's), when
    // every one is a literal of the text: a text that differs only in
    // giving them all one other value reads that key through this plan.
    std::vector<std::uint32_t> key_origins;
};

// The direct road of a translation, or none when SQLite must run it.
std::optional<DirectPoint> direct_point(const translate::Translation& translation);

// The key a text gives `point` through `values` (its free literals by
// origin): none when they do not give every key literal one integer.
std::optional<std::int64_t> direct_point_key(const DirectPoint& point, const plan::LiteralPlans::Values& values);

// The one result batch of `point` over the execution's only scan, read at
// `key` (the plan's own when none).
QueryResult<std::shared_ptr<const arrow::RecordBatch>> answer_direct_point(const DirectPoint& point,
                                                                           std::optional<std::int64_t> key,
                                                                           Execution& execution,
                                                                           const arrow::SchemaRef& output);

}  // namespace rerazuder::query
