#pragma once

// Creating a table: the CreateTable command recorded on a copy of the
// catalog, the table's storage laid out under tables/{id} and its engine
// built, then the change logged (the CreateTable record, the catalog
// snapshot and the commit markers), synced, the engine mounted, the catalog
// saved and installed and the epoch published, all in the DDL frame of a
// table definition. Registering an external (virtual) table is the other
// creation (below).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog/kept_record.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

// Returns the new table's id. Refusals, before anything is written:
// the permission check (`ddl`); InvalidArgument "table {} already exists or
// is being built" when a live table has the name or a building table intends
// it; InvalidArgument "cannot create a dropped table"; the command's
// validation (schema checks included); Io when the table directory cannot be
// made; the storage creation's errors; Other "schema json: {}". A refusal
// after the table directory was made removes it, so a later creation that
// takes the same id starts from an empty directory. Past the log append the
// frame's outcomes hold (CommitOutcomeUnknown, DurableCommit, poisoning).
// A building table (state Building) is refused with InvalidArgument "table
// {} changed or is already being built" (its final name) when a live table
// has that name, or, for a rebuild, when the live table of that name is not
// the one it replaces, or when another building table is heading for it;
// InvalidArgument "building table {} already exists" when a building table
// has the name; InvalidArgument "table id space exhausted"; the checks every
// new table's schema passes. It is added without a catalog command: the
// command log and catalog version stay as they are.
Result<std::uint64_t> create_table(const Database& database, std::string name, TableState state, Schema schema);

// Live tables made in one change, all or none: every table's directory laid
// out first, then one log commit carrying every CreateTable record and one
// catalog snapshot, then one catalog publication. The tables take ids in
// the order given, each command checked against the catalog with the ones
// before it, under create_table's refusals for a live table. Returns the ids.
// `acting`, when given, is judged for the `ddl` permission in place of the
// session principal (begin_ddl).
Result<std::vector<std::uint64_t>> create_live_tables(const Database& database,
                                                      std::vector<std::pair<std::string, Schema>> tables,
                                                      const std::optional<Principal>& acting = std::nullopt);

// Live tables made by another table-definition change's own log commit (an
// index's publication), in its frame: lay_out() records their CreateTable
// commands on the change's working catalog (in the order given, each seeing
// the ones before) and lays out and flushes their directories, as
// create_live_tables does; logged() hands over their creation records just
// before the change's first append; mount() mounts their engines once the
// change is durable. Ended before logged(), it removes the directories it
// made, so the ids stay unconsumed.
class LiveTablesLayout {
public:
    LiveTablesLayout();
    ~LiveTablesLayout();
    LiveTablesLayout(const LiveTablesLayout&) = delete;
    LiveTablesLayout& operator=(const LiveTablesLayout&) = delete;

    // The command's validation errors, Io when a directory cannot be made
    // or flushed, the storage creation's errors, Other "schema json: {}".
    Result<void> lay_out(const Database& database, Catalog& working,
                         std::vector<std::pair<std::string, Schema>> tables, std::uint64_t epoch);
    // The same for entries already on the working catalog (create_table's
    // one table, live or building).
    Result<void> lay_out_entries(const Database& database, const std::vector<CatalogEntry>& entries);
    [[nodiscard]] std::vector<Op> logged();
    // The mounted tables' ids, in the order given.
    std::vector<std::uint64_t> mount(DatabaseCore& core);

private:
    class UnloggedDirs;
    std::unique_ptr<UnloggedDirs> unlogged_;
    std::vector<TableEngine> engines_;
    std::vector<Op> records_;
};

// Registering an external (virtual) table: its record added to the catalog
// at the change's epoch, its state directory under `_vtab` cleared of
// whatever an earlier table of the same name left, and a log record that
// starts the table's state at that epoch. The record is not a catalog
// command: the catalog version and the command log stay as they are.

// Returns the stored record, its created_epoch the change's epoch. In this
// order: the `ddl` permission (checked again after the principal is
// refreshed); the record's own check; InvalidArgument "table {} already
// exists" when a live table or an external table has the name (a table
// being built or dropped does not count); then, under the commit sequencer,
// `_vtab` made and the table's state directory removed (Io on failure, no
// epoch reserved; what was done stays done); then the catalog publication
// with the ResetExternalTableState record before the snapshot, `hook`
// called first.
Result<ExternalTableEntry> create_external_table(const Database& database, ExternalTableEntry entry,
                                                 const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
