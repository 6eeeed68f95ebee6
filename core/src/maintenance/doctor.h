#pragma once

// The doctor: every table the integrity check reports with an error is taken
// out of service in one catalog change at a new epoch (dropped in the
// catalog, its engine poisoned for holders of an earlier handle, unmounted)
// and its directory `tables/{id}` is moved to `_quarantine/{id}` in the
// root, where it stays for inspection.
//
// It runs in the DDL frame like every catalog change, so it passes the same
// gates: the administrator permission, admission (a read-only replica, a
// poisoned and a database that is not open are refused), the "schema"
// barrier, the metadata mutex and the catalog-publication lock, then the
// damaged tables' locks in ascending id, then the commit sequencer and the
// log: the database's one lock order. The integrity check runs inside the
// frame, so the catalog it judged is the one the change is made to.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/backup/backup.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

inline constexpr std::string_view kQuarantineDir = "_quarantine";

struct DoctorOutcome {
    // Ascending, each once.
    std::vector<std::uint64_t> quarantined;
    // The epoch of the drop; present exactly when a table was quarantined.
    std::optional<std::uint64_t> epoch;

    friend bool operator==(const DoctorOutcome&, const DoctorOutcome&) = default;
};

// A check with no error naming a table changes nothing, returns an empty
// outcome and never asks `callback`. Otherwise `callback` is asked once
// before anything is written (false: Cancelled, nothing changed). Errors:
// the frame's refusals; the check's (scope) errors; Other "backup
// publication callback already consumed" for an empty callback; Io when
// `_quarantine` cannot be made a directory; the catalog publication's
// (CommitOutcomeUnknown and DurableCommit poison the database); after the
// drop is published, DurableCommit "DOCTOR dropped table {} but quarantine
// move failed: {}" for the first directory that cannot be moved without
// replacing an entry (later ones stay under `tables`; the database is not
// poisoned).
Result<DoctorOutcome> doctor_database(const Database& database, const CancellationScope& scope,
                                      BackupPublicationCallback callback);

}  // namespace rerazuder::core
