#pragma once

// Registering an external (virtual) table: its record added to the catalog
// at the change's epoch, its state directory under `_vtab` cleared of
// whatever an earlier table of the same name left, and a log record that
// starts the table's state at that epoch. The record is not a catalog
// command: the catalog version and the command log stay as they are.

#include "core/src/catalog/kept_record.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"

namespace rerazuder::core {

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
