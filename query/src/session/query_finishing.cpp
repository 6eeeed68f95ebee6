#include "query/src/session/query_finishing.h"


namespace rerazuder::query {

RegisteredQueryGuard& RegisteredQueryGuard::operator=(RegisteredQueryGuard&& other) noexcept {
    if (this != &other) {
        finish_failed();
        query_ = other.take();
    }
    return *this;
}

QueryResult<void> RegisteredQueryGuard::complete() {
    auto query = take();
    if (!query) return {};
    return complete_query(*query);
}

void RegisteredQueryGuard::finish_result_limit() {
    if (auto query = take()) {
        finish_query(*query, QueryState::Failed,
                     QueryFailure::error_code("RESULT_LIMIT_EXCEEDED", TerminalErrorCategory::ResultLimit));
    }
}

void RegisteredQueryGuard::finish_serialization_failure() {
    if (auto query = take()) {
        finish_query(*query, QueryState::Failed, QueryFailure::serialization_failure("SERIALIZATION_FAILED"));
    }
}

void RegisteredQueryGuard::finish_failed() {
    if (auto query = take()) finish_query(*query, QueryState::Failed, QueryFailure::none());
}

FinishedSqlStatement::FinishedSqlStatement(RecordBatches batches, RegisteredQueryGuard guard, GatePermit permit)
    : batches_(std::move(batches)), guard_(std::move(guard)), permit_(std::move(permit)) {
    if (const RegisteredQuery* query = guard_.held()) {
        control_ = query->control;
        permit_.park_in_result(control_->identity().registered_by);
    }
}

FinishedSqlStatement::~FinishedSqlStatement() {
    if (guard_.holds()) {
        control_->request_cancel(core::CancellationReason::ClientDisconnected);
        guard_.finish_failed();
    }
    if (permit_.held()) permit_.release();
}

QueryResult<void> FinishedSqlStatement::complete_registered_query() {
    auto done = guard_.complete();
    permit_.release();
    return done;
}

void FinishedSqlStatement::finish_result_limit() {
    guard_.finish_result_limit();
    permit_.release();
}

void FinishedSqlStatement::finish_serialization_failure() {
    guard_.finish_serialization_failure();
    permit_.release();
}

void FinishedSqlStatement::finish_failed() {
    guard_.finish_failed();
    permit_.release();
}

}  // namespace rerazuder::query
