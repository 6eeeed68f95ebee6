#pragma once

// A materialized view: the live table of the same name holds the stored
// result of `query`. A grouped count-and-sum view over one table may carry an
// incremental plan that folds in the source table's changes after a
// change-capture position instead of recomputing the query.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct CountAggregate {
    friend bool operator==(const CountAggregate&, const CountAggregate&) = default;
};

struct SumAggregate {
    uint16_t source_column = 0;
    friend bool operator==(const SumAggregate&, const SumAggregate&) = default;
};

// Variants in the order Count, Sum.
using IncrementalAggregateKind = std::variant<CountAggregate, SumAggregate>;

struct IncrementalAggregateOutput {
    uint16_t output_column = 0;
    IncrementalAggregateKind kind{};
    friend bool operator==(const IncrementalAggregateOutput&, const IncrementalAggregateOutput&) = default;
};

struct IncrementalAggregateView {
    std::string source_table{};
    uint64_t source_table_id = 0;
    uint16_t group_column = 0;
    uint16_t group_output_column = 0;
    std::vector<IncrementalAggregateOutput> outputs{};
    uint16_t count_output_column = 0;
    // "<epoch>:<index>": the change-capture position the rows reflect.
    std::string checkpoint_event_id{};
    friend bool operator==(const IncrementalAggregateView&, const IncrementalAggregateView&) = default;
};

struct MaterializedViewEntry {
    std::string name{};
    std::string query{};
    uint64_t last_refresh_epoch = 0;
    std::optional<IncrementalAggregateView> incremental{};

    friend bool operator==(const MaterializedViewEntry&, const MaterializedViewEntry&) = default;
};

// Written with every key always, `incremental` as null when there is no plan.
const RecordForms<MaterializedViewEntry>& record_forms(const MaterializedViewEntry*);

// Unknown keys refused in the entry, the plan and the outputs.
platform::json::ReadResult<MaterializedViewEntry> read_materialized_view_entry(platform::json::Node node);
platform::json::ReadResult<IncrementalAggregateKind> read_incremental_aggregate_kind(platform::json::Node node);

// The entry from JSON text (a log record's view definition): repeated keys
// refused, the reader's nesting limit, nothing but whitespace after it.
platform::json::ReadResult<MaterializedViewEntry> read_materialized_view_entry_text(std::string_view text);

}  // namespace rerazuder::core
