#pragma once

// What condition resolution asks of the secondary indexes that are built
// elsewhere: the bitmap index's postings and keys, the FM index's text
// search, and the ranked retrieval of the ANN, sparse and MinHash indexes.
// Resolution calls a probe only for a column whose schema declares the
// index; until the indexes are wired in, the production probes refuse with
// "not available" rather than answer with nothing.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/snapshot_stamp.h"

namespace rerazuder::core {

struct TableEngine;

// The row ids a caller admits; ranked retrieval drops every other candidate.
using AllowSet = std::unordered_set<uint64_t>;

class ConditionIndexProbes {
public:
    virtual ~ConditionIndexProbes() = default;
    // The rows the column's bitmap index files under `key`, over all its layers.
    virtual Result<RowIdBitmap> bitmap_rows(const TableEngine& table, uint16_t column_id,
                                            const KeyBytes& key) const = 0;
    // Every distinct key of the column's bitmap index.
    virtual Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine& table, uint16_t column_id) const = 0;
    // The rows whose text in the column contains `pattern`, in any order.
    virtual Result<std::vector<uint64_t>> fm_rows(const TableEngine& table, uint16_t column_id,
                                                  const std::vector<uint8_t>& pattern) const = 0;
    // The rows an Ann, SparseMatch or MinHashSimilar condition retrieves at
    // `at`, best first, none outside `allow` when one is given; the condition
    // has passed its request check.
    virtual Result<std::vector<uint64_t>> ranked_rows(const TableEngine& table, const QueryCondition& condition,
                                                      const SnapshotStamp& at, const AllowSet* allow) const = 0;
};

// Refuses every probe with Other "{kind} index search is not available".
std::shared_ptr<const ConditionIndexProbes> unavailable_condition_index_probes();

}  // namespace rerazuder::core
