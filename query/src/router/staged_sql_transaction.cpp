#include "query/src/router/staged_sql_transaction.h"

#include <limits>
#include <utility>

#include "platform/include/expected.h"
#include "query/src/records/pending_sql_op_codec.h"
#include "query/src/router/sql_transaction_spill.h"

namespace rerazuder::query {
namespace {

QueryError state_error(const char* text) { return QueryError::invalid_query_state(text); }

QueryResult<core::PendingSqlOp> decode_frame(const std::vector<std::uint8_t>& plaintext) {
    auto op = decode_pending_sql_op(plaintext);
    if (!op) return fail(QueryError::core(core::Error::serialization(std::move(op.error()))));
    return std::move(*op);
}

}  // namespace

struct StagedOperationCursor::Spilled {
    SpillFrameReader reader;
    core::PendingSqlOp current;
};

StagedOperationCursor::StagedOperationCursor() = default;
StagedOperationCursor::StagedOperationCursor(StagedOperationCursor&&) noexcept = default;
StagedOperationCursor& StagedOperationCursor::operator=(StagedOperationCursor&&) noexcept = default;
StagedOperationCursor::~StagedOperationCursor() = default;

QueryResult<const core::PendingSqlOp*> StagedOperationCursor::next() {
    if (remaining_ == 0) return nullptr;
    --remaining_;
    const std::uint64_t ordinal = next_ordinal_++;
    if (!spilled_) {
        // The records are the staging's own: a staging cut back or discarded
        // under its cursor is a caller's fault, never a read past the list.
        if (ordinal >= memory_->size()) platform::invariant_failed("a staging changed under its cursor");
        position_ = {ordinal, 0, 0};
        return &(*memory_)[ordinal];
    }
    const std::uint64_t start = spilled_->reader.offset();
    auto plaintext = spilled_->reader.next_frame();
    if (!plaintext) {
        remaining_ = 0;
        return fail(std::move(plaintext.error()));
    }
    auto op = decode_frame(*plaintext);
    if (!op) {
        remaining_ = 0;
        return fail(std::move(op.error()));
    }
    spilled_->current = std::move(*op);
    position_ = {ordinal, start, spilled_->reader.offset()};
    return &spilled_->current;
}

StagedSqlTransaction::StagedSqlTransaction() = default;
StagedSqlTransaction::~StagedSqlTransaction() = default;
StagedSqlTransaction::StagedSqlTransaction(StagedSqlTransaction&&) noexcept = default;
StagedSqlTransaction& StagedSqlTransaction::operator=(StagedSqlTransaction&&) noexcept = default;

QueryResult<void> StagedSqlTransaction::stage(core::PendingSqlOp op) {
    const std::uint64_t size = pending_sql_op_encoded_size(op);
    if (size > kStagedOperationByteLimit) {
        return fail(QueryError::core(
            core::Error::resource_limit_exceeded("staged SQL operation bytes", size, kStagedOperationByteLimit)));
    }
    if (staged_bytes_ > std::numeric_limits<std::uint64_t>::max() - size) {
        return fail(state_error("SQL transaction staged byte count overflow"));
    }
    const std::uint64_t total = staged_bytes_ + size;
    if (total > kStagedTransactionByteLimit) {
        return fail(QueryError::core(
            core::Error::resource_limit_exceeded("staged SQL transaction bytes", total, kStagedTransactionByteLimit)));
    }
    if (spill_) {
        auto written = spill_->write_frame(encode_pending_sql_op(op));
        if (!written) return fail(std::move(written.error()));
    } else if (memory_.size() < kInMemoryOperationLimit && size <= kInMemoryByteLimit - in_memory_bytes_) {
        // Held as the record itself: reading it back decodes nothing.
        memory_.push_back(std::move(op));
        in_memory_bytes_ += size;
    } else {
        auto moved = move_to_spill(op);
        if (!moved) return moved;
    }
    if (operations_ != std::numeric_limits<std::uint64_t>::max()) ++operations_;
    staged_bytes_ = total;
    return {};
}

// All or nothing: on any failure the new spill is dropped with its file and
// the staging stays in memory as it was.
QueryResult<void> StagedSqlTransaction::move_to_spill(const core::PendingSqlOp& op) {
    auto spill = SqlTransactionSpill::create();
    if (!spill) return fail(std::move(spill.error()));
    for (const core::PendingSqlOp& held : memory_) {
        auto written = (*spill)->write_frame(encode_pending_sql_op(held));
        if (!written) return fail(std::move(written.error()));
    }
    auto written = (*spill)->write_frame(encode_pending_sql_op(op));
    if (!written) return fail(std::move(written.error()));
    spill_ = std::move(*spill);
    memory_.clear();
    memory_.shrink_to_fit();
    in_memory_bytes_ = 0;
    return {};
}

QueryResult<StagedOperationCursor> StagedSqlTransaction::open() const { return open_after(std::nullopt); }

QueryResult<StagedOperationCursor> StagedSqlTransaction::open_after(std::optional<StagedOpPosition> after) const {
    StagedOperationCursor cursor;
    const std::uint64_t first = after ? after->ordinal + 1 : 0;
    if (first > operations_) platform::invariant_failed("a cursor cannot start past the staging's end");
    if (!spill_) {
        cursor.memory_ = &memory_;
        cursor.next_ordinal_ = first;
        cursor.remaining_ = operations_ - first;
        return cursor;
    }
    // A position taken before the staging spilled locates no frame: the
    // frames before it are read (and checked) to find the next one.
    const bool located = after && after->frame_end != 0;
    cursor.spilled_ = std::make_unique<StagedOperationCursor::Spilled>(StagedOperationCursor::Spilled{
        SpillFrameReader(spill_, located ? after->frame_end : 0, located ? first : 0), {}});
    cursor.next_ordinal_ = located ? first : 0;
    cursor.remaining_ = operations_ - cursor.next_ordinal_;
    while (cursor.next_ordinal_ < first) {
        auto op = cursor.next();
        if (!op) return fail(std::move(op.error()));
    }
    return cursor;
}

QueryResult<std::unique_ptr<StagedOperationReader>> StagedSqlTransaction::read_after(
    std::optional<StagedOpPosition> after) const {
    auto cursor = open_after(after);
    if (!cursor) return fail(std::move(cursor.error()));
    return std::unique_ptr<StagedOperationReader>(std::make_unique<StagedOperationCursor>(std::move(*cursor)));
}

QueryResult<core::PendingSqlOp> StagedSqlTransaction::read_at(StagedOpPosition at) const {
    if (at.ordinal >= operations_) platform::invariant_failed("a staged position past the staging's end");
    if (!spill_) return memory_[at.ordinal];
    if (at.frame_end == 0) {
        auto cursor = open_after(at.ordinal == 0 ? std::nullopt
                                                 : std::optional<StagedOpPosition>({at.ordinal - 1, 0, 0}));
        if (!cursor) return fail(std::move(cursor.error()));
        auto op = cursor->next();
        if (!op) return fail(std::move(op.error()));
        return **op;
    }
    SpillFrameReader reader(spill_, at.frame_offset, at.ordinal);
    auto plaintext = reader.next_frame();
    if (!plaintext) return fail(std::move(plaintext.error()));
    return decode_frame(*plaintext);
}

StagedOperations::Marks StagedSqlTransaction::marks() const {
    return Marks{operations_, staged_bytes_, spill_ ? spill_->end_offset() : 0};
}

std::optional<core::Result<std::uint64_t>> StagedSqlTransaction::spill_position() {
    if (!spill_) return std::nullopt;
    return core::Result<std::uint64_t>(spill_->end_offset());
}

QueryResult<void> StagedSqlTransaction::rollback_to(const Marks& marks) {
    const std::uint64_t kept = marks.operations;
    if (marks.spilled != 0) {
        // A spill always holds a frame, so a nonzero end is a spilled mark.
        // Marks of a spill since dropped, or past this one's end, are not
        // this spill's.
        if (!spill_ || marks.spilled > spill_->end_offset() || kept > spill_->frame_count()) {
            return fail(state_error("SQL transaction spill disappeared before rollback"));
        }
        if (auto cut = spill_->cut_back(marks.spilled, kept); !cut) return cut;
        memory_.clear();
        in_memory_bytes_ = 0;
    } else if (spill_) {
        auto cursor = open();
        if (!cursor) return fail(std::move(cursor.error()));
        std::vector<core::PendingSqlOp> ops;
        ops.reserve(static_cast<std::size_t>(std::min(kept, kInMemoryOperationLimit)));
        while (ops.size() < kept) {
            auto op = cursor->next();
            if (!op) return fail(std::move(op.error()));
            if (*op == nullptr) return fail(state_error("SQL transaction spill ended before rollback checkpoint"));
            ops.push_back(std::move(**op));
        }
        // Back in memory: the spill's file closes and disappears once no
        // cursor holds it.
        spill_.reset();
        memory_ = std::move(ops);
        in_memory_bytes_ = marks.bytes;
    } else {
        if (kept > memory_.size()) {
            return fail(state_error("SQL transaction spill ended before rollback checkpoint"));
        }
        memory_.erase(memory_.begin() + static_cast<std::ptrdiff_t>(kept), memory_.end());
        in_memory_bytes_ = marks.bytes;
    }
    operations_ = kept;
    staged_bytes_ = marks.bytes;
    return {};
}

void StagedSqlTransaction::discard_all() {
    spill_.reset();
    memory_.clear();
    memory_.shrink_to_fit();
    operations_ = 0;
    in_memory_bytes_ = 0;
    staged_bytes_ = 0;
}

QueryResult<std::shared_ptr<StagedOperations>> staged_sql_operations() {
    return std::shared_ptr<StagedOperations>(std::make_shared<StagedSqlTransaction>());
}

}  // namespace rerazuder::query
