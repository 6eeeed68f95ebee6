#pragma once

// Two sets of table ids computed while a database opens and replays its log:
// the tables whose schema differs between two table lists, and the tables a
// committed transaction truncated. What to do with them is the open path's.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The ids of `entries` whose first catalog entry of the same id has a schema
// with another JSON encoding. A schema that cannot be encoded differs from
// one that can; two that cannot are taken as equal. Ids the catalog lacks are
// left out.
std::unordered_set<uint64_t> collect_schema_changes(const std::vector<CatalogEntry>& entries, const Catalog& catalog);

// Adds to `out` the table id of every truncate among `records` whose
// transaction id is a key of `commits` (the replay's committed transactions).
template <class CommitValue>
void collect_committed_truncates(std::span<const WalRecord> records,
                                 const std::unordered_map<uint64_t, CommitValue>& commits,
                                 std::unordered_set<uint64_t>& out) {
    if (commits.empty()) return;
    for (const WalRecord& record : records) {
        const Op::Truncate* truncate = record.op.get_if<Op::Truncate>();
        if (truncate != nullptr && commits.contains(record.txn_id)) out.insert(truncate->table_id);
    }
}

}  // namespace rerazuder::core
