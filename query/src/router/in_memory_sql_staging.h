#pragma once

// A staging of SQL operations held in memory only: the stand-in the SQL
// writes stage into until the staging with its encrypted spill file is
// merged (it keeps that staging's calls: stage, stage_all, open, marks,
// rollback_to, discard_all). No size limits apply and nothing spills.

#include <cstdint>
#include <vector>

#include "core/include/sql_reads.h"
#include "query/src/records/query_error.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

class InMemorySqlStaging;

// Reads the operations in staging order; the staging does not change while
// a cursor is in use.
class InMemorySqlStagingCursor {
public:
    // The next operation, or nullptr at the end.
    [[nodiscard]] QueryResult<const core::PendingSqlOp*> next();

private:
    friend class InMemorySqlStaging;
    explicit InMemorySqlStagingCursor(const std::vector<core::PendingSqlOp>* operations) : operations_(operations) {}

    const std::vector<core::PendingSqlOp>* operations_;
    std::size_t position_ = 0;
};

class InMemorySqlStaging final : public StagedOperations {
public:
    [[nodiscard]] QueryResult<void> stage(core::PendingSqlOp op);
    // Every operation of `statement` in order, or none.
    [[nodiscard]] QueryResult<void> stage_all(const InMemorySqlStaging& statement);
    [[nodiscard]] QueryResult<InMemorySqlStagingCursor> open() const;

    std::uint64_t operation_count() const { return operations_.size(); }
    bool empty() const { return operations_.empty(); }

    Marks marks() const override;
    std::optional<core::Result<std::uint64_t>> spill_position() override { return std::nullopt; }
    core::Result<void> rollback_to(const Marks& marks) override;
    void discard_all() override;

private:
    std::vector<core::PendingSqlOp> operations_;
    std::vector<std::uint64_t> sizes_;
    std::uint64_t bytes_ = 0;
};

}  // namespace rerazuder::query
