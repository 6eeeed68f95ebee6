#pragma once

// External-table state committed with a transaction. Each change names an
// external table of the catalog; only the last change of a table counts.
// Before the sequencer its text is written and flushed as the staged file
// "state.json.{txn id}.tmp" in the table's state directory; the log carries
// it as one ExternalTableState record; once the commit is durable the staged
// file is renamed over the table's `state.json`. A commit that stops before
// that drops its staged files with them, so a failed commit leaves none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/database_catalog.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The change of one external table, staged and waiting for its publication.
struct StagedExternalState {
    ExternalStateWrite change;
    // The table's created_epoch when preparation checked it: a table
    // re-registered under the same name since then is another table.
    std::optional<std::uint64_t> created_epoch;
    // Removed when dropped unpublished.
    StagedFile file;
};

// For every table name only its last change, in the order of those last
// changes.
std::vector<ExternalStateWrite> keep_last_external_states(std::vector<ExternalStateWrite> changes);

// Under the catalog read lock, every change must name an external table of
// the catalog (NotFound "external table {} not found"); returns each one's
// created_epoch, in list order.
Result<std::vector<std::optional<std::uint64_t>>> note_external_tables(const DatabaseCatalog& catalog,
                                                                       std::span<const ExternalStateWrite> changes);

// Stages every change in list order (`cancel` checked before every 256th),
// each with the created_epoch noted for it (`created_epochs` parallel to
// `changes`).
Result<std::vector<StagedExternalState>> stage_external_states(
    const DurableDir& root, std::uint64_t txn_id, std::vector<ExternalStateWrite> changes,
    std::span<const std::optional<std::uint64_t>> created_epochs, const CancellationScope* cancel);

// Under the sequencer: every staged table is still the external table
// preparation checked, with the same created_epoch; else Conflict "external
// table {} changed during transaction preparation".
Result<void> check_external_tables_unchanged(const Catalog& catalog, std::span<const StagedExternalState> staged);

// One ExternalTableState {name, state} per staged change, in order.
void append_external_state_records(std::span<const StagedExternalState> staged, std::vector<Op>& records);

// Publishes every staged change in order, each whatever failed before it;
// returns the first failure.
Result<void> publish_external_states(std::span<StagedExternalState> staged);

}  // namespace rerazuder::core
