#include "query/src/sqlite/execution.h"

namespace rerazuder::query {

QueryResult<std::unique_ptr<ScanCursor>> Execution::open(std::uint32_t spec, const void* recorder) {
    Memo& memo = memo_[spec];
    auto cursor = scans_[spec].source->open(ScanContext{read_point_, query_});
    if (!cursor) return cursor;
    ++memo.opened;
    if (memo.state == MemoState::Empty) {
        memo.state = MemoState::Recording;
        memo.recorder = recorder;
        memo.batches.clear();
    }
    return cursor;
}

void Execution::record(std::uint32_t spec, const void* recorder, std::shared_ptr<const arrow::RecordBatch> batch) {
    Memo& memo = memo_[spec];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) memo.batches.push_back(std::move(batch));
}

void Execution::complete(std::uint32_t spec, const void* recorder) {
    Memo& memo = memo_[spec];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) {
        memo.state = MemoState::Complete;
        memo.recorder = nullptr;
    }
}

void Execution::abandon(std::uint32_t spec, const void* recorder) {
    Memo& memo = memo_[spec];
    if (memo.state == MemoState::Recording && memo.recorder == recorder) {
        memo.state = MemoState::Empty;
        memo.recorder = nullptr;
        memo.batches.clear();
    }
}

}  // namespace rerazuder::query
