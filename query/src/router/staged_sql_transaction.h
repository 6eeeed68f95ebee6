#pragma once

// The operations a writing statement or an open SQL transaction has staged,
// in staging order, until they are committed as one engine transaction.
// Few and small, they stay in memory as records; past 1,024 operations or
// 8 MiB of encoded operations every one of them moves to an encrypted spill
// file (sql_transaction_spill.h) and later ones are appended there. Every
// size is an operation's encoded size (pending_sql_op_codec.h).
//
// A staging has one owner at a time and no lock: the statement that
// stages into it, or the session's transaction slot under its lock. While a
// cursor over a staging is in use the staging is not changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/sql_reads.h"
#include "query/src/records/query_error.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

class SqlTransactionSpill;

inline constexpr std::uint64_t kStagedOperationByteLimit = 67'108'864;    // one operation
inline constexpr std::uint64_t kStagedTransactionByteLimit = 536'870'912;  // one staging
inline constexpr std::uint64_t kInMemoryOperationLimit = 1'024;
inline constexpr std::uint64_t kInMemoryByteLimit = 8'388'608;

// Reads a staging's operations in staging order: the in-memory records as
// they are, or the spill's frames, each verified before it is decoded. A
// cursor that returned an error is not used again.
class StagedOperationCursor final : public StagedOperationReader {
public:
    StagedOperationCursor(StagedOperationCursor&&) noexcept;
    StagedOperationCursor& operator=(StagedOperationCursor&&) noexcept;
    ~StagedOperationCursor() override;

    // The next operation, or nullptr at the end. The pointer is good until
    // the next call (in memory it points into the staging).
    [[nodiscard]] QueryResult<const core::PendingSqlOp*> next() override;
    // The position of the operation `next` returned last.
    StagedOpPosition position() const override { return position_; }

private:
    friend class StagedSqlTransaction;
    struct Spilled;
    StagedOperationCursor();

    const std::vector<core::PendingSqlOp>* memory_ = nullptr;
    std::unique_ptr<Spilled> spilled_;
    std::uint64_t remaining_ = 0;
    std::uint64_t next_ordinal_ = 0;
    StagedOpPosition position_;
};

class StagedSqlTransaction final : public StagedOperations {
public:
    StagedSqlTransaction();
    ~StagedSqlTransaction() override;
    StagedSqlTransaction(StagedSqlTransaction&&) noexcept;
    StagedSqlTransaction& operator=(StagedSqlTransaction&&) noexcept;

    // Appends `op`. Refused (staging unchanged): an operation above
    // kStagedOperationByteLimit or a staging that would pass
    // kStagedTransactionByteLimit (ResourceLimitExceeded "staged SQL
    // operation bytes" / "staged SQL transaction bytes"), and a failed move
    // to the spill. A failed append to an existing spill leaves the counts
    // unchanged; the staging must then be rolled back to earlier marks.
    [[nodiscard]] QueryResult<void> stage(core::PendingSqlOp op) override;
    // Positioned before the first operation; the staging does not change.
    [[nodiscard]] QueryResult<StagedOperationCursor> open() const;
    // Positioned after `after` (a position a cursor of this staging gave):
    // the operations staged since that one. nullopt opens from the first.
    [[nodiscard]] QueryResult<StagedOperationCursor> open_after(std::optional<StagedOpPosition> after) const;
    // The one operation at `at`, a position a cursor of this staging gave
    // since the staging last went back past it.
    [[nodiscard]] QueryResult<core::PendingSqlOp> read_at(StagedOpPosition at) const override;
    [[nodiscard]] QueryResult<std::unique_ptr<StagedOperationReader>> read_after(
        std::optional<StagedOpPosition> after) const override;

    std::uint64_t operation_count() const override { return operations_; }
    std::uint64_t staged_bytes() const { return staged_bytes_; }
    std::uint64_t in_memory_bytes() const { return in_memory_bytes_; }
    bool spilled() const { return spill_ != nullptr; }
    bool empty() const { return operations_ == 0; }

    // StagedOperations. The marks are the operation count, the staged byte
    // count and the spill's end offset (0 in memory: a spill always holds a
    // frame). Rolling back to marks taken in memory after the staging
    // spilled reads the kept operations back and drops the spill; to marks
    // taken spilled, the spill is cut at their offset. Marks are used last
    // in, first out: marks taken after the ones rolled back to are not used
    // again.
    Marks marks() const override;
    std::optional<core::Result<std::uint64_t>> spill_position() override;
    QueryResult<void> rollback_to(const Marks& marks) override;
    // Empty, in memory again; the spill file closes and disappears.
    void discard_all() override;

private:
    [[nodiscard]] QueryResult<void> move_to_spill(const core::PendingSqlOp& op);

    // Present once spilled; then `memory_` is empty and `in_memory_bytes_` 0.
    std::shared_ptr<SqlTransactionSpill> spill_;
    std::vector<core::PendingSqlOp> memory_;
    std::uint64_t operations_ = 0;
    std::uint64_t in_memory_bytes_ = 0;
    std::uint64_t staged_bytes_ = 0;
};

// The staging every SQL transaction of a database session opens.
QueryResult<std::shared_ptr<StagedOperations>> staged_sql_operations();

}  // namespace rerazuder::query
