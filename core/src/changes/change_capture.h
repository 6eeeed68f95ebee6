#pragma once

// Change capture: the committed changes still held by the log, as a batch of
// events after a caller's last consumed event id, in log order. Each event is
// one change of one table in one committed transaction: rows put, rows
// deleted (with the before-images the transaction logged), a truncate, or a
// sorted run the commit added. The batch also tells the caller when the
// changes after its position can no longer all be formed (the log was
// trimmed past it, or a run a commit added is gone), so that it rebuilds
// instead of continuing.
//
// Apart from making the log durable before reading it, nothing is written.
// The events carry every table's rows as stored, past row policies and
// column masks, so only an administrator may read them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct CdcEvent {
    std::optional<std::uint64_t> table_id;
    std::optional<std::uint64_t> txn_id;
    std::string stream;  // "changes"
    // The catalog's name for the table id at the time of the read, whatever
    // the entry's state; empty when the catalog no longer holds the id.
    std::string table;
    std::string op;  // "put", "delete", "truncate" or "put_run"
    std::string id;  // "<epoch>:<index>"
    // put: the rows; delete: {"row_ids", "before"}; truncate: null;
    // put_run: {"run_id", "row_count", "min_row_id", "max_row_id", "rows"}.
    std::optional<platform::json::JsonValue> data;
    std::uint64_t epoch = 0;
};

struct CdcBatch {
    // The smallest commit epoch of the committed transactions in the log.
    std::optional<std::uint64_t> oldest_epoch;
    std::vector<CdcEvent> events;
    // The highest epoch the database has published, read after the log.
    std::uint64_t highest_epoch = 0;
    // The changes after the given id cannot all be formed; `events` is empty.
    bool history_incomplete = false;
};

// The events after `since` (every change still in the log without it).
// Refusals: the admin check's (AuthRequired, PermissionDenied, ...);
// InvalidArgument for a malformed `since`; Serialization for rows that do
// not decode; ResourceLimitExceeded naming the limit ("CDC events", "CDC
// decoded rows", ...); the log sync's, the log read's, the replication floor
// read's and the scope's errors unchanged. A failure returns nothing.
Result<CdcBatch> read_cdc_events(const Database& database, std::optional<std::string_view> since,
                                 const CancellationScope& scope);

}  // namespace rerazuder::core
