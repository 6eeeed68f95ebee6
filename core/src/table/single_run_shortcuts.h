#pragma once

// Answers a table held in exactly one sorted run gives from that run alone.
// Where the table has another shape, or anything fails, the answer is the
// one that sends the caller down its general path.

#include <vector>

#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The table is its one run: nothing in memory shadows it and no row expires.
bool reads_from_single_run(const TableEngine& table);

// The row ids (all 64 bits of them) that satisfy every condition when the
// table's rows all lie in its one run and nothing is held in memory; empty
// in every other case and on any failure.
RowIdBitmap single_run_condition_bitmap(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at);

// Whether the table's one run holds every row id once. False with a TTL
// policy, with another number of runs (no file is opened then), or when the
// run cannot be opened.
bool single_run_has_unique_row_ids(const TableEngine& table);

}  // namespace rerazuder::core
