#pragma once

// How a failed statement inside an SQL transaction is undone. A scope is
// taken before the statement runs; completed, its release does nothing.
// Released uncompleted (the statement failed, its result broke a limit, or
// it was abandoned), an undoable scope returns the open transaction to the
// point where the statement began, unless the query committed: staged
// operations rolled back to the scope's marks (all discarded when that
// fails), savepoints cut back, and the transaction marked aborted. The
// transaction stays open.

#include <cstdint>
#include <memory>

#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

class StatementScope {
public:
    enum class Kind : std::uint8_t { NoTransaction, InTransaction, InTransactionSpilled };

    // The spill file's position failing to read fails with its I/O error.
    // `query` outlives the scope (the statement's run holds both).
    static QueryResult<StatementScope> begin(SqlSession& session, const RegisteredQuery& query, bool undoable);

    StatementScope(StatementScope&& other) noexcept;
    StatementScope& operator=(StatementScope&&) = delete;
    StatementScope(const StatementScope&) = delete;
    ~StatementScope();

    // The statement succeeded: releasing does nothing.
    void complete() { completed_ = true; }

    Kind kind() const { return kind_; }
    std::uint64_t spill_position() const { return spill_position_; }
    std::uint64_t savepoint_count() const { return savepoint_count_; }

private:
    StatementScope(SqlSession& session, const RegisteredQuery& query)
        : session_(&session), control_(query.control.get()) {}
    void undo();

    SqlSession* session_;
    QueryControl* control_;
    Kind kind_ = Kind::NoTransaction;
    std::uint64_t spill_position_ = 0;
    StagedOperations::Marks marks_;
    std::uint64_t savepoint_count_ = 0;
    bool completed_ = false;
};

}  // namespace rerazuder::query
