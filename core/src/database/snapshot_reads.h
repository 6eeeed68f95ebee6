#pragma once

// Reading a table at a read point without holding its lock: the table lock is
// taken briefly, the read point chosen and pinned, the table state as it
// stands shared into a cursor and the lock let go; the cursor then serves
// the read on its own. While a cursor is open its epoch stays pinned (history
// cleanup keeps what it needs) and the sorted runs it reads are held
// (reclamation leaves them in place).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/database/reader_run_holds.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/guards/operation_registry.h"
#include "core/src/memtable/read_point.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Which epoch a read looks at: the visible one, or a retained earlier one
// (AS OF EPOCH).
struct ReadTarget {
    enum class Kind : std::uint8_t { Current, AsOfEpoch };
    Kind kind = Kind::Current;
    std::uint64_t epoch = 0;  // AsOfEpoch only

    static ReadTarget current() { return {}; }
    static ReadTarget as_of_epoch(std::uint64_t epoch) { return {Kind::AsOfEpoch, epoch}; }
};

// Pins `epoch` for a read as of it and stamps it with its recorded commit
// timestamp. InvalidArgument "epoch {} is in the future; current epoch is
// {}", "epoch {} is no longer retained; earliest available epoch is {}", or
// "read point at epoch {} has no recorded commit timestamp" for a retained
// epoch whose timestamp is no longer kept (it is never read at timestamp
// zero). The retention window is judged after the pin is taken, so cleanup
// either sees the pin or had judged by a window that still kept the epoch. A
// refusal leaves nothing pinned.
Result<SnapshotPin> pin_read_epoch(const DatabaseCore& core, std::uint64_t epoch);

// One table's rows at one pinned read point. Move-only; released when
// dropped: the run holds first, then the pin, then the cursor's registry
// entry (where it has one of its own, the table state being shared with
// other cursors), then the table state.
class SnapshotCursor {
public:
    SnapshotCursor(std::shared_ptr<const TableEngine> table, SnapshotPin pin, std::vector<RunHold> holds,
                   std::shared_ptr<ReaderRunHolds> registry,
                   std::optional<OperationRegistration> registration = std::nullopt);
    SnapshotCursor(SnapshotCursor&&) noexcept = default;
    SnapshotCursor& operator=(SnapshotCursor&&) = delete;
    SnapshotCursor(const SnapshotCursor&) = delete;
    SnapshotCursor& operator=(const SnapshotCursor&) = delete;
    ~SnapshotCursor();

    const SnapshotStamp& read_point() const { return pin_.read_point(); }
    std::uint64_t epoch() const { return pin_.epoch(); }
    // The table state the cursor reads; no later writer changes it.
    const TableEngine& table() const { return *table_; }
    // The runs this cursor holds, one per run of the state, in its order.
    const std::vector<RunHold>& run_holds() const { return holds_; }

    // The rows visible at the read point and not expired now, ascending by
    // row id; the scope is polled as the scan goes.
    Result<std::vector<Row>> rows(const CancellationScope* scope = nullptr) const;

private:
    std::shared_ptr<const TableEngine> table_;
    SnapshotPin pin_;
    std::vector<RunHold> holds_;
    std::shared_ptr<ReaderRunHolds> registry_;
    std::optional<OperationRegistration> registration_;
};

// Opens a cursor on the table at `target`. The table lock is taken as a
// writer takes it (with a budget, in slices that honour its deadline and
// cancellation: DeadlineExceeded or Cancelled, nothing pinned), held only
// while the read point is pinned and the state shared. Current reads at the
// visible epoch stamped with its recorded commit timestamp (begin_snapshot's
// refusal when none is kept); AsOfEpoch as pin_read_epoch.
Result<SnapshotCursor> open_snapshot_cursor(const DatabaseCore& core, const TableHandle& handle,
                                            const AiQueryBudget* budget, ReadTarget target);

// A condition scan of a mounted table at a read target, answered through the
// table's result cache. The scan reads through a snapshot cursor, so for as
// long as it reads, current or AS OF, its epoch is pinned and the runs it can
// reach are held against reclamation.

// open_snapshot_cursor's refusals, then open_cursor_cached over the cursor's
// table state at its read point.
Result<std::optional<ColumnSet>> scan_table_cached(const DatabaseCore& core, const TableHandle& handle,
                                                   const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const std::optional<std::vector<uint16_t>>& projection,
                                                   ReadTarget target, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
