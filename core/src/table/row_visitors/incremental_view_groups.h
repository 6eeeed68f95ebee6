#pragma once

// The group states of an incremental materialized view, read through the
// visible-row scan: built from scratch over the source table (creation and
// REFRESH), or the view's stored rows fetched for the groups a batch of
// source changes touches (incremental maintenance). Groups are told apart by
// the key bytes of their group value alone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "core/src/catalog/materialized_view.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/src/table/row_visitors/visible_row_visitor.h"

namespace rerazuder::core {

inline constexpr std::size_t kIncrementalGroupLimit = 100000;
inline constexpr uint64_t kIncrementalStateByteLimit = 268435456;

struct GroupState {
    Value value;  // the group value as first seen
    int64_t count = 0;
    std::map<uint16_t, int64_t> sums;  // by source column of the Sum outputs

    friend bool operator==(const GroupState&, const GroupState&) = default;
};

// By key bytes, unsigned lexicographic.
using GroupStates = std::map<ByteKey, GroupState>;

// The estimate charged for a new group: key length + 120 + the group value's
// payload + 32 per output + 32, saturating.
uint64_t group_state_bytes(const ByteKey& key, const Value& group_value, std::size_t output_count);

// Owned by the view's creation or refresh.
struct GroupAccumulation {
    const IncrementalAggregateView& plan;
    GroupStates group_states;
    uint64_t state_bytes = 0;
};

// One state per distinct group of the source table's visible rows: the rows
// counted, each Sum source column's BIGINT values summed. A row value of a
// source column reaches its sum once, however many outputs sum that column.
Result<void> accumulate_group_states(const TableEngine& source_table, const SnapshotStamp& at,
                                     const CancellationScope* scope, VisibleRowVisitorContext& context,
                                     GroupAccumulation& accumulation);

// Owned by the incremental maintenance of one batch of changes.
struct ExistingViewGroups {
    uint16_t group_output_column = 0;
    const GroupStates& delta_groups;  // the groups the changes touch
    std::unordered_map<ByteKey, Row, ByteKeyHash> existing_rows;
    uint64_t state_bytes = 0;
};

// The view's stored row of each touched group; of two rows of one group the
// later by row id is kept. Rows without a group value are passed over.
Result<void> load_existing_view_groups(const TableEngine& view_table, const SnapshotStamp& at,
                                       const CancellationScope* scope, VisibleRowVisitorContext& context,
                                       ExistingViewGroups& existing);

}  // namespace rerazuder::core
