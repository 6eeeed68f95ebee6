#pragma once

// A staging of SQL operations held in memory, for the tests of the writes
// and transactions that stage into one. It can be told to refuse the n-th
// append, as a staging limit or a failed spill write does.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/sql_reads.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::test {

class ListReader final : public StagedOperationReader {
public:
    explicit ListReader(const std::vector<core::PendingSqlOp>* ops) : ops_(ops) {}
    ListReader(const std::vector<core::PendingSqlOp>* ops, std::size_t first) : ops_(ops), position_(first) {}
    QueryResult<const core::PendingSqlOp*> next() override {
        if (position_ >= ops_->size()) return static_cast<const core::PendingSqlOp*>(nullptr);
        return &(*ops_)[position_++];
    }
    StagedOpPosition position() const override { return StagedOpPosition{position_ - 1, 0, 0}; }

private:
    const std::vector<core::PendingSqlOp>* ops_;
    std::size_t position_ = 0;
};

class StagingDouble final : public StagedOperations {
public:
    Marks marks() const override { return Marks{ops.size(), ops.size() * 10, 0}; }
    std::optional<core::Result<std::uint64_t>> spill_position() override { return std::nullopt; }
    QueryResult<void> rollback_to(const Marks& marks) override {
        if (marks.operations > ops.size()) return fail(QueryError::invalid_query_state("marks past the end"));
        ops.resize(marks.operations);
        return {};
    }
    void discard_all() override { ops.clear(); }
    QueryResult<void> stage(core::PendingSqlOp op) override {
        if (refuse_at && *refuse_at == appended) {
            return fail(QueryError::invalid_query_state("staged SQL transaction bytes"));
        }
        ++appended;
        ops.push_back(std::move(op));
        return {};
    }
    std::uint64_t operation_count() const override { return ops.size(); }
    QueryResult<std::unique_ptr<StagedOperationReader>> read_after(
        std::optional<StagedOpPosition> after) const override {
        return std::unique_ptr<StagedOperationReader>(
            std::make_unique<ListReader>(&ops, after ? after->ordinal + 1 : 0));
    }
    QueryResult<core::PendingSqlOp> read_at(StagedOpPosition at) const override {
        if (at.ordinal >= ops.size()) return fail(QueryError::invalid_query_state("position past the end"));
        return ops[at.ordinal];
    }

    std::vector<core::PendingSqlOp> ops;
    // The number of successful appends after which the next one is refused.
    std::optional<std::uint64_t> refuse_at;
    std::uint64_t appended = 0;
};

// Sessions open their transactions over doubles; the last one made is kept.
struct StagingMaker {
    std::shared_ptr<StagingDouble> last;
    StagedOperationsFactory factory() {
        return [this]() -> QueryResult<std::shared_ptr<StagedOperations>> {
            last = std::make_shared<StagingDouble>();
            return std::shared_ptr<StagedOperations>(last);
        };
    }
};

}  // namespace rerazuder::query::test
