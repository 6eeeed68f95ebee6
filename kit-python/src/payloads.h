#pragma once

#include <memory>
#include <vector>

#include "kit-python/src/py_ref.h"

namespace rerazuder::kit {
class KitDatabase;
class KitTransaction;
}  // namespace rerazuder::kit

namespace rerazuder::kitpy {

// A running or finished statement started through `start_sql`.
struct SqlQueryState;
// The column-name keys `sql_rows` keeps from one call to the next.
class ResultKeys;

// The kit database, shared by the handle, its transactions, its query handles
// and running statements; the directory closes when the last one lets go.
using SharedKitDatabase = std::shared_ptr<kit::KitDatabase>;

// An open kit transaction. Its deleter rolls back what was not committed and
// frees it.
using OpenKitTransaction = std::unique_ptr<kit::KitTransaction, void (*)(kit::KitTransaction*)>;

// The mark a query handle's share of the kit database carries, so that a
// refused schema change can name what holds the database.
struct QueryHandleMark {};

struct DatabasePayload {
    SharedKitDatabase kit;  // absent once closed
    // One holder per query handle whose statement has not ended.
    std::shared_ptr<const QueryHandleMark> query_handles = std::make_shared<const QueryHandleMark>();
    // The statements of the query handles started here, so that a schema
    // change can let go of those that ended without being asked about.
    std::vector<std::weak_ptr<SqlQueryState>> query_states;
    // Made by the first `sql_rows`; its objects go with the handle.
    std::shared_ptr<ResultKeys> result_keys;

    void release() { kit.reset(); }
};

struct TransactionPayload {
    OpenKitTransaction transaction{nullptr, nullptr};  // absent once committed or rolled back
    PyRef database;                                    // the Database it was begun from
    SharedKitDatabase kit;                             // dropped when the transaction ends

    void release() {
        if (transaction) {
            // The deleter is called directly, not through reset(), so that a
            // panic in the rollback reaches the caller instead of terminating.
            auto close = transaction.get_deleter();
            close(transaction.release());
        }
        kit.reset();
        database.reset();
    }
};

struct SqlQueryHandlePayload {
    std::shared_ptr<SqlQueryState> state;

    void release() { state.reset(); }
};

}  // namespace rerazuder::kitpy
