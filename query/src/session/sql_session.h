#pragma once

// The SQL layer's working context for one open database: the executor half
// with every table registered, and the per-session state statements share
// (tables, result cache, views, prepared statements, the SQL transaction
// slot, the query registry, the execution gate and the observer slot).
// Every mutable field has its own lock; the only nesting is the transaction
// slot's lock held while the default isolation is read. The foreign-key join
// aggregation runs with the tables lock held.

#include <atomic>
#include <functional>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/include/database/table_handle.h"
#include "core/include/security/principal.h"
#include "core/include/sql_reads.h"
#include "query/src/functions/session_counters.h"
#include "query/src/plan/fk_join_fast_path.h"
#include "query/src/session/session_views.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/fifo_gate.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/session_seams.h"

namespace rerazuder::core {
class Database;
}  // namespace rerazuder::core

namespace rerazuder::query {

enum class IsolationLevel : std::uint8_t { ReadCommitted, RepeatableRead, Serializable };

// Where one staged operation lives: its place in staging order and, once
// spilled, the offsets of its frame's start and end in the spill file.
struct StagedOpPosition {
    std::uint64_t ordinal = 0;
    std::uint64_t frame_offset = 0;
    std::uint64_t frame_end = 0;
    friend bool operator==(const StagedOpPosition&, const StagedOpPosition&) = default;
};

// Reads staged operations in staging order; the staging does not change
// while a reader is in use. A reader that returned an error is not used again.
class StagedOperationReader {
public:
    virtual ~StagedOperationReader() = default;
    // The next operation, or nullptr at the end; good until the next call.
    [[nodiscard]] virtual QueryResult<const core::PendingSqlOp*> next() = 0;
    // The position of the operation `next` returned last.
    virtual StagedOpPosition position() const = 0;
};

// The open transaction's staged operations, which the router's transactions
// fill; a statement scope takes their marks and rolls back to them.
class StagedOperations {
public:
    struct Marks {
        std::uint64_t operations = 0;
        std::uint64_t bytes = 0;
        std::uint64_t spilled = 0;
        friend bool operator==(const Marks&, const Marks&) = default;
    };
    virtual ~StagedOperations() = default;
    virtual Marks marks() const = 0;
    // The spill file's current position; nothing while nothing is spilled.
    virtual std::optional<core::Result<std::uint64_t>> spill_position() = 0;
    // Fails with the engine's I/O error or the staging's own text; the
    // staging may then be discarded whole.
    virtual QueryResult<void> rollback_to(const Marks& marks) = 0;
    // Every staged operation gone: spill file closed, counters cleared.
    virtual void discard_all() = 0;
    // Appends one operation. A refusal (a limit, a failed spill write) may
    // leave a partial append behind: the caller rolls back to its marks.
    [[nodiscard]] virtual QueryResult<void> stage(core::PendingSqlOp op) = 0;
    virtual std::uint64_t operation_count() const = 0;
    // Positioned after `after`, a position a reader of this staging gave
    // since the staging last went back past it; nullopt reads from the first.
    [[nodiscard]] virtual QueryResult<std::unique_ptr<StagedOperationReader>> read_after(
        std::optional<StagedOpPosition> after) const = 0;
    // The one operation at `at`, a position a reader of this staging gave
    // since the staging last went back past it.
    [[nodiscard]] virtual QueryResult<core::PendingSqlOp> read_at(StagedOpPosition at) const = 0;
    // Positioned before the first operation.
    [[nodiscard]] QueryResult<std::unique_ptr<StagedOperationReader>> read() const { return read_after(std::nullopt); }
};

// Makes the empty staging a BEGIN opens.
using StagedOperationsFactory = std::function<QueryResult<std::shared_ptr<StagedOperations>>()>;
// Until the staging is wired in: "staged SQL operations are not available".
QueryResult<std::shared_ptr<StagedOperations>> unavailable_staged_operations();

// A savepoint: its name (normalised) and the staging's marks when it was
// taken.
struct SqlSavepoint {
    std::string name;
    StagedOperations::Marks marks;
};

// The fields of the open SQL transaction the session itself touches.
struct SqlTransactionSlot {
    bool open = false;
    std::shared_ptr<StagedOperations> staged;
    bool holds_locks = false;
    std::uint64_t lock_owner = 0;
    std::vector<SqlSavepoint> savepoints;
    std::set<std::string> read_set;
    bool aborted = false;
    std::optional<IsolationLevel> isolation;
};

// Results of repeatable queries by (working text, data version, security
// generation); entries evicted least recently used.
class ResultCache {
public:
    struct Key {
        std::string text;
        std::uint64_t data_version = 0;
        std::uint64_t security_generation = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    ResultCache(std::uint64_t capacity, std::uint64_t max_bytes) : capacity_(capacity), max_bytes_(max_bytes) {}

    // A hit's batches, the engine tables its statement read (a hit notes
    // them as SERIALIZABLE reads, as planning would have) and the batches'
    // Arrow bytes as stored.
    struct Hit {
        RecordBatches batches;
        std::vector<std::string> reads;
        std::uint64_t size = 0;
    };
    std::optional<Hit> lookup(const Key& key);
    // `size` is the batches' Arrow bytes; above the byte limit nothing is kept.
    // Every lookup and insert advances the clock.
    void insert(Key key, std::shared_ptr<const RecordBatches> batches, std::uint64_t size,
                std::vector<std::string> reads = {});
    void clear();

