#pragma once

// SqlQueryHandle: a statement started by Database.start_sql. Its id, its
// status and cancellation go through the query registry of the database's
// SQL session; its result is taken once, by the first `result` call.

#include <cstdint>
#include <mutex>
#include <optional>

#include "kit-python/src/classes.h"
#include "kit/include/database.h"
#include "query/include/session.h"

namespace rerazuder::kitpy {

// The worker slot is guarded by the mutex, held only while the worker is
// taken out, never while it is waited for.
struct SqlQueryState {
    SqlQueryState(query::QueryId id, kit::SqlWorker started, std::uint64_t rows, std::uint64_t bytes)
        : query_id(id), worker(std::move(started)), max_output_rows(rows), max_output_bytes(bytes) {}
    SqlQueryState(const SqlQueryState&) = delete;
    SqlQueryState& operator=(const SqlQueryState&) = delete;
    // A worker nobody took cancels its statement (the client went away); its
    // thread ends by itself.
    ~SqlQueryState();

    // The worker, or none once a `result` call took it.
    std::optional<kit::SqlWorker> take_worker();

    const query::QueryId query_id;
    std::mutex lock;
    std::optional<kit::SqlWorker> worker;
    const std::uint64_t max_output_rows;
    const std::uint64_t max_output_bytes;
};

Outcome sql_query_handle_id(SqlQueryHandleObject& self);
Outcome sql_query_handle_cancel(SqlQueryHandleObject& self);
Outcome sql_query_handle_status(SqlQueryHandleObject& self);
Outcome sql_query_handle_result(SqlQueryHandleObject& self);

}  // namespace rerazuder::kitpy
