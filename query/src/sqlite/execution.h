#pragma once

// One run of a prepared statement: its id, its query, its single read point
// and the state of each scan spec. `rz$ref` carries (execution id, spec
// index), so a nested statement's scans never meet an outer one's.
//
// Memo: a spec's first pass is recorded as it streams; a later xFilter of
// the same spec in the same execution replays the recording once the first
// pass completed (the batches are shared, never copied), else opens a fresh
// pass at the same read point. A pass cut short is discarded. Specs that
// read the same relation's same columns with nothing pushed share one
// recording (a self-join reads its table once).

#include <cstdint>
#include <memory>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query {

// `rz$ref` = execution id in the high bits, spec index in the low 20.
inline constexpr int kScanRefSpecBits = 20;
inline constexpr std::uint32_t kMaxScanSpecs = 1u << kScanRefSpecBits;
inline std::int64_t scan_ref(std::uint64_t execution, std::uint32_t spec) {
    return static_cast<std::int64_t>((execution << kScanRefSpecBits) | spec);
}
inline std::uint64_t scan_ref_execution(std::int64_t ref) { return static_cast<std::uint64_t>(ref) >> kScanRefSpecBits; }
inline std::uint32_t scan_ref_spec(std::int64_t ref) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ref) & (kMaxScanSpecs - 1));
}

// A spec as the vtab reads it.
struct ExecutionScan {
    std::shared_ptr<ScanSource> source;
    std::uint64_t serial = 0;
    // The relation read: specs share a recording only over the same one
    // (two table-function calls share a module's serial, not their rows).
    const void* relation = nullptr;
    // Relation column indexes the batches hold, ascending.
    std::vector<std::uint32_t> projection;
    // No conditions pushed: equal specs give equal rows.
    bool unfiltered = false;
};

class Execution {
public:
    using Batches = std::vector<std::shared_ptr<const arrow::RecordBatch>>;

    // `scans` are the plan's, shared for as long as the execution lives.
    Execution(std::uint64_t id, RegisteredQuery query, std::shared_ptr<const std::vector<ExecutionScan>> scans,
              const ObserverSlot* observer = nullptr);
    Execution(const Execution&) = delete;
    Execution& operator=(const Execution&) = delete;

    // The execution begun afresh for another run, as if newly built, its
    // memo storage kept: only for one nobody else holds.
    void restart(std::uint64_t id, const RegisteredQuery& query,
                 std::shared_ptr<const std::vector<ExecutionScan>> scans, const ObserverSlot* observer);

    std::uint64_t id() const { return id_; }
    const RegisteredQuery& query() const { return query_; }
    ExecutionReadPoint& read_point() { return read_point_; }
    std::size_t scan_count() const { return scans_->size(); }
    const ExecutionScan& scan(std::uint32_t spec) const { return (*scans_)[spec]; }

    // Sources opened (passes that read rows), for the memo's tests.
    std::uint64_t opened(std::uint32_t spec) const { return memo_[memo_of_[spec]].opened; }
    // Time spent in the scan sources (opening passes, producing batches).
    std::uint64_t source_nanos() const { return source_nanos_; }
    void add_source_nanos(std::uint64_t nanos) { source_nanos_ += nanos; }

    // Passes opened over every spec of the execution.
    std::uint64_t passes() const {
        std::uint64_t total = 0;
        for (const Memo& memo : memo_) total += memo.opened;
        return total;
    }

    // The completed recording of a spec, or nullptr.
    const Batches* recorded(std::uint32_t spec) const {
        const Memo& memo = memo_[memo_of_[spec]];
        return memo.state == MemoState::Complete ? &memo.batches : nullptr;
    }
    // Opens a fresh pass over the spec; `recorder` records it when nobody
    // else does and no complete recording exists.
    // `point_key`: the key a point read opens at (ScanContext::point_key).
    QueryResult<std::unique_ptr<ScanCursor>> open(std::uint32_t spec, const void* recorder,
                                                  std::optional<std::int64_t> point_key = std::nullopt);
    // The spec's rows read whole where its source can (ScanSource::read_rows),
    // counted as a pass; none: open() serves. `keyless`: as
    // ScanContext::keyless.
    QueryResult<std::optional<Batches>> read_rows(std::uint32_t spec, std::optional<std::int64_t> point_key,
                                                  KeylessRead* keyless = nullptr);
    // The recording pass of `recorder` delivered a batch / ended / was cut.
    void record(std::uint32_t spec, const void* recorder, std::shared_ptr<const arrow::RecordBatch> batch);
    void complete(std::uint32_t spec, const void* recorder);
    void abandon(std::uint32_t spec, const void* recorder);
    // The execution ended: recordings, the read point and the query go
    // (counts stay).
    void finish();

    // A source that failed while the statement was being cancelled or ran
    // out of time reports the statement's own error, as every checkpoint does.
    QueryError settled(QueryError error) const {
        if (auto checkpoint = query_.control->query_checkpoint(); !checkpoint) return std::move(checkpoint.error());
        return error;
    }

private:
    // Each spec's memo: its own, or an equal earlier spec's.
    void share_memos();

    enum class MemoState : std::uint8_t { Empty, Recording, Complete };
    struct Memo {
        MemoState state = MemoState::Empty;
        const void* recorder = nullptr;
        Batches batches;
        std::uint64_t opened = 0;
    };

    std::uint64_t id_;
    RegisteredQuery query_;
    const ObserverSlot* observer_ = nullptr;
    std::shared_ptr<const std::vector<ExecutionScan>> scans_;
    std::vector<Memo> memo_;
    // The memo each spec records into (an equal earlier spec's, or its own).
    std::vector<std::uint32_t> memo_of_;
    ExecutionReadPoint read_point_;
    std::uint64_t source_nanos_ = 0;
};

}  // namespace rerazuder::query
