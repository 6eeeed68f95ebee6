#pragma once

// How every SQL write ends. A writing statement lists its changes and hands
// the list over whole: outside an SQL transaction it is committed at once as
// one engine transaction; inside one it is appended to the transaction's
// staging, all of it or (on a failure) none: the staging's marks are taken
// first and it goes back to them. COMMIT commits a transaction's staging the
// same way. After a commit only the external tables it wrote get new
// providers.
//
// Change counts: a statement sets `changes` and adds its rows to
// `total_changes` when it stages them (in a transaction) or commits them;
// COMMIT sets `changes` to the transaction's rows and adds nothing, so every
// row is counted once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

inline constexpr std::uint8_t kEventBeforeCoreCommit = 9;
inline constexpr std::uint8_t kEventReplayCheck = 5;
inline constexpr std::uint8_t kEventOperationsStaged = 11;

// Rebuilds the session's provider of an external table after a commit
// changed its state. Production re-registers the table with the session's
// executor; external tables' own providers replace that when they land.
class ExternalTableRefresh {
public:
    virtual ~ExternalTableRefresh() = default;
    // `query` is null for the retry that no cancellation may interrupt.
    virtual QueryResult<void> rebuild(SqlSession& session, const std::string& table, const RegisteredQuery* query) = 0;
};
std::shared_ptr<ExternalTableRefresh> executor_external_table_refresh();

// What a committing path needs besides the session and the query.
struct WriteTarget {
    std::shared_ptr<const core::Database> database;
    std::shared_ptr<ExternalTableRefresh> refresh;
};

// A statement's own operations, in the order it made them. They come from
// a syntax tree already held whole, so they are kept as a list; the
// transaction's staging (with its limits and spill) takes them over.
using StatementOps = std::vector<core::PendingSqlOp>;

// Reads a statement's list as a staging is read.
class OperationListReader final : public StagedOperationReader {
public:
    explicit OperationListReader(const StatementOps& ops) : ops_(&ops) {}
    QueryResult<const core::PendingSqlOp*> next() override;
    StagedOpPosition position() const override { return StagedOpPosition{position_ - 1, 0, 0}; }

private:
    const StatementOps* ops_;
    std::size_t position_ = 0;
};

// What a commit of the operations reports, read in one pass: the rows they
// affect (the Puts, or when there is none the Deletes, plus every
// Truncate's and ExternalState's changes, saturating) and the external
// tables whose state they replace, each once, in order of first appearance:
// the only providers a commit rebuilds.
struct OperationSummary {
    std::uint64_t affected_rows = 0;
    std::vector<std::string> external_tables;
};
QueryResult<OperationSummary> summarize_operations(StagedOperationReader& ops, const RegisteredQuery& query);

// The primary-key value of the last Put whose key cell is an Int64 of 0 or
// more; none without a primary-key column.
QueryResult<std::optional<std::int64_t>> last_inserted_key(const StatementOps& ops, const core::Schema& schema,
                                                           const RegisteredQuery& query);


// Commits `count` operations read from `ops` as one engine transaction at
// the session's isolation (SERIALIZABLE: the session principal must be the
// database principal, and the tables read are registered): a Delete
// directly followed by a Put into the same table is one update of that row.
// Nothing for none. A commit is recorded in the query's progress before it
// returns; a failure at or after the commit point is CommitOutcome or
// OutcomeUnknown.
QueryResult<std::optional<std::uint64_t>> commit_sql_transaction(SqlSession& session, const WriteTarget& target,
                                                                 std::uint64_t count, StagedOperationReader& ops,
                                                                 const RegisteredQuery& query);

// The counters a refresh leaves behind.
struct ChangeCount {
    std::uint64_t rows = 0;
    bool add_to_total = true;
    std::optional<std::int64_t> last_insert_key;
};

// `changes` takes `count.rows`; `total_changes` grows by them when asked.
void set_counters(SqlSession& session, const ChangeCount& count);

// Rebuilds the providers of the named external tables (a committed query's
// cancellation does not stop the table in hand), then sets the counters and
// invalidates the session caches whatever happened.
QueryResult<void> refresh_session_after_commit(SqlSession& session, const WriteTarget& target,
                                               const std::vector<std::string>& tables, const ChangeCount& count,
                                               const RegisteredQuery& query);

// The end of a writing statement: see the header comment. `changes` and
// `total_changes` take the statement's rows here, once.
QueryResult<void> finish_sql_write(SqlSession& session, const WriteTarget& target, const StatementOps& ops,
                                   std::uint64_t affected_rows, std::optional<std::int64_t> last_insert_key,
                                   const RegisteredQuery& query);

}  // namespace rerazuder::query
