#include "core/src/wal/transaction_append.h"

#include <utility>

namespace rerazuder::core {

Result<void> check_transaction_fits(const Wal& wal, uint64_t txn_id, std::vector<Op>& ops) {
    for (Op& op : ops) {
        if (auto fits = wal.check_frame_fits(txn_id, op); !fits) return fits;
    }
    return {};
}

CommitLogResult<uint64_t> append_transaction_to_wal(Wal& wal, uint64_t txn_id, uint64_t epoch,
                                                    types::HlcTimestamp commit_ts, std::vector<Op> ops,
                                                    std::vector<AddedRun> added_runs, LeadingOps leading) {
    for (std::size_t i = 0; i < leading.count; ++i) {
        Op op = leading.make(i);
        if (auto fits = wal.check_frame_fits(txn_id, op); !fits) {
            return tl::make_unexpected(CommitLogError::failure(fits.error().message()));
        }
        if (auto seq = wal.append(txn_id, std::move(op)); !seq) {
            return tl::make_unexpected(CommitLogError::failure(seq.error().message()));
        }
    }
    for (Op& op : ops) {
        if (auto seq = wal.append(txn_id, std::move(op)); !seq) {
            return tl::make_unexpected(CommitLogError::failure(seq.error().message()));
        }
    }
    if (auto seq = wal.write_frame(txn_id, Op{Op::CommitTimestamp{commit_timestamp_nanos(commit_ts)}}); !seq) {
        return tl::make_unexpected(CommitLogError::failure(seq.error().message()));
    }
    auto last = wal.write_frame(txn_id, Op{Op::TxnCommit{epoch, std::move(added_runs)}});
    if (!last) return tl::make_unexpected(CommitLogError::failure(last.error().message()));
    return *last;
}

}  // namespace rerazuder::core
