#include "core/src/recovery/recovered_record_checks.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/schema/row_validation.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_run_keys.h"

namespace rerazuder::core {

namespace {

const CatalogEntry* first_entry(std::span<const CatalogEntry> entries, uint64_t table_id) {
    for (const CatalogEntry& entry : entries) {
        if (entry.table_id == table_id) return &entry;
    }
    return nullptr;
}

// Steps shared by both passes: the entry when the table may receive the
// record, none when it is a dropped table that may.
Result<const CatalogEntry*> resolve_entry(std::span<const CatalogEntry> entries, uint64_t table_id,
                                          uint64_t commit_epoch, uint64_t offset) {
    const CatalogEntry* entry = first_entry(entries, table_id);
    if (entry == nullptr) {
        return fail(Error::corrupt_wal(offset, fmt::format("committed record references unknown table {}", table_id)));
    }
    if (commit_epoch < entry->created_epoch) {
        return fail(Error::corrupt_wal(offset, fmt::format("table {} record epoch {} precedes creation epoch {}",
                                                           table_id, commit_epoch, entry->created_epoch)));
    }
    if (const auto* dropped = std::get_if<DroppedTable>(&entry->state)) {
        // A build table is dropped in the same commit that publishes its rows.
        const bool build_table = entry->name.starts_with(kBuildingTablePrefix);
        const bool before_drop =
            commit_epoch < dropped->at_epoch || (build_table && commit_epoch == dropped->at_epoch);
        if (!before_drop) {
            return fail(Error::corrupt_wal(offset, fmt::format("table {} record epoch {} is not before drop epoch {}",
                                                               table_id, commit_epoch, dropped->at_epoch)));
        }
        return static_cast<const CatalogEntry*>(nullptr);
    }
    return entry;
}

Error spilled_run_differs(uint64_t commit_epoch, RunId run_id) {
    return Error::corrupt_wal(commit_epoch,
                              fmt::format("committed spilled run {} metadata differs from WAL", u128_decimal(run_id)));
}

}  // namespace

RunId added_run_id(const AddedRun& run) { return platform::load_le<RunId>(run.run_id); }

std::string published_run_path(uint64_t table_id, RunId run_id) {
    return fmt::format("tables/{}/_runs/{}", table_id, run_file_name(run_id));
}

std::string spilled_run_path(uint64_t table_id, uint64_t txn_id, RunId run_id) {
    return fmt::format("tables/{}/_txn/{}/{}", table_id, txn_id, run_file_name(run_id));
}

Result<void> resolve_replay_table(std::span<const CatalogEntry> entries, const MountedTables& mounted,
                                  uint64_t table_id, uint64_t commit_epoch, uint64_t offset) {
    auto entry = resolve_entry(entries, table_id, commit_epoch, offset);
    if (!entry) return fail(std::move(entry.error()));
    if (*entry == nullptr) return {};
    if (!mounted.find(table_id)) {
        return fail(Error::corrupt_wal(offset, fmt::format("live table {} has no mounted recovery handle", table_id)));
    }
    return {};
}

Result<const RecoveryPlan*> resolve_plan_table(std::span<const CatalogEntry> entries, const RecoveryPlans& plans,
                                               uint64_t table_id, uint64_t commit_epoch, uint64_t offset) {
    auto entry = resolve_entry(entries, table_id, commit_epoch, offset);
    if (!entry) return fail(std::move(entry.error()));
    if (*entry == nullptr) return static_cast<const RecoveryPlan*>(nullptr);
    if ((*entry)->building() != nullptr) {
        return fail(Error::corrupt_wal(
            offset, fmt::format("building table {} was not normalized before recovery", table_id)));
    }
    auto plan = plans.find(table_id);
    if (plan == plans.end()) {
        return fail(Error::corrupt_wal(offset, fmt::format("live table {} has no recovery plan", table_id)));
    }
    return &plan->second;
}

Result<void> check_external_state_reset(const WalRecord& record, const DdlOp::ResetExternalTableState& reset,
                                        uint64_t commit_epoch) {
    if (reset.generation_epoch == commit_epoch) return {};
    return fail(Error::corrupt_wal(record.sequence,
                                   fmt::format("external state reset epoch {} does not match WAL commit epoch {}",
                                               reset.generation_epoch, commit_epoch)));
}

Result<void> check_spilled_run(const DurableDir& root, uint64_t txn_id, uint64_t commit_epoch, const AddedRun& run,
                               const Schema& schema, std::optional<KeyView> database_key) {
    const RunId run_id = added_run_id(run);
    auto file = open_durable_file_for_read(root, published_run_path(run.table_id, run_id));
    if (!file && file.error().kind() == platform::IoErrorKind::NotFound) {
        file = open_durable_file_for_read(root, spilled_run_path(run.table_id, txn_id, run_id));
        if (!file && file.error().kind() == platform::IoErrorKind::NotFound) {
            return fail(Error::corrupt_wal(commit_epoch,
                                           fmt::format("committed spilled run {} for transaction {} is missing",
                                                       u128_decimal(run_id), txn_id)));
        }
    }
    if (!file) return fail(Error::io(std::move(file.error())));
    auto opened =
        SortedRun::open(std::move(*file), run_schema_of(schema), table_run_open_options(database_key, run.table_id));
    if (!opened) return fail(std::move(opened.error()));
    const RunHeader& header = opened->header();
    const bool deferred = (header.flags & kRunFlagDeferredEpoch) != 0;
    if (header.content_hash != run.content_hash || header.run_id != run_id || header.row_count != run.row_count ||
        header.level != run.level || header.min_row_id != run.min_row_id || header.max_row_id != run.max_row_id ||
        header.schema_id > schema.schema_id || !deferred || header.epoch_created != 0) {
        return fail(spilled_run_differs(commit_epoch, run_id));
    }
    return opened->validate_rows();
}

}  // namespace rerazuder::core
