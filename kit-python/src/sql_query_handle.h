#pragma once

// SqlQueryHandle: a statement started by Database.start_sql. Its id, its
// status and cancellation go through the query registry of the database's
// SQL session; its result is taken once, by the first `result` call.

#include <cstdint>
#include <mutex>
#include <optional>

#include "kit-python/src/classes.h"
#include "kit-python/src/method_declaration.h"
#include "kit-python/src/payloads.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_worker.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_registry.h"

namespace rerazuder::kitpy {

// The database share a handle keeps while its statement may still run,
// marked as a query handle's.
struct QueryHandleHold {
    SharedKitDatabase kit;
    std::shared_ptr<const QueryHandleMark> mark;
};

// The worker slot and the hold are guarded by the mutex, held only while
// one is taken out, never while the worker is waited for.
struct SqlQueryState {
    SqlQueryState(query::QueryId id, kit::SqlWorker started, std::uint64_t rows, std::uint64_t bytes,
                  QueryHandleHold held)
        : query_id(id),
          registry(started.session->registry),
          worker(std::move(started)),
          hold(std::move(held)),
          max_output_rows(rows),
          max_output_bytes(bytes) {}
    SqlQueryState(const SqlQueryState&) = delete;
    SqlQueryState& operator=(const SqlQueryState&) = delete;
    // A worker nobody took cancels its statement (the client went away); its
    // thread ends by itself.
    ~SqlQueryState();

    // The worker, or none once a `result` call took it.
    std::optional<kit::SqlWorker> take_worker();
    // Lets the database go once the statement has ended: an ended handle
    // keeps nothing that blocks a schema change. Later calls do nothing.
    void release_hold();
    // Whether the statement ended: its registry holds it as finished, or
    // no longer holds it.
    [[nodiscard]] bool has_ended();

    const query::QueryId query_id;
    // The statement's own registry answers its status and cancel, also after
    // the database let the session go.
    const std::shared_ptr<query::QueryRegistry> registry;
    std::mutex lock;
    std::optional<kit::SqlWorker> worker;
    std::optional<QueryHandleHold> hold;
    const std::uint64_t max_output_rows;
    const std::uint64_t max_output_bytes;
};

// Lets go of the database shares of the handles started from `database`
// whose statements ended, and forgets the handles that are gone.
void release_ended_query_handles(DatabasePayload& database);

Outcome sql_query_handle_id(SqlQueryHandleObject& self);
KITPY_METHOD(sql_query_handle, cancel, Shared, (), "");
KITPY_METHOD(sql_query_handle, status, Shared, (), "");
KITPY_METHOD(sql_query_handle, result, Shared, (), "");

}  // namespace rerazuder::kitpy
