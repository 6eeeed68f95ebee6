#include "query/src/session/statement_scope.h"

#include "query/src/session/query_control.h"

namespace rerazuder::query {

QueryResult<StatementScope> StatementScope::begin(SqlSession& session, const RegisteredQuery& query, bool undoable) {
    StatementScope scope(session, query);
    if (!undoable) return scope;
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (!slot.open) return scope;
    scope.savepoint_count_ = slot.savepoints.size();
    scope.kind_ = Kind::InTransaction;
    if (slot.staged) {
        scope.marks_ = slot.staged->marks();
        if (auto position = slot.staged->spill_position()) {
            if (!*position) return fail(QueryError::core(std::move(position->error())));
            scope.kind_ = Kind::InTransactionSpilled;
            scope.spill_position_ = **position;
        }
    }
    return scope;
}

StatementScope::StatementScope(StatementScope&& other) noexcept
    : session_(other.session_),
      control_(other.control_),
      kind_(other.kind_),
      spill_position_(other.spill_position_),
      marks_(other.marks_),
      savepoint_count_(other.savepoint_count_),
      completed_(other.completed_) {
    // The moved-from scope releases nothing.
    other.completed_ = true;
}

StatementScope::~StatementScope() {
    if (!completed_) undo();
}

void StatementScope::undo() {
    if (kind_ == Kind::NoTransaction) return;
    if (control_->commit_progress().fields.committed) return;
    std::lock_guard lock(session_->transaction_mu);
    SqlTransactionSlot& slot = session_->transaction;
    if (!slot.open) return;
    if (slot.staged && !slot.staged->rollback_to(marks_)) {
        slot.staged->discard_all();
        slot.savepoints.clear();
    }
    if (slot.savepoints.size() > savepoint_count_) slot.savepoints.resize(savepoint_count_);
    slot.aborted = true;
}

}  // namespace rerazuder::query
