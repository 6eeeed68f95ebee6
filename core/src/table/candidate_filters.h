#pragma once

// Narrowing a ranked or similarity read's candidate rows to those the
// reader's row policies admit, reading only the columns those policies look
// at, one column at a time for all candidates, under the query's budget.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Who reads which table, as the caller knows it.
struct CandidateReadSecurity {
    std::string_view table_name;
    const SecurityCatalog& security;
    const Principal& principal;
};

// Every candidate (once) when there are none, the principal is an
// administrator, or the table is not listed in rls_tables: then nothing is
// fetched, charged or traced. Otherwise the policy columns are fetched at
// `at` with expiry cut at the budget's start (now without a budget), the
// budget's scope checked before the first column and each later one, the
// budget charged the candidate count (repeats included) plus the values
// matched, and the admitted ids returned; the trace frame gets the time,
// inputs and matches. Cancellation, deadline, WorkBudgetExceeded and fetch
// errors are returned with nothing partial.
Result<RowIdBitmap> rls_filter_candidate_ids(const TableEngine& table, const std::vector<uint64_t>& candidates,
                                             const SnapshotStamp& at, const CandidateReadSecurity& reader,
                                             const AiQueryBudget* budget);

}  // namespace rerazuder::core
