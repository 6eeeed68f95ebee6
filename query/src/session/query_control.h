#pragma once

// The shared record of one registered SQL statement: its lifecycle state
// (one byte, changed only by compare-and-swap), its checkpoint, the
// commit-critical section, its commit progress, terminal error and durable
// outcome. The runner, a cancelling client, status readers and the registry
// all see the same control.
//
// Two locks, each held only to copy or update its fields: one for the
// recorded fields (commit progress and outcome, phase times and marks,
// operation, fingerprint, cancel time), so a status is copied under one
// taking, and one for the wakers. The registry's lock may be held while
// these are taken, never the reverse.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/include/execution.h"
#include "core/include/sql_reads.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_id.h"
#include "query/src/session/query_states.h"
#include "types/include/hlc.h"

namespace rerazuder::query {

struct CommitProgress {
    CommitFields fields;
    std::optional<types::HlcTimestamp> last_commit_timestamp;
};

struct TerminalError {
    std::string code;
    TerminalErrorCategory category = TerminalErrorCategory::Execution;
};

// What a finisher records when the query ends in failure.
struct QueryFailure {
    enum class Kind : std::uint8_t { None, ErrorCode, SerializationFailure };
    Kind kind = Kind::None;
    std::string code;
    TerminalErrorCategory category = TerminalErrorCategory::Execution;

    static QueryFailure none() { return {}; }
    static QueryFailure error_code(std::string code, TerminalErrorCategory category) {
        return {Kind::ErrorCode, std::move(code), category};
    }
    static QueryFailure serialization_failure(std::string code) {
        return {Kind::SerializationFailure, std::move(code), TerminalErrorCategory::Serialization};
    }
};

struct PhaseTimes {
    std::chrono::nanoseconds queued{0};
    std::chrono::nanoseconds planning{0};
    std::chrono::nanoseconds execution{0};
    std::chrono::nanoseconds serialization{0};
};

inline constexpr std::uint8_t kStateMarkUnset = 255;

// The copy of a control that status readers receive.
struct QueryStatus {
    QueryId query_id{};
    std::optional<std::string> owner;
    std::optional<std::string> session_id;
    std::string operation;
    std::array<std::uint8_t, 32> statement_fingerprint{};
    QueryState state = QueryState::Queued;
    core::CancellationReason cancellation_reason = core::CancellationReason::None;
    core::Instant registered_at{};
    std::optional<core::Instant> deadline;
    std::optional<core::Instant> cancel_requested_at;
    PhaseTimes times;
    std::uint8_t commit_mark = 0;
    std::uint8_t cancel_requested_in_state = kStateMarkUnset;
    std::uint8_t cancelled_in_state = kStateMarkUnset;
    CommitProgress progress;
    std::optional<TerminalError> terminal_error;
    SerializationPhase serialization = SerializationPhase::NotStarted;
    std::uint8_t durable_outcome = kOutcomeUnset;
    bool outcome_unknown = false;
    std::uint64_t completed_statements = 0;
    std::uint64_t statement_index = 0;
};

// The outcome rule over a status.
DurableOutcome durable_outcome_of(const QueryStatus& status);

struct QueryIdentity {
    QueryId query_id{};
    std::optional<std::string> owner;
    std::optional<std::string> session_id;
    core::Instant registered_at{};
    std::optional<core::Instant> deadline;
    // The thread that registered the statement (the client's).
    std::thread::id registered_by;
};

// Woken when the query is cancelled, so a wait on something else ends.
class QueryWaker {
public:
    virtual ~QueryWaker() = default;
    virtual void wake() = 0;
};

class QueryControl final : public core::RunningQuery {
public:
    QueryControl(QueryIdentity identity, core::CancellationScope scope, std::shared_ptr<const core::MonotonicClock> clock);

    // Starts `control` again as the control of a new query: when nothing
    // else holds it or its scope, its scope is a root and it reads `clock`,
    // it becomes what a control made anew with `identity` and a root scope
    // of `identity.deadline` on that clock would be (identity taken). False,
    // and nothing changed, otherwise.
    static bool renew_alone(std::shared_ptr<QueryControl>& control, QueryIdentity& identity,
                            const core::MonotonicClock& clock);

    const QueryIdentity& identity() const { return identity_; }
    const QueryId& query_id() const { return identity_.query_id; }
    const core::CancellationScope& scope() const { return scope_; }
    const core::MonotonicClock& clock() const { return *clock_; }
    // The registration's reading when this control reads the process's
    // steady clock (so it is one of std::chrono::steady_clock's); nothing
    // on any other clock.
    std::optional<std::chrono::steady_clock::time_point> steady_registered_at() const;

    QueryState state() const { return state_from_byte(state_.load(std::memory_order_acquire)); }

    // Nothing while the query may go on; QueryCancelled or DeadlineExceeded.
    QueryResult<void> query_checkpoint();
    // The same test, as a bool: a path run by every statement asks this
    // first and query_checkpoint() only for the error (a cancellation or a
    // passed deadline stays, so it finds the same). A successful result
    // costs more to make than the test itself.
    bool checkpoint_clear();
    // The same test without the thread's naming: for a checkpoint a phase
    // change has just named at, or one comes right after, with the clock
    // read once for both.
    bool cancellation_clear() const;
    QueryResult<void> transition(QueryState from, QueryState to);
    QueryResult<void> enter_serializing();
    QueryResult<void> enter_commit_critical();
    QueryResult<void> leave_commit_critical() { return transition(QueryState::CommitCritical, QueryState::Executing); }

