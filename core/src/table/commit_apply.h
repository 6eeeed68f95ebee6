#pragma once

// Applies the live rows of one committed write set to a table's in-memory
// state: key ownership, the reservoir sample, the memtable and the live-row
// count. Runs after the write set is durable, on the writer's copy.

#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

struct AppliedRow {
    Row row;  // live, with its row id and committed epoch set
    std::optional<types::HlcTimestamp> commit_ts;
};

// With `check_keys` the rows may reuse keys owned by other rows: the owner
// gets a tombstone at the new row's epoch. Without it the caller guarantees
// every row is a fresh insert whose key nobody owns.
void apply_write_set(TableEngine& table, std::vector<AppliedRow> rows, bool check_keys);

// Writes a deletion marker for `row_id`; with `look_up_first` the live count
// falls by one unless the memtable's version at `epoch` is itself deleted.
void put_tombstone(TableEngine& table, uint64_t row_id, uint64_t epoch, std::optional<types::HlcTimestamp> commit_ts,
                   bool look_up_first);

// Deletes a row by id at `epoch`: its version visible there (TTL aside) is
// kept in `deleted_by_key` under its primary key, and a tombstone is written;
// the live count falls only when such a version exists. Fails only when a
// run cannot be read.
Result<void> apply_deletion(TableEngine& table, uint64_t row_id, uint64_t epoch,
                            std::optional<types::HlcTimestamp> commit_ts);

// The index key of a row's primary-key cell (its big-endian key bytes), or
// none when the schema has no primary-key column or the row lacks the cell.
std::optional<KeyBytes> primary_key_of(const Schema& schema, const Row& row);

// The key a row of a table without a primary-key column is indexed under:
// its row id, 8 bytes big-endian.
KeyBytes row_id_key(uint64_t row_id);

}  // namespace rerazuder::core
