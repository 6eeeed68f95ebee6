/*
 * Builds an SQL session from its parts and keeps its shared state in step with the database.
 * open_sql_session gathers the parts, and build_sql_session binds them to the executor, registers
 * the tables and makes the query registry and the gate. Once statements run, match_catalog_tables
 * compares the catalog's generation with the one last matched and brings the registered tables up
 * to date. The other functions serve the result cache and the open SQL transaction, whose read set
 * is kept only under SERIALIZABLE. The build fills the session without taking its locks, as nobody
 * else holds it yet; later changes to the tables, the transaction slot and the result cache go
 * through their mutexes.
 */
#include "query/src/session/sql_session.h"

#include "query/src/ddl/table_registration.h"
#include "query/src/modules/module_registry.h"
#include "query/src/providers/engine_table.h"
#include "query/src/rewrite/text_table_ddl.h"
#include "query/src/router/staged_sql_transaction.h"
#include "query/src/session/statement_pipeline.h"
#include "query/src/sqlite/sqlite_executor.h"

#include <functional>
#include <limits>

#include "core/include/values.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "core/include/database/transaction_locks.h"
#include "query/src/runtime/task_locals.h"

namespace rerazuder::query {

namespace {


RegistrySettings session_registry_settings() { return RegistrySettings{}; }

// The transaction's own isolation wins and the session default decides only without one: with a
// Serializable default, a transaction opened as ReadCommitted gives false and one that named no
// level gives true.
bool serializable_open(SqlSession& session) {
    std::lock_guard lock(session.transaction_mu);
    if (!session.transaction.open) return false;
    if (session.transaction.isolation) return *session.transaction.isolation == IsolationLevel::Serializable;
    std::shared_lock isolation(session.isolation_mu);
    return session.default_isolation == IsolationLevel::Serializable;
}

}  // namespace

// The factory a session starts with. One built by build_sql_session alone keeps it;
// open_sql_session puts the real staging in its place.
QueryResult<std::shared_ptr<StagedOperations>> unavailable_staged_operations() {
    return fail(QueryError::core(core::Error::other("staged SQL operations are not available")));
}

std::size_t ResultCache::KeyHash::operator()(const Key& key) const {
    std::size_t h = std::hash<std::string>{}(key.text);
    // The shifts make the result depend on the order of the fields, so versions (1, 2) and (2, 1)
    // are not bound to collide as they would under a plain XOR. A collision costs time only, since
    // Key's equality compares all three fields.
    h ^= std::hash<std::uint64_t>{}(key.data_version) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>{}(key.security_generation) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// The cache has no lock of its own, so callers hold result_cache_mu. A miss moves the clock too,
// and a hit is returned by value, so a later eviction does not touch it.
std::optional<ResultCache::Hit> ResultCache::lookup(const Key& key) {
    ++clock_;
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    // Splicing within one list keeps iterators valid, so the entry's `use` still points at its
    // node after the move.
    by_use_.splice(by_use_.end(), by_use_, found->second.use);
    return Hit{*found->second.batches, found->second.reads, found->second.size};
}

// Needs at least one entry, as front() of an empty list is undefined; insert tests for that before
// each call. The entry is found before its node goes, because the node holds the only pointer to
// the key.
void ResultCache::evict_oldest() {
    const auto oldest = entries_.find(*by_use_.front());
    by_use_.pop_front();
    // Stops at zero instead of wrapping round: a wrapped count would look huge and make the next
    // insert evict everything.
    bytes_ = oldest->second.size > bytes_ ? 0 : bytes_ - oldest->second.size;
    entries_.erase(oldest);
}

void ResultCache::insert(Key key, std::shared_ptr<const RecordBatches> batches, std::uint64_t size,
                         std::vector<std::string> reads) {
    // Returns before anything is touched, so an entry already under this key stays. A size equal
    // to the limit still goes in.
    if (size > max_bytes_) return;
    // The old entry goes first, because emplace would leave an existing key as it is, and because
    // its bytes must not count against the room its replacement needs.
    if (auto existing = entries_.find(key); existing != entries_.end()) {
        bytes_ = existing->second.size > bytes_ ? 0 : bytes_ - existing->second.size;
        by_use_.erase(existing->second.use);
        entries_.erase(existing);
    }
    // With a limit of 67,108,864 and 60,000,000 bytes held, an insert of 10,000,000 would reach
    // 70,000,000, so the oldest entries go until the sum fits. The saturating sum cannot wrap to a
    // small number and pass the test.
    while (!entries_.empty() && (core::saturating_add_u64(bytes_, size) > max_bytes_ || entries_.size() >= capacity_)) {
        evict_oldest();
    }
    ++clock_;
    const auto made = entries_.emplace(std::move(key), Entry{std::move(batches), std::move(reads), size, {}});
    try {
        // The list points at the key inside the map. That stays good when the map grows, since
        // unordered_map never moves its elements on a rehash.
        made.first->second.use = by_use_.insert(by_use_.end(), &made.first->first);
    } catch (...) {
        // An entry without its place in the use order would be evicted by
        // an iterator it never had.
        entries_.erase(made.first);
        throw;
    }
    bytes_ = core::saturating_add_u64(bytes_, size);
}

void ResultCache::clear() {
    by_use_.clear();
    entries_.clear();
    clock_ = 0;
    bytes_ = 0;
}

QueryResult<std::shared_ptr<SqlSession>> build_sql_session(SessionParts parts,
                                                           std::optional<core::Principal> principal) {
    auto session = std::make_shared<SqlSession>();
    session->source = parts.source;
    session->executor = parts.executor;
    session->pipeline = parts.pipeline;
    SessionSource& source = *parts.source;

    parts.executor->bind_extended_state(session->extended_state);
    if (auto functions = parts.executor->register_session_functions(); !functions) return fail(functions.error());
    session->modules = parts.modules ? parts.modules() : external::build_module_registry();
    session->fk_join_aggregation = std::move(parts.fk_join_aggregation);

    // A principal with user id 0 is taken as given while the source requires no authentication,
    // and principal_checked then stays false. Any other principal is looked up, and the resolved
    // one replaces it before the executor is bound to it.
    if (principal && (source.require_auth() || principal->user_id != 0)) {
        auto resolved = source.resolve_principal(*principal);
        if (!resolved) return fail(QueryError::core(core::Error::auth_required()));
        session->principal = std::move(resolved);
        session->principal_checked = true;
    } else {
        session->principal = std::move(principal);
    }
    parts.executor->bind_principal(session->principal);
    parts.executor->bind_modules(session->modules);
    parts.executor->bind_observer(session->observer);

    // Read before the tables: a change made meanwhile is matched by the
    // first statement.
    session->matched_catalog_generation.store(source.catalog_generation().value_or(0), std::memory_order_release);
    session->matched_tables = source.live_table_shapes();
    for (const std::string& name : source.live_table_names()) {
        auto handle = source.table_handle(name);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        // The executor registers the handle first, and only then is it moved into the map. The
        // first failure ends the build, and the half-built session goes with it.
        if (auto registered = parts.executor->register_table(name, *handle); !registered) {
            return fail(registered.error());
        }
        session->tables.insert_or_assign(name, std::move(*handle));
    }
    for (const std::string& name : source.external_table_names()) {
        if (auto registered = parts.executor->register_external_table(name); !registered) {
            return fail(registered.error());
        }
    }
    // The map is ordered, so this is the table whose name sorts first; without engine tables it
    // stays empty.
    if (!session->tables.empty()) session->default_table = session->tables.begin()->second;

    session->registry = new_query_registry(session_registry_settings(), std::move(parts.clock));
    session->execution_gate = FifoGate::create();
    return session;
}

QueryResult<std::shared_ptr<SqlSession>> open_sql_session(std::shared_ptr<core::Database> database,
                                                          std::function<std::shared_ptr<ModuleRegistry>()> modules) {
    // Taken before `database` is moved away below. It only serves to tell databases apart in the
    // views' tally.
    const void* views_of = database.get();
    SessionParts parts;
    parts.modules = std::move(modules);
    parts.source = database_session_source(database);
    auto principal = parts.source->current_principal();
    parts.executor = sqlite_session_executor(database);
    PipelineParts pipeline;
    // The router runs CALL against this database.
    pipeline.router = statement_router_front(database);
    pipeline.text_table_ddl = rewrite::database_text_table_ddl(std::move(database));
    parts.pipeline = sql_statement_pipeline(std::move(pipeline));
    auto session = build_sql_session(std::move(parts), std::move(principal));
    if (session) {
        (*session)->new_staged_operations = staged_sql_operations;
        (*session)->views.bind_database(views_of);
    }
    return session;
}

std::uint64_t session_data_version(SqlSession& session) { return session.source->data_version(); }
std::uint64_t session_security_generation(SqlSession& session) { return session.source->security_generation(); }

// The cache's lock ends with the inner block, so the executor's plan cache is dropped without
// holding it.
void invalidate_session_caches(SqlSession& session) {
    {
        std::lock_guard lock(session.result_cache_mu);
        session.result_cache.clear();
    }
    session.executor->invalidate_plan_cache();
}

namespace {

// A lookup of a table the live shapes named that found it gone.
bool dropped_since_read(const QueryError& error) {
    return error.is(QueryError::Kind::Core) && error.core_error().kind() == core::ErrorKind::NotFound;
}

// Only an engine table's registration goes; another of that name (an
// external table) stays.
QueryResult<void> deregister_engine_table(SqlSession& session, const std::string& name) {
    {
        // This test also makes a repeated drop harmless: a name already gone from the tables
        // returns success.
        std::lock_guard lock(session.tables_mu);
        if (!session.tables.contains(name)) return {};
    }
    return ddl::deregister_table_provider(session, name);
}

}  // namespace

// For example, with a and b matched and the live catalog holding a with a new shape and a new
// table c, b is deregistered, a and c are registered, and the caches are dropped once at the end.
QueryResult<void> match_catalog_tables(SqlSession& session) {
    // Read before the shapes: a change made between the two reads leaves an old generation stored,
    // so the next statement matches again. In the other order, a change the shapes missed could be
    // marked as matched.
    const std::optional<std::uint64_t> generation = session.source->catalog_generation();
    if (!generation || *generation == session.matched_catalog_generation.load(std::memory_order_acquire)) return {};
    LiveTableShapes live = session.source->live_table_shapes();
    bool changed = false;
    for (const auto& [name, shape] : session.matched_tables) {
        if (live.contains(name)) continue;
        if (auto dropped = deregister_engine_table(session, name); !dropped) return dropped;
        changed = true;
    }
    for (auto it = live.begin(); it != live.end();) {
        const auto& [name, shape] = *it;
        const auto known = session.matched_tables.find(name);
        if (known != session.matched_tables.end() && known->second == shape) {
            ++it;
            continue;
        }
        changed = true;
        auto registered = providers::reregister_table_provider(session, name);
        if (registered) {
            ++it;
            continue;
        }
        if (!dropped_since_read(registered.error())) return registered;
        // Dropped or renamed by another thread since the shapes were read:
        // it goes, as if never seen; that change moved the generation past
        // the one stored below, so the next statement matches again.
        if (auto dropped = deregister_engine_table(session, name); !dropped) return dropped;
        // Erasing ends the life of the `name` and `shape` references, which is why the
        // deregistration above comes first. The erased table is then not recorded as matched.
        it = live.erase(it);
    }
    session.matched_tables = std::move(live);
    if (changed) invalidate_session_caches(session);
    // Stored last: a failure above leaves the next statement to try again.
    session.matched_catalog_generation.store(*generation, std::memory_order_release);
    return {};
}

// The owner is copied out before the slot is overwritten, since clearing sets it to zero. The
// locks are released after transaction_mu is let go, and only if the transaction held some.
void reset_sql_transaction(SqlSession& session) {
    bool held = false;
    std::uint64_t owner = 0;
    {
        std::lock_guard lock(session.transaction_mu);
        held = session.transaction.holds_locks;
        owner = session.transaction.lock_owner;
        session.transaction = SqlTransactionSlot{};
    }
    if (held) session.source->release_transaction_locks(owner);
}

void note_serializable_read(SqlSession& session, const std::string& table) {
    std::lock_guard lock(session.transaction_mu);
    if (!session.transaction.open) return;
    IsolationLevel level;
    if (session.transaction.isolation) {
        level = *session.transaction.isolation;
    } else {
        std::shared_lock isolation(session.isolation_mu);
        level = session.default_isolation;
    }
    if (level == IsolationLevel::Serializable) session.transaction.read_set.insert(table);
}

void note_plan_reads(SqlSession& session, const std::vector<std::string>& tables_read) {
    // A cheap way out before any table is looked up. The state may change once the lock is let go,
    // so note_serializable_read tests it again under the lock.
    if (tables_read.empty() || !serializable_open(session)) return;
    for (const std::string& name : tables_read) {
        bool engine_table;
        {
            std::lock_guard lock(session.tables_mu);
            // External tables are not in this map, so they never enter the read set. The tables
            // lock ends before the transaction lock is taken, so the two are not nested.
            engine_table = session.tables.contains(name);
        }
        if (engine_table) note_serializable_read(session, name);
    }
}

std::optional<core::Principal> session_principal(const SqlSession& session) { return session.principal; }

bool session_has_security(SqlSession& session) {
    return session.principal.has_value() || session.source->current_principal().has_value() ||
           session.source->has_security_entries();
}

std::optional<QueryResult<RecordBatches>> try_fk_join_aggregate(SqlSession& session,
                                                                 const std::shared_ptr<PlannedQuery>& planned,
                                                                 const RegisteredQuery& query) {
    if (session_has_security(session)) return std::nullopt;
    {
        // Inside an SQL transaction a statement reads as the transaction
        // does; the short cut leaves that to the plain road.
        std::lock_guard lock(session.transaction_mu);
        // Leaving this block lets go of the transaction lock before the tables lock is taken.
        if (session.transaction.open) return std::nullopt;
    }
    std::lock_guard lock(session.tables_mu);
    return session.fk_join_aggregation->fk_join_aggregate(session.tables, planned, query, current_sql_limits());
}

// The map holds shared pointers, so a prepared statement still held elsewhere outlives the
// clearing.
void deallocate_prepared_statements(SqlSession& session) {
    std::lock_guard lock(session.prepared_mu);
    session.prepared.clear();
}

}  // namespace rerazuder::query
