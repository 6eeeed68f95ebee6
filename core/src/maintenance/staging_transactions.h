#pragma once

// Which transactions are writing staged run files into a `_txn/<id>`
// directory of a table right now. Storage reclamation asks before it removes
// a staging directory named by a transaction id. Transactions that stage
// runs register with the commit pipeline; until it offers the registry, the
// production answer is a "not available" error, never a guess.

#include <cstdint>

#include "core/src/error.h"

namespace rerazuder::core {

class StagingTransactions {
public:
    virtual ~StagingTransactions() = default;
    virtual Result<bool> is_staging(std::uint64_t txn_id) const = 0;
};

// Answers every question with Other "transaction staging registry is not
// available".
const StagingTransactions& unavailable_staging_transactions();

}  // namespace rerazuder::core
