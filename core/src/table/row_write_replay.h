#pragma once

// Applies the committed row writes that the shared log holds but a table's
// runs do not to the table's in-memory state at open: the memtable, the
// primary-key index and the row-id and AUTO_INCREMENT high-water marks. The
// caller holds the table exclusively (copy-on-write under its lock).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/table/commit_apply.h"
#include "core/src/table/table_engine.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

struct ReplayedDeletion {
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    std::optional<types::HlcTimestamp> commit_ts;

    bool operator==(const ReplayedDeletion&) const = default;
};

// `rows` in log order, each carrying its commit epoch as `committed_epoch`;
// they are applied epoch by epoch, ascending, the input order kept within an
// epoch. Of rows of one epoch sharing a primary key only the last is kept;
// an older owner of the key gets a deletion at the new row's epoch. The
// deletions follow, in order. Full "row-id namespace exhausted" or
// "AUTO_INCREMENT namespace exhausted" refuse the replay before any row is
// applied (the marks of the rows before the offending one are raised).
Result<void> replay_row_writes(TableEngine& table, std::vector<AppliedRow> rows,
                               std::span<const ReplayedDeletion> deletions);

// Drops the primary-key entry of a row deleted at `epoch` when that entry
// still names the row. The key is the row's as of the epoch before; when no
// version shows it, the complete row-to-key map is built from the index.
void unmap_row_primary_key(TableEngine& table, uint64_t row_id, uint64_t epoch);

}  // namespace rerazuder::core
