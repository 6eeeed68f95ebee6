#pragma once

// Backup of an open database into a new directory: a consistent copy as of
// one epoch, described by `_meta/backup.json` and published under the
// destination name in one rename. Writers are held off while the files are
// copied; reads that need no table lock go on.

#include <cstdint>
#include <functional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

// The caller's consent to publish, asked once, immediately before the
// rename: false refuses the publication.
using BackupPublicationCallback = std::function<bool()>;

struct BackupOutcome {
    // The destination's canonical parent joined with its name.
    std::string destination;
    std::uint64_t backup_epoch = 0;
    // 0 when the clock reads earlier than 1970.
    std::uint64_t created_unix_nanos = 0;
    // The description's file entries and the sum of their sizes.
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
};

// Requires the admin permission and an open, unpoisoned database. Under the
// backup lock, the metadata mutex, the catalog-publication lock (shared),
// every mounted table's lock in ascending id, the commit sequencer and the
// log's mutex (the database's one lock order), the log is synced, the
// backup epoch read, the tree copied into a staging directory beside the
// destination and each table's live runs copied beside it. After the locks
// are released, the description is built from the staged copy (its CATALOG
// must load: a damaged one fails the backup) and written last, the callback
// asked, the principal checked again, and the staging directory renamed to
// the destination. Any failure removes the staging directory; the
// destination never appears unless the backup is complete.
// Errors: those of begin_backup; of the permission checks; of admission;
// the scope's error; Cancelled "execution cancelled" when the callback
// refuses; Other "backup publication callback already consumed" for an
// empty callback; Io for copies, the log sync and the rename.
Result<BackupOutcome> backup_database(const Database& database, const std::string& destination,
                                      const CancellationScope& scope, BackupPublicationCallback callback);

}  // namespace rerazuder::core
