#pragma once

// How a catalog change becomes durable and visible, in this order: the
// change's own log records, a snapshot of the whole new catalog and the two
// commit markers appended under one transaction id; the group-committed
// sync (the commit point); the CATALOG file rewritten; the new catalog
// installed in memory with the session principal refreshed from it; the
// epoch published.
//
// Before the first append a failure leaves nothing behind. A failed append
// or sync poisons the database and reports CommitOutcomeUnknown. Past the
// sync the change is durable: a failed CATALOG write or an injected fault
// at "commit.publish.before" or "commit.publish.after" poisons the database
// and reports DurableCommit; reopening recovers the catalog from the log.

#include <cstdint>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/catalog_access.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

// The durable half every form shares, the first half of the commit routine
// (make_reserved_commit_durable): the commit timestamp drawn from the
// database's clock (draw_commit_timestamp's refusal, nothing written), then
// under the log lock `own_records` and the CatalogSnapshot of
// `catalog_envelope` checked to fit and appended with the commit markers (a
// failed append poisons the database as a failed log write and is
// CommitOutcomeUnknown), then the commit point with that timestamp (a failed
// sync poisons and is CommitOutcomeUnknown). Past it the change is durable.
// `hook`, when given, runs under the log lock just before the first record;
// its error is returned with nothing written. The caller holds the commit
// sequencer and `reservation`, made under it, until it publishes.
Result<void> log_catalog_change(const DatabaseCore& core, const EpochReservation& reservation, std::uint64_t txn_id,
                                std::vector<std::uint8_t> catalog_envelope, std::vector<Op> own_records,
                                const DurableWriteHook& hook = {});

// The same with the frame's transaction id and epoch.
Result<void> log_catalog_change(DdlFrame& frame, std::vector<std::uint8_t> catalog_envelope,
                                std::vector<Op> own_records, const DurableWriteHook& hook = {});

// The visible half: persist_catalog, then publish_catalog_epoch. Returns the
// epoch.
Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog);
// The same with CATALOG's text taken from `envelope`, the bytes
// catalog_snapshot_bytes gave for `catalog` (the change's logged snapshot).
Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog,
                                             std::span<const std::uint8_t> envelope);

// The second half of the commit routine (publish_durable_commit) for the
// frame's epoch, handed what persist_catalog gave: a failure there or at a
// publication fault point poisons the database and is DurableCommit.
// Returns the epoch.
Result<std::uint64_t> publish_catalog_epoch(DdlFrame& frame, Result<void> persisted);

// persist_catalog and catalog_snapshot_bytes: database/catalog_access.h.

// The validating publication of a catalog prepared on a copy whose db_epoch
// is the frame's reserved epoch, in this order: a poisoned database refused;
// the hook; InvalidArgument "catalog epoch {} does not match commit epoch
// {}"; the snapshot monotonicity check against the current catalog; catalog
// validation; encoding; the transaction id; then the durable tail.
// `own_records` go before the snapshot. Returns the epoch.
Result<std::uint64_t> publish_catalog(DdlFrame& frame, Catalog catalog, const DurableWriteHook& hook,
                                      std::vector<Op> own_records = {});

}  // namespace rerazuder::core
