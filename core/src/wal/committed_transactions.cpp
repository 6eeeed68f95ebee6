#include "core/src/wal/committed_transactions.h"

namespace rerazuder::core {

CommitEpochs committed_epochs(std::span<const WalRecord> records) {
    CommitEpochs epochs;
    for (const WalRecord& record : records) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) {
            epochs.insert_or_assign(record.txn_id, commit->epoch);
        }
    }
    return epochs;
}

}  // namespace rerazuder::core
