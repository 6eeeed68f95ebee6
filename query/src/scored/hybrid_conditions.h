#pragma once

// The engine form of a hybrid search's hard conditions: each JSON condition,
// which names its column, becomes a `QueryCondition` on the column's id,
// with its values converted to the column's type (search_values.h) and
// keyed as the engine keys values. `pk` goes to the table's primary-key
// column. The first failing condition ends the conversion with its text:
// "table has no primary key", "unknown column: {}", or the value's refusal.

#include <string>
#include <vector>

#include "core/include/conditions.h"
#include "core/include/schema.h"
#include "platform/include/expected.h"
#include "query/src/records/hybrid_condition.h"

namespace rerazuder::query::scored {

tl::expected<std::vector<core::QueryCondition>, std::string> engine_conditions(
    const std::vector<HybridCondition>& must, const core::Schema& schema);

// The ids of the columns the conditions read, ascending, each once; a `pk`
// condition adds none. The conditions must have converted against `schema`.
std::vector<uint16_t> condition_columns(const std::vector<HybridCondition>& must, const core::Schema& schema);

}  // namespace rerazuder::query::scored
