#include "core/src/table/staged_commit.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_routine.h"
#include "core/src/epochs/epoch_reservation.h"
#include "core/src/fault_point_error.h"
#include "core/src/saturating.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/table_internals.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

Result<void> consult_context(const CommitContext* context) {
    if (context == nullptr) return {};
    if (auto live = check_cancellation(context->scope); !live) return live;
    if (context->check) return context->check();
    return {};
}

// The staged writes as the log carries them, in the order they are applied:
// the truncate, the rows (stamped with the commit epoch), the deletions.
std::vector<Op> staged_ops(const TableEngine& table, uint64_t epoch) {
    std::vector<Op> ops;
    if (table.staging().staged.truncates()) ops.push_back(Op{Op::Truncate{table.table_id()}});
    if (!table.staging().staged.rows().empty()) {
        std::vector<Row> rows = table.staging().staged.rows();
        for (Row& row : rows) row.committed_epoch = epoch;
        ops.push_back(Op{Op::Put{table.table_id(), Row::encode_list(rows)}});
    }
    if (!table.staging().staged.deletions().empty()) {
        ops.push_back(Op{Op::Delete{table.table_id(), table.staging().staged.deletions()}});
    }
    return ops;
}

// Which commits rewrite the table's manifest.
enum class ManifestRewrite {
    // The shared log holds the rows and the next open replays it above the
    // table's flushed epoch, rebuilding the counters: only a change of what
    // the manifest alone records rewrites it.
    WhenStorageChanged,
    // Nothing replays a table's own log at open: the manifest carries every
    // commit.
    EveryCommit,
};

// Puts a durable commit into the table state and, as `rewrite` decides, its
// manifest; returns the first failure, after which the state may hold only
// part of the commit.
Result<void> install_commit(TableEngine& table, StagedWrites writes, uint64_t epoch,
                            std::optional<types::HlcTimestamp> commit_ts, ManifestRewrite rewrite) {
    const RecordedStorage before = recorded_storage(table);
    if (writes.truncate) {
        if (auto reset = reset_table_state(table, epoch); !reset) return reset;
    }
    const bool changed = !writes.rows.empty() || !writes.deletions.empty();
    if (!writes.rows.empty()) {
        // Rows all known to be fresh inserts need no key checks.
        const bool fresh = writes.rows_fresh;
        std::vector<AppliedRow> applied;
        applied.reserve(writes.rows.size());
        for (Row& row : writes.rows) {
            row.committed_epoch = epoch;
            applied.push_back(AppliedRow{std::move(row), commit_ts});
        }
        apply_write_set(table, std::move(applied), !fresh);
    }
    for (uint64_t row_id : writes.deletions) {
        if (auto deleted = apply_deletion(table, row_id, epoch, commit_ts); !deleted) return deleted;
    }
    // A deleted row leaves every result it was in; rows written change only
    // the results that read one of their columns.
    if (!writes.deletions.empty()) {
        invalidate_result_cache(table);
    } else if (changed && table.mutable_services(table_internal).result_cache) {
        table.mutable_services(table_internal).result_cache->invalidate_columns(table.mutable_changes(table_internal).written_columns);
    }
    table.mutable_changes(table_internal).written_columns.clear();
    // Every commit passes the step, manifest or not, so a failure after the
    // commit point can be injected into any.
    if (auto reached = consult_fault_point("table.commit.manifest"); !reached) return reached;
    if (rewrite == ManifestRewrite::WhenStorageChanged && recorded_storage(table) == before) return {};
    return write_table_manifest(table, epoch);
}

