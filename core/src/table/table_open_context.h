#pragma once

// What the database hands a table when it mounts an existing table directory
// or creates a new one. The context is consumed: its handles live on in the
// table engine.

#include <memory>
#include <optional>
#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/commit_sink.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

// The database's shared handles every table engine holds: its shared commit
// services (log, sync, sequencer, transaction ids, clock, timestamps,
// lifecycle, poison flag, notifier, index maintenance).
using TableServices = std::shared_ptr<const TableCommitServices>;

struct TableOpenContext {
    std::optional<std::string> name;
    // The database's commit epochs; a mount raises them to the manifest's.
    std::shared_ptr<CommitVisibility> visibility;
    // The table directory; every file of the table is opened beneath it.
    std::shared_ptr<const DurableDir> table_dir;
    std::shared_ptr<const SecretKey> database_key;  // none: a plain database
    // None: the table commits nowhere (a detached sink).
    TableServices services;
    // The database is a read-only replica: the table takes no writes.
    bool read_only = false;
    // The database's page caches, in the table's own namespace; none: the
    // table's runs read their pages uncached.
    RunPageCaches page_caches;
    // Kept by the engine for its access checks; none: no check is supplied.
    std::shared_ptr<const DefaultTableAuthChecker> auth_checker;
};

// The checks a table's schema passes before it is mounted or created, in
// order, stopping at the first failure: columns, defaults, index columns,
// then each index's options.
Result<void> validate_table_schema(const Schema& schema);

// Gives the table the context's handles (a detached sink for a read-only
// replica or a context without services), its directories and keys, and an
// empty in-memory state.
void attach_table_context(TableEngine& table, TableOpenContext context, TableStorageHandles storage);

}  // namespace rerazuder::core
