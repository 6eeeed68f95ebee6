#include "core/src/commit/commit_application.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/fault_point_error.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

void keep_first(Result<void>& first, Result<void> next) {
    if (first && !next) first = std::move(next);
}

Result<void> apply_op_to_table(TableEngine& table, ApplyOp& op, std::uint64_t epoch,
                               types::HlcTimestamp commit_ts) {
    if (auto* put = std::get_if<apply_op::PutRows>(&op)) {
        for (AppliedRow& row : put->rows) row.commit_ts = commit_ts;
        // Rows may take over keys of rows committed or deleted earlier; their
        // ids are the ones row preparation allocated.
        apply_write_set(table, std::exchange(put->rows, {}), true, AppliedBy::DatabaseCommit);
        return {};
    }
    if (const auto* deletion = std::get_if<apply_op::DeleteRows>(&op)) {
        Result<void> first;
        for (const std::uint64_t row_id : deletion->row_ids) {
            keep_first(first, apply_deletion(table, row_id, epoch, commit_ts));
        }
        return first;
    }
    return reset_table_state(table, epoch);
}

}  // namespace

Result<void> apply_commit_to_tables(std::span<TableApply> plan,
                                    const std::map<std::uint64_t, TableHandle>& table_handles, std::uint64_t epoch,
                                    types::HlcTimestamp commit_ts, std::span<const StagedRun> staged_runs) {
    Result<void> first;
    std::vector<std::uint64_t> manifests_due;
    for (TableApply& entry : plan) {
        const auto handle = table_handles.find(entry.table_id);
        if (handle == table_handles.end()) platform::invariant_failed("a planned table without its handle");
        TableLockGuard guard = lock_table(handle->second);
        TableEngine& table = table_engine_make_mut(guard);
        const RecordedStorage before = recorded_storage(table);
        for (ApplyOp& op : entry.ops) keep_first(first, apply_op_to_table(table, op, epoch, commit_ts));
        const bool truncated = std::any_of(entry.ops.begin(), entry.ops.end(), [](const ApplyOp& op) {
            return std::holds_alternative<apply_op::TruncateTable>(op);
        });
        for (const StagedRun& run : staged_runs) {
            if (run.table_id != entry.table_id) continue;
            keep_first(first, install_staged_run(table, run, epoch, commit_ts, truncated));
            // Its writer digested the bytes it wrote, and the rename put them
            // where opens look: a read or reopen in this process need not
            // read the file in full again.
            if (run.runs_dir) {
                record_written_run(run.runs_dir->handle.get(), run.file_name, run.table_id, RunId{run.run_id},
                                   table.services().validated_runs.get());
            }
        }
        invalidate_result_cache(table);
        table.forget_written_columns();
        // Rows alone are in the log, which the next open replays above the
        // table's flushed epoch: rewriting the manifest for them would only
        // cost two flushes per commit and hold the table lock meanwhile.
        if (recorded_storage(table) != before) manifests_due.push_back(entry.table_id);
    }
    // The step after application that every commit passes, manifest or
    // not, so a failure after the commit point can be injected into any.
    keep_first(first, consult_fault_point("table.commit.manifest"));
    for (const std::uint64_t table_id : manifests_due) {
        TableLockGuard guard = lock_table(table_handles.at(table_id));
        keep_first(first, write_table_manifest(guard.table(), epoch));
    }
    return first;
}

}  // namespace rerazuder::core
