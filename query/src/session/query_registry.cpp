#include "query/src/session/query_registry.h"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/include/values.h"

#include "platform/include/hashing.h"

namespace rerazuder::query {

namespace {

constexpr std::size_t kMaxIdentityBytes = 256;

std::uint64_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::uint64_t clamped_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

std::uint64_t random_map_key() {
    std::uint64_t key = 0x9e3779b97f4a7c15ULL;
    std::array<std::uint8_t, 8> bytes{};
    if (platform::fill_os_random(bytes)) {
        for (std::uint8_t b : bytes) key = key << 8 | b;
    }
    return key;
}

}  // namespace

std::uint64_t retained_status_size(const QueryStatus& status) {
    std::uint64_t size = 408;
    size = core::saturating_add_u64(size, text_bytes(status.owner));
    size = core::saturating_add_u64(size, text_bytes(status.session_id));
    size = core::saturating_add_u64(size, status.terminal_error ? status.terminal_error->code.size() : 0);
    return core::saturating_add_u64(size, status.operation.size());
}

CompactQueryStatus compact_status_of(const QueryStatus& status, core::Instant finished_at) {
    std::uint64_t size = core::saturating_add_u64(core::saturating_add_u64(232, text_bytes(status.owner)),
                                                  text_bytes(status.session_id));
    size = core::saturating_add_u64(size, status.terminal_error ? status.terminal_error->code.size() : 0);
    return CompactQueryStatus{status.query_id, finished_at, size};
}

QueryRegistry::QueryRegistry(RegistrySettings settings, std::shared_ptr<const core::MonotonicClock> clock)
    : settings_(settings),
      clock_(std::move(clock)),
      live_(0, QueryIdHash{random_map_key()}),
      retained_ids_(QueryIdHash{random_map_key()}),
      compact_ids_(QueryIdHash{random_map_key()}) {}

std::shared_ptr<QueryRegistry> new_query_registry(RegistrySettings settings,
                                                  std::shared_ptr<const core::MonotonicClock> clock) {
    if (settings.live_capacity == 0) settings.live_capacity = 1;
    return std::make_shared<QueryRegistry>(settings, std::move(clock));
}

QueryResult<RegisteredQuery> QueryRegistry::register_query_entry(QueryRegistration registration) {
    const auto too_long = [](const char* what) {
        return fail(QueryError::core(core::Error::invalid_argument(fmt::format("{} exceeds {} bytes", what, kMaxIdentityBytes))));
    };
    if (registration.owner && registration.owner->size() > kMaxIdentityBytes) return too_long("owner");
    if (registration.session_id && registration.session_id->size() > kMaxIdentityBytes) return too_long("session id");

    QueryId id{};
    const bool chosen = registration.query_id.has_value();
    if (chosen) {
        id = *registration.query_id;
    } else {
        auto drawn = random_query_id();
        if (!drawn) return fail(QueryError::core(std::move(drawn.error())));
        id = *drawn;
    }

    const core::Instant start = clock_->now();
    std::optional<core::Instant> deadline;
    if (registration.timeout) {
        const auto room = core::Instant::max() - start;
        if (*registration.timeout < std::chrono::nanoseconds(0) ||
            std::chrono::duration_cast<std::chrono::nanoseconds>(room) < *registration.timeout) {
            return fail(QueryError::core(core::Error::invalid_argument("query timeout exceeds the monotonic clock range")));
        }
        deadline = start + std::chrono::duration_cast<core::Instant::duration>(*registration.timeout);
    }
    QueryIdentity identity;
    identity.query_id = id;
    identity.owner = std::move(registration.owner);
    identity.session_id = std::move(registration.session_id);
    identity.registered_at = start;
    identity.registered_by = std::this_thread::get_id();
    // A thread registering statement after statement makes each root
    // query's control again where the last one was, once nothing holds it.
    thread_local std::shared_ptr<QueryControl> spare;
    std::shared_ptr<QueryControl> control;
    if (!registration.parent_scope) {
        identity.deadline = deadline;
        if (QueryControl::renew_alone(spare, identity, *clock_)) control = spare;
    }
    if (!control) {
        core::CancellationScope scope = registration.parent_scope
                                            ? registration.parent_scope->with_deadline(deadline)
                                            : core::new_cancellation_scope(deadline, clock_);
        identity.deadline = scope.deadline();
        control = std::make_shared<QueryControl>(std::move(identity), std::move(scope), clock_);
        if (!registration.parent_scope) spare = control;
    }
    // Nothing else holds the control until the registry's lock publishes it.
    if (registration.text) control->record_statement_text_unpublished(*registration.text);

    std::lock_guard lock(mu_);
    // A drawn id differs from every id drawn before it; only an id some
    // caller chose can be equal to one already kept, and only then must the
    // expired ones go first. Otherwise they go at the next retirement or
    // lookup, before anything could see them.
    const bool may_repeat = chosen || chosen_ids_;
    if (may_repeat) purge_locked(clock_->now());
    if (live_.contains(id) || (may_repeat && (find_retained_locked(id) || compact_holds_locked(id)))) {
        return fail(QueryError::of(QueryIdConflict{id}));
    }
    if (live_.size() >= settings_.live_capacity) return fail(QueryError::of(QueryRegistryFull{}));
    if (chosen) chosen_ids_ = true;
    if (spare_live_node_) {
        spare_live_node_.key() = id;
        spare_live_node_.mapped() = control;
        live_.insert(std::move(spare_live_node_));
    } else {
        live_.emplace(id, control);
    }
    return RegisteredQuery{weak_from_this(), std::move(control)};
}

void QueryRegistry::purge_locked(core::Instant now) {
    const auto expired = [&](core::Instant finished_at) {
        return now >= finished_at && now - finished_at >= settings_.retention_age;
    };
    while (!retained_.empty()) {
        const bool old = expired(retained_.front().compact.finished_at);
        if (retained_.size() <= settings_.retained_max_entries && !old &&
            retained_bytes_ <= settings_.retained_max_bytes) {
            break;
        }
        evict_oldest_retained_locked(old);
    }
    while (!compact_.empty()) {
        const CompactQueryStatus& oldest = compact_.front();
        if (compact_.size() <= settings_.compact_max_entries && !expired(oldest.finished_at) &&
            compact_bytes_ <= settings_.compact_max_bytes) {
            break;
        }
        compact_bytes_ = clamped_sub(compact_bytes_, oldest.size);
        compact_ids_.pop_front(oldest.query_id);
        compact_.pop_front();
    }
}

void QueryRegistry::evict_oldest_retained_locked(bool expired, QueryStatus** status_slot) {
    const RetainedQueryEntry& oldest = retained_.front();
    retained_bytes_ = clamped_sub(retained_bytes_, oldest.size);
    if (!expired) retain_compact_locked(oldest.compact);
    retained_ids_.pop_front(oldest.compact.query_id);
    retained_.pop_front();
    if (status_slot != nullptr && retained_statuses_.full()) {
        *status_slot = &retained_statuses_.rotate_oldest_to_newest();
    } else {
        retained_statuses_.pop_front();
    }
}

const QueryStatus* QueryRegistry::find_retained_locked(const QueryId& id) {
    const auto place =
        retained_ids_.find(id, retained_.size(), [&](std::size_t at) { return retained_.at(at).compact.query_id; });
    return place ? &retained_statuses_.at(*place) : nullptr;
}

bool QueryRegistry::compact_holds_locked(const QueryId& id) {
    return compact_ids_.find(id, compact_.size(), [&](std::size_t at) { return compact_.at(at).query_id; })
        .has_value();
}

void QueryRegistry::retain_compact_locked(CompactQueryStatus status) {
    if (settings_.compact_max_entries == 0 || settings_.compact_max_bytes == 0) return;
    compact_bytes_ = core::saturating_add_u64(compact_bytes_, status.size);
    compact_.push_back(std::move(status));
}

std::optional<QueryStatus> QueryRegistry::lookup_query_status(const QueryId& id) {
    std::lock_guard lock(mu_);
    purge_locked(clock_->now());
    if (auto live = live_.find(id); live != live_.end()) return live->second->status();
    if (const QueryStatus* retained = find_retained_locked(id)) return *retained;
    return std::nullopt;
}

CancelOutcome QueryRegistry::cancel_query_by_id(const QueryId& id) {
    std::shared_ptr<QueryControl> control;
    {
        std::lock_guard lock(mu_);
        purge_locked(clock_->now());
        if (auto live = live_.find(id); live != live_.end()) {
            control = live->second;
        } else if (find_retained_locked(id) || compact_holds_locked(id)) {
            return CancelOutcome::AlreadyFinished;
        } else {
            return CancelOutcome::NotFound;
        }
    }
    return control->request_cancel(core::CancellationReason::ClientRequest);
}

QueryState QueryRegistry::finish_and_retire(const RegisteredQuery& query, QueryState final_state,
                                            const QueryFailure& failure) {
    QueryControl& control = *query.control;
    // The control's lock is taken under the registry's, as a look-up takes
    // it: no reader sees the query ended but not yet retired.
    std::lock_guard lock(mu_);
    auto live = live_.find(control.query_id());
    if (live == live_.end() || live->second != query.control) return control.finish(final_state, failure);
    spare_live_node_ = live_.extract(live);
    spare_live_node_.mapped().reset();
    if (settings_.retained_max_entries == 0 || settings_.retained_max_bytes == 0) {
        QueryControl::EndedQuery ended;
        const QueryState state = control.finish(final_state, failure, ended);
        retain_compact_locked(compact_status_of(ended.status, ended.at));
        purge_locked(ended.at);
        return state;
    }
    // The slot the status will live in: the oldest's when the count pushes
    // it out of a full ring (the eviction below then makes it the newest),
    // else a new newest one, ahead of the eviction that pops the oldest.
    const bool evicts = retained_.size() >= settings_.retained_max_entries;
    const bool oldest_slot = evicts && retained_statuses_.full();
    QueryStatus& status = oldest_slot ? retained_statuses_.front() : retained_statuses_.push_back_slot();
    core::Instant finished_at{};
    const QueryState state = control.finish(final_state, failure, status, finished_at);
    if (evicts) {
        const core::Instant oldest = retained_.front().compact.finished_at;
        QueryStatus* slot = nullptr;
        evict_oldest_retained_locked(finished_at >= oldest && finished_at - oldest >= settings_.retention_age,
                                     oldest_slot ? &slot : nullptr);
    }
    const std::uint64_t size = retained_status_size(status);
    retained_bytes_ = core::saturating_add_u64(retained_bytes_, size);
    retained_.push_back(RetainedQueryEntry{compact_status_of(status, finished_at), size});
    purge_locked(finished_at);
    return state;
}

std::size_t QueryRegistry::live_count() {
    std::lock_guard lock(mu_);
    return live_.size();
}

bool QueryRegistry::is_compact(const QueryId& id) {
    std::lock_guard lock(mu_);
    return compact_holds_locked(id);
}

void ObserverSlot::install(std::shared_ptr<core::SqlExecutionObserver> observer) {
    std::lock_guard lock(mu_);
    if (observer) ever_installed_.store(true, std::memory_order_release);
    observer_ = std::move(observer);
}

std::shared_ptr<core::SqlExecutionObserver> ObserverSlot::get() const {
    std::lock_guard lock(mu_);
    return observer_;
}

void ObserverSlot::notify(std::uint8_t event) const {
    if (!ever_installed_.load(std::memory_order_acquire)) return;
    if (auto observer = get()) observer->notify(event);
}

QueryResult<RegisteredQuery> register_query(QueryRegistry& registry, const ObserverSlot& observer,
                                            QueryRegistration registration) {
    auto registered = registry.register_query_entry(std::move(registration));
    if (registered) observer.notify(0);
    return registered;
}

QueryState finish_query(const RegisteredQuery& query, QueryState final_state, const QueryFailure& failure) {
    auto registry = query.registry.lock();
    if (!registry) return query.control->finish(final_state, failure);
    return registry->finish_and_retire(query, final_state, failure);
}

QueryResult<void> complete_query(const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    if (control.state() == QueryState::Completed) {
        finish_query(query, QueryState::Completed, QueryFailure::none());
        return {};
    }
    if (!control.checkpoint_clear()) {
        if (auto checked = control.query_checkpoint(); !checked) {
            finish_query(query, QueryState::Failed, QueryFailure::none());
            return checked;
        }
    }
    const QueryState ended = finish_query(query, QueryState::Completed, QueryFailure::none());
    if (ended == QueryState::Completed) return {};
    if (ended != QueryState::Cancelled && core::poll_cancellation(control.scope()) == core::CancellationReason::None) {
        return fail(QueryError::invalid_query_state(fmt::format(
            "query {} completed from terminal phase {}", query_id_to_string(control.query_id()), state_text(ended))));
    }
    return fail(control.cancellation_error());
}

}  // namespace rerazuder::query
