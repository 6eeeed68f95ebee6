#pragma once

// What a body receives besides its arguments, and the two shapes of body the
// function table points at: a scalar body, and an aggregate's per-group
// state. The SQLite adapter decodes the leading type constant, builds the
// context and hands the remaining arguments over as borrowed views.

#include <cstdint>
#include <memory>
#include <span>

#include "query/src/functions/session_counters.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// The statement's checkpoint (cancellation and deadline), polled by long
// loops every 256 steps.
class Checkpoint {
public:
    virtual ~Checkpoint() = default;
    virtual QueryResult<void> check() const = 0;
};

// Fixed for one execution of a statement, so every call of it agrees.
struct ExecutionContext {
    // The execution's clock reading, taken once when the execution starts:
    // nanoseconds since 1970-01-01 00:00:00 UTC.
    std::int64_t statement_time_ns = 0;
    // What one value an aggregate builds may hold (the statement byte limit).
    std::uint64_t value_byte_limit = 67'108'864;
    // None in tests; the bridge passes the statement's.
    const Checkpoint* checkpoint = nullptr;
    // The session's counters; none outside a session (the counter functions
    // then read 0).
    const ExtendedSqlState* counters = nullptr;
};

struct CallContext {
    const TypeConstant& types;
    const ExecutionContext& execution;
};

using ScalarBody = QueryResult<SqlValue> (*)(const CallContext& call, std::span<const SqlArg> args);

// One group's state of an aggregate of ours. `step` sees each input row's
// arguments in input order; `finish` is called once, after the last row (or
// with no rows at all for an empty group).
class AggregateState {
public:
    virtual ~AggregateState() = default;
    virtual QueryResult<void> step(const CallContext& call, std::span<const SqlArg> args) = 0;
    virtual QueryResult<SqlValue> finish(const CallContext& call) = 0;

    // Window use, for the rows whose function-table row says `window`: the
    // value of the rows so far, leaving the state usable, and one row
    // leaving the frame.
    virtual QueryResult<SqlValue> value(const CallContext& call) {
        (void)call;
        return fail(QueryError::invalid_query_state("aggregate has no window value"));
    }
    virtual QueryResult<void> retract(const CallContext& call, std::span<const SqlArg> args) {
        (void)call;
        (void)args;
        return fail(QueryError::invalid_query_state("aggregate cannot retract a row"));
    }
};

using AggregateFactory = std::unique_ptr<AggregateState> (*)();

}  // namespace rerazuder::query::functions
