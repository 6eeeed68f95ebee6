#pragma once

// The session's change counters: written by the statement layer after each
// data-changing statement, read by changes(), total_changes() and
// last_insert_rowid(), which run on the statement's thread while other
// threads of the session may write.

#include <atomic>
#include <cstdint>

namespace rerazuder::query::functions {

struct ExtendedSqlState {
    // Rows changed by the session's latest data-changing statement.
    std::atomic<std::int64_t> last_changes{0};
    // Rows changed by every data-changing statement since the session began.
    std::atomic<std::int64_t> total_changes{0};
    // The row id the latest insert reported.
    std::atomic<std::int64_t> last_insert_rowid{0};
};

}  // namespace rerazuder::query::functions
