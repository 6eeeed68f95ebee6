#pragma once

// The direct read of a simple query: SELECT columns FROM table WHERE
// conditions over one of the session's engine tables, answered from the
// table engine without planning. It answers only where its result is the
// one the ordinary road would give, batch for batch: literals are fitted to
// their column as the binder fits them, names resolve exactly as written
// (the binder's first choice), every field is nullable, and any shape,
// type, value or read it is not sure of makes it answer nothing, so the
// statement runs the ordinary way. It never runs under access control, in
// an open SQL transaction or over a table with a time-to-live rule.

#include <memory>
#include <optional>
#include <string>

#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"

#include "query/src/records/query_error.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/session/query_control.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::providers {

// One of the session's engine tables opened for a direct read at a read
// point of its own: the database, the pin that holds the read point and the
// table's state there.
struct DirectTable {
    std::shared_ptr<core::Database> database;
    core::SnapshotPin pin;
    core::SnapshotCursor opened;
};

// Nothing for a name that is not one of the session's engine tables (looked
// up as written), without a database, or for a table with a time-to-live
// rule or one whose read hook refuses.
std::optional<DirectTable> open_direct_table(SqlSession& session, const std::string& name,
                                             const core::CancellationScope* scope);

// The answer and the engine table it read (the statement's read set).
struct DirectRead {
    RecordBatches batches;
    std::string table;
};

// One batch, or nothing when the statement is not one this read answers;
// errors only for a failed query checkpoint or a failed batch build.
// A text without WHERE, or with " limit " or " offset " (any case), is not
// parsed here: it is never one, and the planner parses it anyway.
QueryResult<std::optional<DirectRead>> direct_dispatch_select(SqlSession& session, const ParsedStatement& statement,
                                                              QueryControl& control);

}  // namespace rerazuder::query::providers
