#pragma once

// One ALTER COLUMN of a live table committed as a transaction of its own: the
// table's schema, the catalog and the log change together under one epoch.
// The table engine checks the change and builds the new schema
// (alter_column_def); the catalog command AlterColumn is recorded on a copy
// of the catalog to which a renamed column is carried (column permissions)
// with the security version raised; the log receives the AlterTable record,
// the whole catalog and the commit markers; once they are durable the schema
// is installed in the table and its schema file published, CATALOG saved,
// the catalog swapped and the epoch published.
//
// Before the records are appended every failure leaves the database as it
// was and abandons the epoch. A failed append or sync poisons the database
// (CommitOutcomeUnknown). Once durable, a failure to publish the schema file,
// to save CATALOG, or a fault at "commit.publish.before" or
// "commit.publish.after" poisons the database and reports DurableCommit with
// the epoch; reopening replays the change from the log.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/commit/commit_observer.h"
#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/schema.h"
#include "core/src/table/column_changes.h"

namespace rerazuder::core {

// What an ALTER COLUMN reports: the column as it now stands and the epoch of
// the last commit it made (the backfill's when only that committed; 0 when
// nothing was committed).
struct AlterColumnResult {
    ColumnDef column;
    std::uint64_t epoch = 0;

    friend bool operator==(const AlterColumnResult&, const AlterColumnResult&) = default;
};

// One column change of a table the caller resolved, with the "schema"
// barrier and the metadata mutex held by the caller.
struct ColumnAlteration {
    const Database& database;
    std::string table_name;
    // The id the caller resolved `table_name` to, and its mounted handle.
    std::uint64_t table_id = 0;
    TableHandle handle;
    std::string column_name;
    ColumnChange change;
    // Reported when the change leaves the schema as it is.
    std::optional<std::uint64_t> prior_epoch;
    const CancellationScope* scope = nullptr;
    // Runs once under the log lock just before the first record; its error
    // ends the alteration with nothing written.
    DurableWriteHook hook;
    // Told the outcome of an alteration that changes the schema.
    CommitObserver observer;
};

// In this order, holding each lock from its step to the end: the
// catalog-publication lock exclusively (the session principal reloaded when
// the security version moved); the `ddl` permission judged again by the
// current catalog; Conflict "table {} changed during ALTER" when no live
// table of that name has the resolved id; the table lock; alter_column_def
// over the visible rows (its refusals); an unchanged schema returns the
// column with the prior epoch (0 without one) and writes nothing; the
// catalog copy: a renamed column carried to the column permissions (the
// scope polled every 256 roles) and the security version raised ("security
// catalog version space is exhausted"), the AlterColumn command recorded
// (its validation's refusals), the whole catalog validated; the commit
// sequencer and an epoch; Conflict "table {} changed during ALTER" again when
// the change was judged by the rows (NOT NULL, a type) and a commit wrote the
// table after the pinned read point they were judged at; a transaction id;
// the scope; the hook; then the log records and the publication above. An
// alteration that changes the schema tells the observer, when given, its
// outcome (notify_commit_observer).
Result<AlterColumnResult> commit_column_alteration(const ColumnAlteration& alteration);

}  // namespace rerazuder::core