Result<uint64_t> commit_shared(TableEngine& table, const TableCommitServices& services, const CommitContext* context) {
    std::lock_guard commit(*table.mutable_staging(table_internal).commit_lock);
    if (auto fresh = table.mutable_staging(table_internal).staged.check_row_ids_fresh(table.table_id(), table.mutable_memory(table_internal).next_row_id); !fresh) {
        return fail(std::move(fresh.error()));
    }
    if (!table.mutable_staging(table_internal).staged.rows().empty()) {
        const TableIndexMaintenance& indexes = services.indexes ? *services.indexes : *primary_key_index_maintenance();
        if (auto loaded = ensure_indexes_loaded(table, indexes); !loaded) return fail(std::move(loaded.error()));
    }
    const CommitServices& database = *services.commit;
    if (table.staging().txn_id == 0) {
        auto id = database.txn_ids().next_txn_id();
        if (!id) return fail(std::move(id.error()));
        table.mutable_staging(table_internal).txn_id = *id;
    }

    CommitSteps steps;
    steps.txn_id = table.staging().txn_id;
    // The sequencer first: epochs and their timestamps are drawn in one
    // order for every committer of the database.
    std::unique_lock sequencer(database.sequencer());
    if (auto allowed = consult_context(context); !allowed) return fail(std::move(allowed.error()));
    EpochReservation reservation = EpochReservation::reserve(table.mutable_staging(table_internal).epoch_state, sequencer);
    auto commit_ts = draw_commit_timestamp(*database.clock(), std::nullopt);
    if (!commit_ts) return fail(std::move(commit_ts.error()));
    steps.commit_ts = *commit_ts;
    steps.records = [&table](std::uint64_t epoch) -> Result<TransactionRecords> {
        return TransactionRecords{staged_ops(table, epoch), {}};
    };
    // What a failed append reached of the file is unknown; the table's
    // installed state stays as it was.
    steps.after_durable = [&table](const CommitReceipt& receipt) -> Result<void> {
        auto installed = install_commit(table, table.mutable_staging(table_internal).staged.take(), receipt.epoch, receipt.commit_ts,
                                        ManifestRewrite::WhenStorageChanged);
        // The table refuses further writes too: its state may hold part of
        // the commit.
        if (!installed) poison_table(table, receipt.epoch, installed.error());
        return installed;
    };
    steps.published = [&table, &services](std::uint64_t epoch) {
        if (services.notifier) services.notifier->epoch_published(table.table_id(), epoch);
    };
    auto committed = run_commit(database, sequencer, std::move(reservation), steps);
    if (!committed) return fail(std::move(committed.error()));
    const uint64_t epoch = committed->epoch;
    table.mutable_staging(table_internal).txn_id = 0;
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.counters().write_count, 1);
    return epoch;
}

// Writes the buffered frames out and forces the file to disk.
Result<void> sync_private_log(SegmentWriter& writer) { return writer.sync(); }

}  // namespace

Result<uint64_t> commit_private(TableEngine& table, const CommitContext* context) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    SegmentWriter* writer = table.mutable_staging(table_internal).commit_sink.private_writer();
    if (writer == nullptr) platform::invariant_failed("private commit of a table without its own log");
    std::unique_lock commit(*table.mutable_staging(table_internal).commit_lock);
    if (table.mutable_staging(table_internal).txn_id == 0) return fail(Error::full("standalone transaction id namespace exhausted"));
    if (auto allowed = consult_context(context); !allowed) return fail(std::move(allowed.error()));

    // The commit lock orders this log's appends.
    EpochReservation reservation = EpochReservation::reserve(table.mutable_staging(table_internal).epoch_state, commit);
    const uint64_t epoch = reservation.epoch();
    std::vector<Op> ops = staged_ops(table, epoch);
    // Too large a commit is refused before anything of it is written.
    for (Op& op : ops) {
        if (auto fits = writer->check_frame_fits(table.mutable_staging(table_internal).txn_id, op); !fits) return fail(std::move(fits.error()));
    }
    auto logged = [&]() -> Result<void> {
        if (auto reached = consult_fault_point("table.private_log.append"); !reached) return reached;
        for (Op& op : ops) {
            if (auto written = writer->write_frame(table.mutable_staging(table_internal).txn_id, std::move(op)); !written) {
                return fail(std::move(written.error()));
            }
        }
        if (auto written = writer->write_frame(table.mutable_staging(table_internal).txn_id, Op{Op::TxnCommit{epoch, {}}}); !written) {
            return fail(std::move(written.error()));
        }
        if (auto reached = consult_fault_point("table.private_log.sync"); !reached) return reached;
        return sync_private_log(*writer);
    }();
    if (!logged) {
        // What reached the file is unknown: only a reopen can tell.
        Error outcome = Error::commit_outcome_unknown(epoch, logged.error().message());
        poison_table(table, epoch, outcome);
        return fail(std::move(outcome));
    }

    auto installed = install_commit(table, table.mutable_staging(table_internal).staged.take(), epoch, std::nullopt, ManifestRewrite::EveryCommit);
    reservation.publish();
    if (!installed) {
        poison_table(table, epoch, installed.error());
        return fail(Error::durable_commit(epoch, installed.error().message()));
    }
    // Past the largest id this wraps to 0, the mark of an exhausted space.
    table.mutable_staging(table_internal).txn_id += 1;
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.mutable_counters(table_internal).write_count, 1);
    return epoch;
}

Result<uint64_t> commit_staged_writes(TableEngine& table, const CommitContext* context) {
    const TableCommitServices* shared = table.mutable_staging(table_internal).commit_sink.shared_services();
    if (shared == nullptr) return commit_private(table, context);
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    return commit_shared(table, *shared, context);
}

Result<uint64_t> commit_staged_writes_if_any(TableEngine& table, const CommitContext* context) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    if (!table.mutable_staging(table_internal).staged.empty()) {
        return commit_staged_writes(table, context);
    }
    if (table.mutable_staging(table_internal).commit_sink.private_writer() != nullptr && table.mutable_staging(table_internal).txn_id == 0) {
        return fail(Error::full("standalone transaction id namespace exhausted"));
    }
    return table.mutable_staging(table_internal).epoch_state->visible_epoch();
}

}  // namespace rerazuder::core
