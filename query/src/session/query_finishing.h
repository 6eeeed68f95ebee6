#pragma once

// The owners that end a registered query exactly once: the registration
// guard, and the finished statement that carries a statement's result, its
// registration and its gate permit to the kit. The kit converts the result
// and then consumes it with one of the four finishing operations.

#include <memory>
#include <optional>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/runtime/fifo_gate.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

// A statement's record batches; the batch type belongs to the Arrow layer.
namespace arrow {
class RecordBatch;
}
using RecordBatches = std::vector<std::shared_ptr<const arrow::RecordBatch>>;

class RegisteredQueryGuard {
public:
    RegisteredQueryGuard() = default;
    explicit RegisteredQueryGuard(RegisteredQuery query) : query_(std::move(query)) {}
    RegisteredQueryGuard(RegisteredQueryGuard&& other) noexcept : query_(other.take()) {}
    RegisteredQueryGuard& operator=(RegisteredQueryGuard&& other) noexcept;
    RegisteredQueryGuard(const RegisteredQueryGuard&) = delete;
    RegisteredQueryGuard& operator=(const RegisteredQueryGuard&) = delete;
    // Still holding its query: finish_query(Failed, no record). A guard
    // moved from (a statement's result passes through several) has nothing
    // to finish.
    ~RegisteredQueryGuard() {
        if (query_) finish_failed();
    }

    bool holds() const { return query_.has_value(); }
    // The query held, until it is taken or finished; null after.
    const RegisteredQuery* held() const { return query_ ? &*query_ : nullptr; }
    std::optional<RegisteredQuery> take() { return std::exchange(query_, std::nullopt); }

    // complete_query.
    QueryResult<void> complete();
    // Failed with "RESULT_LIMIT_EXCEEDED" (ResultLimit).
    void finish_result_limit();
    // Failed with the serialization failure "SERIALIZATION_FAILED".
    void finish_serialization_failure();
    // Failed without a record.
    void finish_failed();

private:
    std::optional<RegisteredQuery> query_;
};

class FinishedSqlStatement {
public:
    FinishedSqlStatement(RecordBatches batches, RegisteredQueryGuard guard, GatePermit permit);
    FinishedSqlStatement(FinishedSqlStatement&&) noexcept = default;
    FinishedSqlStatement& operator=(FinishedSqlStatement&&) noexcept = delete;
    // Unconsumed: the client went away. Cancels (ClientDisconnected), then
    // finishes Failed without a record, then gives the permit back.
    ~FinishedSqlStatement();

    const RecordBatches& batches() const { return batches_; }
    const std::shared_ptr<QueryControl>& control() const { return control_; }

    // Each ends the query as its guard namesake does, then releases the
    // permit.
    QueryResult<void> complete_registered_query();
    void finish_result_limit();
    void finish_serialization_failure();
    void finish_failed();

private:
    RecordBatches batches_;
    RegisteredQueryGuard guard_;
    std::shared_ptr<QueryControl> control_;
    GatePermit permit_;
};

}  // namespace rerazuder::query