    std::uint64_t clock() const { return clock_; }
    std::uint64_t bytes() const { return bytes_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::shared_ptr<const RecordBatches> batches;
        std::vector<std::string> reads;
        std::uint64_t size = 0;
        // The entry's node in by_use_.
        std::list<const Key*>::iterator use;
    };
    void evict_oldest();

    std::uint64_t capacity_;
    std::uint64_t max_bytes_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    // Every entry's key, least recently used first (the keys live in
    // entries_): a hit moves its node to the end by relinking it, so a hit
    // allocates and frees nothing.
    std::list<const Key*> by_use_;
    std::uint64_t clock_ = 0;
    std::uint64_t bytes_ = 0;
};

// A prepared statement's bound form; the binder's.
class PreparedStatement;
// A database that ATTACH added; the administration statements'.
class AttachedDatabase;

// Shared with the extended SQL functions, which run on the statement's thread.
using functions::ExtendedSqlState;

struct SqlSession {
    std::shared_ptr<SessionSource> source;
    std::shared_ptr<SqlExecutor> executor;
    std::shared_ptr<StatementPipeline> pipeline;
    std::optional<core::Principal> principal;
    bool principal_checked = false;

    std::mutex tables_mu;
    std::map<std::string, core::TableHandle> tables;
    std::optional<core::TableHandle> default_table;

    // The catalog generation the registered engine tables were last matched
    // to, and the live tables then; whoever changed the catalog since (the
    // kit's migrations as much as this session's own DDL), the next
    // statement matches them again first. The shapes are the gate holder's.
    std::atomic<std::uint64_t> matched_catalog_generation{0};
    LiveTableShapes matched_tables;

    std::mutex transaction_mu;
    SqlTransactionSlot transaction;
    StagedOperationsFactory new_staged_operations = unavailable_staged_operations;
    mutable std::shared_mutex isolation_mu;
    IsolationLevel default_isolation = IsolationLevel::RepeatableRead;

    std::mutex result_cache_mu;
    ResultCache result_cache{1024, 67'108'864};

    std::shared_ptr<ExtendedSqlState> extended_state = std::make_shared<ExtendedSqlState>();
    std::shared_ptr<ModuleRegistry> modules;
    std::shared_ptr<FkJoinAggregation> fk_join_aggregation;

    SessionViews views;
    std::mutex attached_mu;
    std::map<std::string, std::shared_ptr<AttachedDatabase>> attached;
    std::mutex prepared_mu;
    std::map<std::string, std::shared_ptr<const PreparedStatement>> prepared;
    // The names PREPARE gave (lower case), which DEALLOCATE takes out.
    std::mutex prepared_names_mu;
    std::set<std::string> prepared_statement_names;

    std::shared_ptr<QueryRegistry> registry;
    std::shared_ptr<FifoGate> execution_gate;
    ObserverSlot observer;
};

// The parts a session is built from; production uses the database and the
// unavailable executor and pipeline, and the foreign-key join short cut.
struct SessionParts {
    std::shared_ptr<SessionSource> source;
    std::shared_ptr<SqlExecutor> executor;
    std::shared_ptr<StatementPipeline> pipeline;
    std::shared_ptr<const core::MonotonicClock> clock = core::steady_monotonic_clock();
    // Called once, after the functions are registered and before the
    // principal is checked; none builds the session's module registry.
    std::function<std::shared_ptr<ModuleRegistry>()> modules;
    std::shared_ptr<FkJoinAggregation> fk_join_aggregation = plan::fk_join_fast_path();
};

// The AuthRequired text a session build fails with when its user is gone.
QueryResult<std::shared_ptr<SqlSession>> build_sql_session(SessionParts parts,
                                                           std::optional<core::Principal> principal);
// Reads the database's current principal and builds; `modules`, when
// given, builds the session's module registry in place of the built-in one.
QueryResult<std::shared_ptr<SqlSession>> open_sql_session(
    std::shared_ptr<core::Database> database, std::function<std::shared_ptr<ModuleRegistry>()> modules = {});

std::uint64_t session_data_version(SqlSession& session);
std::uint64_t session_security_generation(SqlSession& session);
void invalidate_session_caches(SqlSession& session);
// Registers the live tables the session does not know, drops those the
// catalog no longer holds and registers again those whose layout changed
// (the caches then dropped); nothing when the catalog has not moved. Runs
// with the execution gate held.
[[nodiscard]] QueryResult<void> match_catalog_tables(SqlSession& session);
void reset_sql_transaction(SqlSession& session);
void note_serializable_read(SqlSession& session, const std::string& table);
// Records the engine tables a planned statement reads (its read set).
void note_plan_reads(SqlSession& session, const std::vector<std::string>& tables_read);
std::optional<core::Principal> session_principal(const SqlSession& session);
// Security is in force when the session has a principal, the database has an
// authenticated principal, or the catalog holds any security entry.
bool session_has_security(SqlSession& session);
// The foreign-key join short cut's answer for a planned query: nothing
// under security, inside an SQL transaction or when the short cut declines,
// else its batch or its error. Runs under the running statement's limits.
std::optional<QueryResult<RecordBatches>> try_fk_join_aggregate(SqlSession& session,
                                                                 const std::shared_ptr<PlannedQuery>& planned,
                                                                 const RegisteredQuery& query);
// Empties the prepared statements directly; nothing is planned.
void deallocate_prepared_statements(SqlSession& session);

}  // namespace rerazuder::query
