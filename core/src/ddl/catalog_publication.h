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
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

// The envelope bytes a CatalogSnapshot record carries.
Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog);

// The durable half every form shares: the commit timestamp drawn from the
// database's clock (draw_commit_timestamp's refusal, nothing written), then
// write_ddl_records under the log lock (a failure poisons the database and
// is CommitOutcomeUnknown), then make_commit_durable with that timestamp (a
// failed sync poisons and is CommitOutcomeUnknown). Past it the change is
// durable. `hook`, when given, runs under the log lock just before the first
// record; its error is returned with nothing written. The caller holds the
// commit sequencer and `epoch` reserved under it.
Result<void> log_catalog_change(const DatabaseCore& core, std::uint64_t txn_id, std::uint64_t epoch,
                                std::vector<std::uint8_t> catalog_envelope, std::vector<Op> own_records,
                                const DurableWriteHook& hook = {});

// The same with the frame's transaction id and epoch.
Result<void> log_catalog_change(DdlFrame& frame, std::vector<std::uint8_t> catalog_envelope,
                                std::vector<Op> own_records, const DurableWriteHook& hook = {});

// The visible half: persist_catalog, then publish_catalog_epoch. Returns the
// epoch.
Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog);

// publish_commit of the frame's epoch, handed what persist_catalog gave: a
// failure there or at a publication fault point poisons the database and is
// DurableCommit. Returns the epoch.
Result<std::uint64_t> publish_catalog_epoch(DdlFrame& frame, Result<void> persisted);

// Writes CATALOG and, whatever that gave, installs `catalog` as the current
// one, records its security version as published and refreshes the session
// principal from it (a principal whose user incarnation is gone is dropped).
// Returns the file write's result.
Result<void> persist_catalog(const Database& database, Catalog catalog);

// The validating publication of a catalog prepared on a copy whose db_epoch
// is the frame's reserved epoch, in this order: a poisoned database refused;
// the hook; InvalidArgument "catalog epoch {} does not match commit epoch
// {}"; the snapshot monotonicity check against the current catalog; catalog
// validation; encoding; the transaction id; then the durable tail.
// `own_records` go before the snapshot. Returns the epoch.
Result<std::uint64_t> publish_catalog(DdlFrame& frame, Catalog catalog, const DurableWriteHook& hook,
                                      std::vector<Op> own_records = {});

}  // namespace rerazuder::core
