#pragma once

// A table's state opened for one scan at a read point. The lock is taken
// (honouring the scope's cancellation and deadline) only while the read
// point is fixed and the state shared; the cursor then reads on its own,
// with its own pin of the epoch and holds on the runs it reads.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_handle.h"
#include "core/include/errors.h"
#include "core/include/execution.h"
#include "core/include/values.h"
#include "core/include/reads/scan_cursors.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

// At the execution's read point, fixing it when this is the execution's
// first scan.
QueryResult<core::SnapshotCursor> open_table_for_execution(ExecutionReadPoint& execution,
                                                           const core::DatabaseCore& core,
                                                           const core::TableHandle& handle,
                                                           const core::CancellationScope* scope);

// At `at`, an epoch some holder keeps pinned (an execution, a historical
// provider).
QueryResult<core::SnapshotCursor> open_table_at(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                const core::SnapshotStamp& at, const core::CancellationScope* scope);

// The guarded state at `at`, pinned and its runs held: for a reader that
// fixes one read point while it holds several tables' locks.
core::SnapshotCursor share_at(const core::DatabaseCore& core, const core::TableLockGuard& guard,
                              const core::SnapshotStamp& at);

// A pass that keeps the table state, its pin and its run holds alive for as
// long as a cursor over them may read.
class HeldCursor final : public core::ScanCursor {
public:
    HeldCursor(std::unique_ptr<core::ScanCursor> inner, std::shared_ptr<core::SnapshotCursor> held)
        : inner_(std::move(inner)), held_(std::move(held)) {}
    core::Result<std::optional<std::vector<core::NativeColumn>>> next_batch() override { return inner_->next_batch(); }
    std::uint64_t remaining_rows() const override { return inner_->remaining_rows(); }
    std::vector<core::TypeId> column_types() const override { return inner_->column_types(); }

private:
    std::unique_ptr<core::ScanCursor> inner_;
    std::shared_ptr<core::SnapshotCursor> held_;
};

}  // namespace rerazuder::query::providers