    void record_statement_commit(std::uint64_t statement_index, std::uint64_t epoch,
                                 std::optional<types::HlcTimestamp> timestamp = std::nullopt);
    CommitProgress commit_progress() const;

    void set_statement_index(std::uint64_t index) { statement_index_.store(index, std::memory_order_relaxed); }
    void mark_statements_completed(std::uint64_t index);
    void mark_current_statement_completed() { mark_statements_completed(statement_index()); }
    std::uint64_t statement_index() const { return statement_index_.load(std::memory_order_relaxed); }
    std::uint64_t completed_statements() const { return completed_statements_.load(std::memory_order_relaxed); }

    // The operation (first word, at most 64 characters, ASCII upper-cased;
    // "UNKNOWN" without one) and the fingerprint of the text.
    void record_statement_text(std::string_view text);
    // The same by whoever makes the control, before anything else can see
    // it: no lock is taken, and admission finds the text recorded. Only a
    // short text: the maker may be a caller holding others up (Python's
    // lock), and a long text's scan and digest grow with it, so admission
    // records that one as before.
    void record_statement_text_unpublished(std::string_view text);
    bool statement_text_recorded() const { return text_recorded_; }
    void mark_outcome_unknown();

    CancelOutcome request_cancel(core::CancellationReason reason);
    QueryError cancellation_error();

    // Ends the query once (the registry's retirement is the caller's) and
    // returns the terminal state it ended in.
    QueryState finish(QueryState final_state, const QueryFailure& failure);
    // The same, with the final status and the instant the query ended
    // (final_status()) taken under the same hold of the lock.
    struct EndedQuery {
        QueryStatus status;
        core::Instant at{};
    };
    QueryState finish(QueryState final_state, const QueryFailure& failure, EndedQuery& ended);
    // The same, writing the final status into `status` in place.
    QueryState finish(QueryState final_state, const QueryFailure& failure, QueryStatus& status, core::Instant& at);

    QueryStatus status() const;
    // The status with the clock read as `now` by the caller.
    QueryStatus status_at(core::Instant now) const;
    // The status of an ended query and the instant it ended (its last phase
    // change), with no clock reading; of a query still going, the status
    // now and the clock's reading.
    QueryStatus final_status(core::Instant& ended_at) const;

    // A wait that must end on cancellation registers here for its duration.
    void add_waker(QueryWaker* waker);
    void remove_waker(QueryWaker* waker);

    // The row visitors' view: the checkpoint as an interruption.
    std::optional<core::QueryInterruption> checkpoint() override;

private:
    // status_at(*now), or final_status() when `now` is null; `used` is the
    // instant the status was taken at.
    QueryStatus status_read(const core::Instant* now, core::Instant& used) const;
    // Fills `out` in place (a finished query's status is written straight
    // into what its registry keeps).
    void status_locked(const core::Instant* now, core::Instant& used, QueryStatus& out) const;
    QueryState finish_locked(QueryState final_state, const QueryFailure& failure);
    void record_text(std::string_view text, bool published);
    CommitFields commit_fields_locked() const;
    QueryError deadline_error(const CommitFields& fields) const;
    void account_phase_locked(QueryState left, core::Instant now);
    // The checkpoint without the thread's naming.
    QueryResult<void> poll_checkpoint();
    // transition(), and `then` under the same lock as the phase's accounting;
    // the thread's naming reads the phase change's instant.
    template <class Then>
    QueryResult<void> transition_then(QueryState from, QueryState to, Then then);
    void wake_waiters();

    // Set once per query; only renew_alone() takes the last two over.
    const QueryIdentity identity_;
    core::CancellationScope scope_;
    std::shared_ptr<const core::MonotonicClock> clock_;

    std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(QueryState::Queued)};
    std::atomic<std::uint64_t> completed_statements_{0};
    std::atomic<std::uint64_t> statement_index_{0};

    mutable std::mutex mu_;
    CommitProgress progress_;
    std::optional<TerminalError> terminal_error_;
    SerializationPhase serialization_ = SerializationPhase::NotStarted;
    std::uint8_t durable_outcome_ = kOutcomeUnset;
    core::Instant phase_started_at_;
    PhaseTimes times_;
    std::uint8_t commit_mark_ = 0;
    std::uint8_t cancel_requested_in_state_ = kStateMarkUnset;
    std::uint8_t cancelled_in_state_ = kStateMarkUnset;
    std::string operation_ = "UNKNOWN";
    std::array<std::uint8_t, 32> fingerprint_{};
    std::optional<core::Instant> cancel_requested_at_;
    // Read and written only by the query's maker and runner, in turn.
    bool text_recorded_ = false;

    std::mutex wakers_mu_;
    std::vector<QueryWaker*> wakers_;
};

}  // namespace rerazuder::query
