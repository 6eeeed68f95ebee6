#pragma once

// The session's open SQL transaction and the operations staged into it until
// COMMIT or ROLLBACK. The statement visitors stage deletes and puts; the SQL
// layer also stages truncations and external-table states, and keeps them in
// memory or in its encrypted spill file.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

// Removes every row; `changes` is the live row count when it was staged.
struct PendingSqlTruncate {
    std::string table;
    uint64_t changes = 0;

    friend bool operator==(const PendingSqlTruncate&, const PendingSqlTruncate&) = default;
};

// Replaces an external table's whole stored state with its module's bytes;
// `changes` is the number of rows the statement changed.
struct PendingSqlExternalState {
    std::string table;
    std::vector<uint8_t> state;
    uint64_t changes = 0;

    friend bool operator==(const PendingSqlExternalState&, const PendingSqlExternalState&) = default;
};

// The alternative order is no format: the encoded form numbers the
// operations itself.
using PendingSqlOp = std::variant<PendingSqlDelete, PendingSqlPut, PendingSqlTruncate, PendingSqlExternalState>;

class StagedSqlTransaction {
public:
    virtual ~StagedSqlTransaction() = default;
    // Stores the operation; fails on the transaction's size limits.
    virtual QueryResult<void> stage(PendingSqlOp op) = 0;
};

}  // namespace rerazuder::core
