#pragma once

// The session's open SQL transaction, as the statement visitors stage into
// it: only the two operations they create. The SQL layer implements it over
// its own staged operations (in memory or in its encrypted spill file).

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/row.h"
#include "core/src/table/row_visitors/query_error.h"

namespace rerazuder::core {

struct PendingSqlDelete {
    std::string table;
    uint64_t row_id = 0;

    friend bool operator==(const PendingSqlDelete&, const PendingSqlDelete&) = default;
};

struct PendingSqlPut {
    std::string table;
    RowCells cells;

    friend bool operator==(const PendingSqlPut&, const PendingSqlPut&) = default;
};

using PendingSqlOp = std::variant<PendingSqlDelete, PendingSqlPut>;

class StagedSqlTransaction {
public:
    virtual ~StagedSqlTransaction() = default;
    // Stores the operation; fails on the transaction's size limits.
    virtual QueryResult<void> stage(PendingSqlOp op) = 0;
};

}  // namespace rerazuder::core
