#include "query/src/router/in_memory_sql_staging.h"

#include "core/include/values.h"
#include "query/src/records/pending_sql_op_codec.h"

namespace rerazuder::query {

QueryResult<const core::PendingSqlOp*> InMemorySqlStagingCursor::next() {
    if (position_ >= operations_->size()) return static_cast<const core::PendingSqlOp*>(nullptr);
    return &(*operations_)[position_++];
}

QueryResult<void> InMemorySqlStaging::stage(core::PendingSqlOp op) {
    const std::uint64_t size = encode_pending_sql_op(op).size();
    operations_.push_back(std::move(op));
    sizes_.push_back(size);
    bytes_ = core::saturating_add_u64(bytes_, size);
    return {};
}

QueryResult<void> InMemorySqlStaging::stage_all(const InMemorySqlStaging& statement) {
    const Marks before = marks();
    for (const core::PendingSqlOp& op : statement.operations_) {
        if (auto staged = stage(op); !staged) {
            (void)rollback_to(before);
            return staged;
        }
    }
    return {};
}

QueryResult<InMemorySqlStagingCursor> InMemorySqlStaging::open() const { return InMemorySqlStagingCursor(&operations_); }

StagedOperations::Marks InMemorySqlStaging::marks() const { return Marks{operations_.size(), bytes_, 0}; }

core::Result<void> InMemorySqlStaging::rollback_to(const Marks& marks) {
    if (marks.operations > operations_.size()) {
        return core::fail(core::Error::other("staged SQL operations rolled back past their end"));
    }
    while (operations_.size() > marks.operations) {
        bytes_ -= sizes_.back();
        operations_.pop_back();
        sizes_.pop_back();
    }
    return {};
}

void InMemorySqlStaging::discard_all() {
    operations_.clear();
    sizes_.clear();
    bytes_ = 0;
}

}  // namespace rerazuder::query
