#include "core/src/maintenance/database_checkpoint.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/database/write_admission.h"
#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/maintenance/log_trimming.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"

namespace rerazuder::core {

namespace {

// The tables a pass over the mounted ones takes: first those that hold
// nothing, then the rest.
enum class CheckpointPass : std::uint8_t { HoldingNothing, Rest };

// True when the table was the pass's, judged under its lock with the
// checkpoint itself.
Result<bool> checkpoint_mounted_table(const TableHandle& handle, const TableIndexMaintenance& maintenance,
                                      CheckpointPass pass) {
    TableLockGuard guard = lock_table(handle);
    if (!on_database_log(guard.table())) return true;
    if (pass == CheckpointPass::HoldingNothing && !checkpoint_holds_nothing(guard.table())) return false;
    auto epoch = checkpoint_table_scoped(table_engine_make_mut(guard), maintenance, nullptr, CheckpointFlush::Covering);
    if (!epoch) return fail(std::move(epoch.error()));
    return true;
}

// Per open log, the active segment at its last database checkpoint. An entry
// whose log is gone is dropped when the next log is first seen, so an
// address reused by a later open starts afresh.
class CheckpointMarks {
public:
    // The mark of `log`; none when the log was not looked at yet.
    std::optional<std::uint64_t> mark(const std::shared_ptr<WalLock>& log) {
        std::lock_guard lock(mu_);
        auto found = marks_.find(log.get());
        if (found == marks_.end() || found->second.log.expired()) return std::nullopt;
        return found->second.segment;
    }

    // Sets the mark from `seen` (none: unmarked) to `segment`; false when
    // another caller moved it first.
    bool move(const std::shared_ptr<WalLock>& log, std::optional<std::uint64_t> seen, std::uint64_t segment) {
        std::lock_guard lock(mu_);
        std::erase_if(marks_, [](const auto& entry) { return entry.second.log.expired(); });
        auto found = marks_.find(log.get());
        const std::optional<std::uint64_t> now =
            found == marks_.end() ? std::nullopt : std::optional<std::uint64_t>(found->second.segment);
        if (now != seen) return false;
        marks_.insert_or_assign(log.get(), Mark{log, segment});
        return true;
    }

private:
    struct Mark {
        std::weak_ptr<WalLock> log;
        std::uint64_t segment = 0;
    };
    std::mutex mu_;
    std::map<const WalLock*, Mark> marks_;
};

CheckpointMarks& checkpoint_marks() {
    static CheckpointMarks marks;
    return marks;
}

// Whether a checkpoint is due, and the active segment.
struct DueCheck {
    bool due = false;
    std::uint64_t active = 0;
};

// Under the log mutex when it is free; a busy log is looked at by a later
// commit.
std::optional<DueCheck> checkpoint_due(WalLock& log, std::optional<std::uint64_t> mark) {
    std::unique_lock appending(log.mutex, std::try_to_lock);
    if (!appending.owns_lock()) return std::nullopt;
    const std::uint64_t active = log.wal.active_segment();
    if (mark) return DueCheck{active >= *mark + kCheckpointLogSegments, active};
    // What earlier opens left: one directory listing per open.
    auto long_log = log.wal.closed_segments_exceed(kCheckpointLogSegments);
    return DueCheck{long_log && *long_log, active};
}

}  // namespace

std::shared_ptr<const TableIndexMaintenance> checkpoint_index_maintenance(const DatabaseCore& core) {
    const auto& services = core.table_commit_services();
    return services && services->indexes ? services->indexes : primary_key_index_maintenance();
}

bool on_database_log(const TableEngine& table) {
    return table.staging().commit_sink.shared_services() != nullptr && !table.counters().read_only &&
           !table.counters().poisoned;
}

namespace {

Result<std::uint64_t> checkpoint_tables_and_trim(const DatabaseCore& core,
                                                 const std::set<std::uint64_t>& already_written,
                                                 ActiveSegment active) {
    if (!core.log() || core.read_only_replica()) return std::uint64_t{0};
    auto admitted = admit_write(core);
    if (!admitted) return fail(std::move(admitted.error()));
    const std::shared_ptr<const TableIndexMaintenance> maintenance = checkpoint_index_maintenance(core);
    const std::vector<std::uint64_t> table_ids = core.mounted_tables().table_ids();
    std::set<std::uint64_t> done = already_written;
    const auto pass = [&](CheckpointPass which) -> Result<void> {
        for (std::uint64_t table_id : table_ids) {
            if (done.contains(table_id)) continue;
            const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
            if (!handle) continue;
            auto taken = checkpoint_mounted_table(*handle, *maintenance, which);
            if (!taken) return fail(std::move(taken.error()));
            if (*taken) done.insert(table_id);
        }
        return {};
    };
    {
        // A table that holds nothing publishes only its manifest, which names
        // nothing else: those manifests' entries are flushed together, before
        // the trim that counts on them, instead of one directory flush each.
        // A table with runs flushes each of its entries before the next
        // names it, so it is left to the second pass.
        DeferredFlushes manifests;
        if (auto first = pass(CheckpointPass::HoldingNothing); !first) return fail(std::move(first.error()));
        if (auto flushed = manifests.flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    }
    if (auto rest = pass(CheckpointPass::Rest); !rest) return fail(std::move(rest.error()));
    return trim_covered_log(core, kCheckpointSegmentsToKeep, active);
}

}  // namespace

Result<std::uint64_t> checkpoint_database(const DatabaseCore& core, const std::set<std::uint64_t>& already_written) {
    return checkpoint_tables_and_trim(core, already_written, ActiveSegment::Keep);
}

Result<std::uint64_t> checkpoint_database_at_close(const DatabaseCore& core) {
    return checkpoint_tables_and_trim(core, {}, ActiveSegment::CloseWhenLarge);
}

void checkpoint_database_if_log_grew(const DatabaseCore& core) {
    const std::shared_ptr<WalLock>& log = core.log();
    if (!log || core.read_only_replica()) return;
    const std::optional<std::uint64_t> mark = checkpoint_marks().mark(log);
    const std::optional<DueCheck> check = checkpoint_due(*log, mark);
    if (!check) return;
    if (!check->due) {
        if (!mark) (void)checkpoint_marks().move(log, mark, check->active);
        return;
    }
    // Whoever moves the mark runs the checkpoint.
    if (!checkpoint_marks().move(log, mark, check->active)) return;
    (void)checkpoint_database(core);
}

}  // namespace rerazuder::core
