#pragma once

// The checks a commit makes on its write set before anything is written:
// the principal's write permissions, row-level security on every written
// row, and the digest of triggers and table generations that tells whether
// the catalog changed while the commit was being prepared. Each returns
// success or one error and writes nothing; none holds a catalog or table
// lock while it calls out to another check.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/kept_record.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/routines/stored_trigger.h"
#include "core/src/schema/column_def.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// Without a principal: AuthRequired when the database requires
// authentication, else success. With one, per written table: a truncate
// anywhere needs `admin` (checked once, first); a table in no state but
// Dropped is NotFound "live table {} not found during write validation"; a
// table being built needs `ddl` whatever the write; a live table needs the
// insert column grants of its inserted columns, the update column grants of
// its updates' changed columns and `delete` for deletions.
Result<void> authorize_write_set(const Database& database, std::span<const StagedWrite> writes,
                                 const std::optional<Principal>& principal, const CancellationScope* cancel);

// Row-level security over the write set, judged at the transaction's
// snapshot: a new row (insert, an update's new row) must pass the policies'
// write checks, a deleted or updated row as it stood at the snapshot their
// read conditions; a truncate of such a table is refused outright. Passes at
// once when no written live table has row-level security, and for an
// administrator; without a principal AuthRequired. A refusal is
// PermissionDenied for insert, update or delete (a truncate) on the table.
// NotFound "table id {} not mounted" or "row {} not found" (the row id) when
// the row to judge cannot be found.
Result<void> check_write_row_security(const Database& database, std::span<const StagedWrite> writes,
                                      std::uint64_t snapshot_epoch, const std::optional<Principal>& principal,
                                      const CancellationScope* cancel);

// What a commit's preparation relied on in the catalog: the enabled triggers
// (whole, by name), the live tables' (name, id, schema id), and the external
// tables' records as the catalog keeps them.
struct TriggerGenerationDigest {
    std::vector<StoredTrigger> triggers;
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> live_tables;
    std::vector<ExternalTableEntry> external_tables;

    friend bool operator==(const TriggerGenerationDigest&, const TriggerGenerationDigest&) = default;
};

// None when no trigger is enabled (nothing prepared can then depend on it).
std::optional<TriggerGenerationDigest> trigger_generation_digest(const Catalog& catalog);

// The comparison under the sequencer: Conflict "trigger or referenced table
// generation changed during transaction preparation" when the digest of
// `current` differs from the one taken when the commit began.
Result<void> check_trigger_generation(const Catalog& current, const std::optional<TriggerGenerationDigest>& noted);

}  // namespace rerazuder::core
