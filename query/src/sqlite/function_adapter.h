#pragma once

// Our function bodies on the connection. Every row of the function table
// that we execute is registered under its internal name only (`rz$<name>`),
// UTF-8, deterministic when immutable, taking any number of arguments: the
// first is the call's type constant, which the adapter decodes and takes off
// before the body sees the rest as borrowed `SqlArg`s. An aggregate that is
// also a window function (the percentiles) registers its value and inverse
// steps as well. A body's error goes to the pending slot and the call
// fails, so it arrives unchanged.

#include <cstdint>
#include <memory>
#include <vector>

#include "query/src/functions/call.h"
#include "query/src/functions/function_table.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

class SqliteConnection;

// What every call of one connection shares: the running execution's fixed
// values and the checkpoint long loops poll.
class FunctionHost final : public functions::Checkpoint {
public:
    explicit FunctionHost(SqliteConnection& connection) : connection_(connection) {
        execution_.checkpoint = this;
    }

    // The running query's checkpoint; nothing outside an execution.
    QueryResult<void> check() const override;

    SqliteConnection& connection() { return connection_; }
    // The session's counters, kept alive for as long as the host is.
    void bind_counters(std::shared_ptr<const functions::ExtendedSqlState> counters) {
        counters_ = std::move(counters);
        execution_.counters = counters_.get();
    }
    const functions::ExecutionContext& execution() const { return execution_; }

    // Fixes the values of one execution (its clock reading); returns the
    // previous ones for a nested execution to restore.
    functions::ExecutionContext begin_execution(std::int64_t statement_time_ns);
    void end_execution(const functions::ExecutionContext& previous) { execution_ = previous; }

private:
    SqliteConnection& connection_;
    std::shared_ptr<const functions::ExtendedSqlState> counters_;
    functions::ExecutionContext execution_;
};

// Registers every function-table row we execute on the host's connection.
QueryResult<void> register_table_functions(FunctionHost& host);
// One row, which must outlive the connection (the table's rows do).
QueryResult<void> register_function_row(FunctionHost& host, const functions::FunctionRow& row);

}  // namespace rerazuder::query
