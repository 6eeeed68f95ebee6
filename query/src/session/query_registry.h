#pragma once

// The table of a session's running SQL statements, keyed by query id, with
// the final statuses of recently finished ones kept in two tiers (full,
// then compact), evicted oldest first and never in the background: only
// registration, lookup, cancellation and retirement purge.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/include/execution.h"
#include "core/include/sql_reads.h"
#include "query/src/records/query_error.h"
#include "query/src/session/arrival_ring.h"
#include "query/src/session/query_control.h"
#include "query/src/session/query_id_set.h"

namespace rerazuder::query {

class QueryRegistry;

// A registered statement: its registry (weakly, so a statement never keeps
// it alive) and its control. Clones are free; dropping one does nothing.
struct RegisteredQuery {
    std::weak_ptr<QueryRegistry> registry;
    std::shared_ptr<QueryControl> control;
};

struct QueryRegistration {
    std::optional<std::string> owner;
    std::optional<std::string> session_id;
    std::optional<std::chrono::nanoseconds> timeout;
    std::optional<core::CancellationScope> parent_scope;
    std::optional<QueryId> query_id;
    // The statement's text, when the caller has it: its operation and
    // fingerprint are then the query's from its first status on.
    std::optional<std::string_view> text;
};

struct RegistrySettings {
    std::uint64_t live_capacity = 1024;
    std::uint64_t retained_max_entries = 2048;
    std::uint64_t retained_max_bytes = 8'388'608;
    std::uint64_t compact_max_entries = 100'000;
    std::uint64_t compact_max_bytes = 33'554'432;
    std::chrono::nanoseconds retention_age = std::chrono::seconds(60);
};

// What the compact tier keeps of a status: the tier only answers whether an
// id finished (cancellation, id conflicts) and ages and weighs its entries,
// so an entry is its id, its retirement time and its byte charge, written
// in 32 bytes (100,000 entries then stream through the cache in a few MiB).
struct CompactQueryStatus {
    QueryId query_id{};
    core::Instant finished_at{};
    std::uint64_t size = 0;
};

// What every retirement reads of the retained tier's oldest entry: its
// age, its charge and its compact form, ready for the move into the compact
// tier. Kept apart from the full statuses, which only a look-up reads, so a
// retirement touches a few cached lines rather than a status written two
// thousand statements ago.
struct RetainedQueryEntry {
    CompactQueryStatus compact;
    std::uint64_t size = 0;
};

// 408 and 232 bytes plus the texts each status holds: the charges the
// tiers' byte limits count.
std::uint64_t retained_status_size(const QueryStatus& status);
CompactQueryStatus compact_status_of(const QueryStatus& status, core::Instant finished_at);

class QueryRegistry : public std::enable_shared_from_this<QueryRegistry> {
public:
    QueryRegistry(RegistrySettings settings, std::shared_ptr<const core::MonotonicClock> clock);

    QueryResult<RegisteredQuery> register_query_entry(QueryRegistration registration);
    std::optional<QueryStatus> lookup_query_status(const QueryId& id);
    CancelOutcome cancel_query_by_id(const QueryId& id);
    // Ends the query once and retires it in one stretch: the final status
    // is written straight into the slot the registry keeps it in. Returns
    // the terminal state; a second call finds nothing to retire and changes
    // nothing.
    QueryState finish_and_retire(const RegisteredQuery& query, QueryState final_state, const QueryFailure& failure);

    // Tests and diagnostics.
    std::size_t live_count();
    bool is_compact(const QueryId& id);

private:
    template <class V>
    using IdMap = std::unordered_map<QueryId, V, QueryIdHash>;

    void purge_locked(core::Instant now);
    void retain_compact_locked(CompactQueryStatus status);
    // The oldest retained status leaves; one whose age has not passed moves
    // to the compact tier. Its status is cleared; or, when `status_slot` is
    // given and the ring is full, left in place as the newest status's slot
    // for the caller to overwrite (null otherwise: the caller pushes).
    void evict_oldest_retained_locked(bool expired, QueryStatus** status_slot = nullptr);
    const QueryStatus* find_retained_locked(const QueryId& id);
    bool compact_holds_locked(const QueryId& id);

    const RegistrySettings settings_;
    const std::shared_ptr<const core::MonotonicClock> clock_;

    std::mutex mu_;
    IdMap<std::shared_ptr<QueryControl>> live_;
    // The node the last retirement took out of live_, empty, for the next
    // registration to go in.
    IdMap<std::shared_ptr<QueryControl>>::node_type spare_live_node_;
    // Both tiers oldest first, evicted from the front; their id indexes
    // catch up only when an id is looked up.
    ArrivalRing<RetainedQueryEntry> retained_;
    ArrivalRing<QueryStatus> retained_statuses_;  // in step with retained_
    ArrivalIndex retained_ids_;
    std::uint64_t retained_bytes_ = 0;
    ArrivalRing<CompactQueryStatus> compact_;
    ArrivalIndex compact_ids_;
    std::uint64_t compact_bytes_ = 0;
    // Whether any registration brought its own id.
    bool chosen_ids_ = false;
};

std::shared_ptr<QueryRegistry> new_query_registry(
    RegistrySettings settings, std::shared_ptr<const core::MonotonicClock> clock = core::steady_monotonic_clock());

// The session's observer slot: empty unless an embedding program fills it.
class ObserverSlot {
public:
    void install(std::shared_ptr<core::SqlExecutionObserver> observer);
    std::shared_ptr<core::SqlExecutionObserver> get() const;
    // Called outside the slot's lock; nothing without an observer.
    void notify(std::uint8_t event) const;
    // False until an observer is first installed: till then no event is seen.
    bool may_notify() const { return ever_installed_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mu_;
    std::shared_ptr<core::SqlExecutionObserver> observer_;
    // Whether an observer was ever installed: until then an event takes no
    // lock (statements send several each).
    std::atomic<bool> ever_installed_{false};
};

// Registers and sends event 0.
QueryResult<RegisteredQuery> register_query(QueryRegistry& registry, const ObserverSlot& observer,
                                            QueryRegistration registration);

inline QueryStatus query_status_snapshot(const QueryControl& control) { return control.status(); }
inline QueryStatus query_status_of_handle(const RegisteredQuery& query) { return query.control->status(); }

// Ends the query once and hands it to its registry (when the registry
// still exists); returns the terminal state.
QueryState finish_query(const RegisteredQuery& query, QueryState final_state, const QueryFailure& failure);
// Ends a query that succeeded: its checkpoint first.
QueryResult<void> complete_query(const RegisteredQuery& query);

}  // namespace rerazuder::query
