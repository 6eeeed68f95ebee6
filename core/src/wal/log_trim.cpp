#include "core/src/wal/log_trim.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace rerazuder::core {

namespace {

class CoverageJudge {
public:
    CoverageJudge(std::span<const SegmentRecords> segments, const LogCoverage& coverage) : coverage_(coverage) {
        lowest_ = coverage.catalog_epoch;
        for (const auto& [table_id, checkpoint] : coverage.table_checkpoints) lowest_ = std::min(lowest_, checkpoint);
        for (const SegmentRecords& segment : segments) {
            for (const WalRecord& record : segment.records) note_outcome(record);
        }
        for (const SegmentRecords& segment : segments) {
            for (const WalRecord& record : segment.records) note_record(record);
        }
    }

    bool covers(const SegmentRecords& segment) const {
        return std::all_of(segment.records.begin(), segment.records.end(), [&](const WalRecord& record) {
            return record.txn_id == 0 || !uncovered_.contains(record.txn_id);
        });
    }

private:
    void note_outcome(const WalRecord& record) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) committed_[record.txn_id] = commit->epoch;
        if (record.op.get_if<Op::TxnAbort>() != nullptr) aborted_.insert(record.txn_id);
    }

    void note_record(const WalRecord& record) {
        if (record.txn_id == 0 || aborted_.contains(record.txn_id)) return;
        const auto commit = committed_.find(record.txn_id);
        if (commit == committed_.end()) {
            // Without an outcome: dead when an earlier open wrote it.
            if ((record.txn_id >> 32) >= coverage_.open_number) uncovered_.insert(record.txn_id);
            return;
        }
        if (commit->second > bound_of(record)) uncovered_.insert(record.txn_id);
    }

    uint64_t table_bound(uint64_t table_id) const {
        const auto found = coverage_.table_checkpoints.find(table_id);
        return found == coverage_.table_checkpoints.end() ? coverage_.catalog_epoch : found->second;
    }

    // Row records answer to their table's checkpoint, catalog records to
    // CATALOG, runs a commit announced to their tables' checkpoints, commit
    // times to nothing, and the rest (external-table state, idempotency
    // keys) to the lowest bound of all.
    uint64_t bound_of(const WalRecord& record) const {
        return std::visit(
            [&](const auto& op) -> uint64_t {
                using T = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<T, Op::Put> || std::is_same_v<T, Op::Delete> ||
                              std::is_same_v<T, Op::Truncate> || std::is_same_v<T, Op::SpilledRows> ||
                              std::is_same_v<T, Op::BeforeImage>) {
                    return table_bound(op.table_id);
                } else if constexpr (std::is_same_v<T, Op::Ddl>) {
                    return coverage_.catalog_epoch;
                } else if constexpr (std::is_same_v<T, Op::TxnCommit>) {
                    return lowest_of_runs(op);
                } else if constexpr (std::is_same_v<T, Op::CommitTimestamp> || std::is_same_v<T, Op::Flush> ||
                                     std::is_same_v<T, Op::TxnAbort>) {
                    return UINT64_MAX;
                } else {
                    return lowest_;
                }
            },
            record.op.value);
    }

    // A commit marker announces the runs its transaction wrote: each is
    // installed above its table's checkpoint.
    uint64_t lowest_of_runs(const Op::TxnCommit& commit) const {
        uint64_t bound = UINT64_MAX;
        for (const AddedRun& run : commit.added_runs) bound = std::min(bound, table_bound(run.table_id));
        return bound;
    }

    const LogCoverage& coverage_;
    uint64_t lowest_ = 0;
    std::unordered_map<uint64_t, uint64_t> committed_;
    std::unordered_set<uint64_t> aborted_;
    std::unordered_set<uint64_t> uncovered_;
};

}  // namespace

std::size_t covered_segment_prefix(std::span<const SegmentRecords> segments, uint64_t active_segment,
                                   uint64_t retain, const LogCoverage& coverage) {
    const CoverageJudge judge(segments, coverage);
    std::size_t closed = 0;
    for (const SegmentRecords& segment : segments) {
        if (segment.segment_number != active_segment) ++closed;
    }
    const std::size_t removable_closed = closed > retain ? closed - static_cast<std::size_t>(retain) : 0;
    std::size_t prefix = 0;
    while (prefix < segments.size() && prefix < removable_closed) {
        const SegmentRecords& segment = segments[prefix];
        if (segment.segment_number == active_segment || !judge.covers(segment)) break;
        ++prefix;
    }
    return prefix;
}

}  // namespace rerazuder::core
