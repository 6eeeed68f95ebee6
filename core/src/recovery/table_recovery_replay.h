#pragma once

// The second table-recovery pass of an open, after every live table is
// mounted: the committed writes the shared log holds above each table's
// checkpoint epoch (rows, deletions, truncates, runs a transaction wrote
// directly, external-table state) are brought into the mounted tables and
// onto disk, each table's manifest is rewritten, and the commit epochs are
// raised past the newest commit of the log. Records at or below a table's
// checkpoint epoch are in its runs already and are passed over, so a pass
// that fails part-way is simply run again at the next open.

#include <optional>
#include <set>
#include <span>

#include "core/src/catalog/catalog.h"
#include "core/src/database/mounted_tables.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/recovery/table_recovery_services.h"
#include "core/src/wal/commit_services.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// `catalog`: as catalog recovery left it. `records`: the whole log in order,
// committed or not. `database_key`: opens encrypted spilled runs.
// `replayed`, when given, receives the ids of the tables the replay wrote
// rows, deletes, truncates or runs into. `counted`, when given, receives
// those of them whose live-row count the replay took over every row they
// hold once it had written them and that no transaction's run joined: their
// counters are exact, and a recount after the open would find the same.
Result<void> recover_tables(const DurableDir& root, const MountedTables& mounted, const Catalog& catalog,
                            CommitVisibility& visibility, std::span<const WalRecord> records,
                            std::optional<KeyView> database_key, const TableRecoveryServices& services,
                            std::set<uint64_t>* replayed = nullptr, std::set<uint64_t>* counted = nullptr);

}  // namespace rerazuder::core
