#include "query/src/sqlite/execution.h"

namespace rerazuder::query {

Execution::Execution(std::uint64_t id, RegisteredQuery query, std::shared_ptr<const std::vector<ExecutionScan>> scans,
                     const ObserverSlot* observer)
    : id_(id),
      query_(std::move(query)),
      observer_(observer),
      scans_(std::move(scans)),
      memo_(scans_->size()),
      memo_of_(scans_->size()) {
    share_memos();
}

void Execution::restart(std::uint64_t id, const RegisteredQuery& query,
                        std::shared_ptr<const std::vector<ExecutionScan>> scans, const ObserverSlot* observer) {
    id_ = id;
    query_ = query;
    observer_ = observer;
    scans_ = std::move(scans);
    memo_.assign(scans_->size(), Memo{});
    memo_of_.resize(scans_->size());
    read_point_.release();
    source_nanos_ = 0;
    share_memos();
}

void Execution::share_memos() {
    const std::vector<ExecutionScan>& all = *scans_;
    for (std::uint32_t spec = 0; spec < all.size(); ++spec) {
        memo_of_[spec] = spec;
        const ExecutionScan& scan = all[spec];
        if (!scan.unfiltered) continue;
        for (std::uint32_t earlier = 0; earlier < spec; ++earlier) {
            const ExecutionScan& other = all[earlier];
            if (other.unfiltered && other.serial == scan.serial && other.relation == scan.relation &&
                other.projection == scan.projection) {
                memo_of_[spec] = memo_of_[earlier];
                break;
            }
        }
    }
}

QueryResult<std::unique_ptr<ScanCursor>> Execution::open(std::uint32_t spec, const void* recorder,
                                                          std::optional<std::int64_t> point_key) {
    Memo& memo = memo_[memo_of_[spec]];
    auto cursor = (*scans_)[spec].source->open(ScanContext{read_point_, query_, observer_, point_key, nullptr});
    if (!cursor) return cursor;
    ++memo.opened;
    if (memo.state == MemoState::Empty) {
        memo.state = MemoState::Recording;
        memo.recorder = recorder;
        memo.batches.clear();
    }
    return cursor;
}

QueryResult<std::optional<Execution::Batches>> Execution::read_rows(std::uint32_t spec,
                                                                    std::optional<std::int64_t> point_key,
                                                                    KeylessRead* keyless) {
    auto rows = (*scans_)[spec].source->read_rows(ScanContext{read_point_, query_, observer_, point_key, keyless});
    if (rows && *rows) ++memo_[memo_of_[spec]].opened;
    return rows;
}

void Execution::record(std::uint32_t spec, const void* recorder, std::shared_ptr<const arrow::RecordBatch> batch) {
    Memo& memo = memo_[memo_of_[spec]];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) memo.batches.push_back(std::move(batch));
}

void Execution::complete(std::uint32_t spec, const void* recorder) {
    Memo& memo = memo_[memo_of_[spec]];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) {
        memo.state = MemoState::Complete;
        memo.recorder = nullptr;
    }
}

void Execution::abandon(std::uint32_t spec, const void* recorder) {
    Memo& memo = memo_[memo_of_[spec]];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) {
        memo.state = MemoState::Empty;
        memo.recorder = nullptr;
        memo.batches.clear();
    }
}

void Execution::finish() {
    for (Memo& memo : memo_) {
        memo.batches.clear();
        memo.batches.shrink_to_fit();
        memo.state = MemoState::Empty;
        memo.recorder = nullptr;
    }
    read_point_.release();
    // The query is its caller's again: no hold outlives the run.
    query_ = RegisteredQuery{};
}

}  // namespace rerazuder::query
