/*
 * Refreshes a materialized view by the cheapest road that works for it. refresh_materialized_view
 * takes the view's lock, reads its entry and, if that has an incremental plan, tries the delta
 * first and rebuilds from the plan when the delta declines. An entry without a plan has its query
 * parsed again to see if one can be derived now; failing that, FullRerun runs the query into a
 * building table and swaps it in. The lock must be held from before the entry is read until the
 * commit, as the checkpoint in the entry decides which changes are folded.
 */
#include "query/src/ddl/view_refresh.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/include/ddl/building_tables.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/arrow_cells.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/ddl/incremental_plan.h"
#include "query/src/ddl/query_rows.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/ddl/view_delta.h"
#include "query/src/ddl/view_rows.h"
#include "query/src/ddl/view_state.h"
#include "query/src/parser/parser.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_id.h"

namespace rerazuder::query::ddl {

namespace {

// A writer that keeps committing to the view's table can make every rerun
// stale; the statement gives up after this many.
constexpr int kRerunAttempts = 16;

// One refresh of a view at a time in the process: the delta reads the
// checkpoint and the view rows before its commit, and a second refresh in
// between would fold the same changes again.
class ViewRefreshLocks {
public:
    // Holds one view's mutex for its own lifetime. The constructor blocks until the mutex is free,
    // and the destructor gives it back and lets the owner forget it, so the owner must outlive
    // this object.
    class Held {
    public:
        Held(ViewRefreshLocks& owner, std::pair<const void*, std::string> key, std::shared_ptr<std::mutex> mutex)
            : owner_(owner), key_(std::move(key)), mutex_(std::move(mutex)), lock_(*mutex_) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            // Unlocking comes first because release may drop the last reference and destroy the
            // mutex. The unique_lock then owns nothing, and its own destructor leaves the mutex
            // alone.
            lock_.unlock();
            owner_.release(key_, std::move(mutex_));
        }

    private:
        ViewRefreshLocks& owner_;
        std::pair<const void*, std::string> key_;
        // Must stay declared before lock_: members are initialised in this order, and lock_ locks
        // the mutex this pointer holds.
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
    };

    std::unique_ptr<Held> acquire(const core::Database& database, const std::string& name) {
        // The core's address is part of the key, so views of the same name in two open databases
        // do not wait for each other.
        std::pair<const void*, std::string> key{&database.core(), name};
        std::shared_ptr<std::mutex> mutex;
        {
            // The map's lock covers only the lookup. Waiting for the view's mutex while holding it
            // would stop refreshes of other views, and the holder could not get through release to
            // finish.
            std::lock_guard guard(mu_);
            auto& slot = locks_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            mutex = slot;
        }
        return std::make_unique<Held>(*this, std::move(key), std::move(mutex));
    }

private:
    void release(const std::pair<const void*, std::string>& key, std::shared_ptr<std::mutex> mutex) {
        std::lock_guard guard(mu_);
        // This reference is dropped under the map's lock, so the count below shows only the map
        // and other holders or waiters. With one refresh running and one waiting the count is 3;
        // the first release leaves 2 and keeps the slot, the second leaves 1 and erases it.
        mutex.reset();
        auto found = locks_.find(key);
        if (found != locks_.end() && found->second.use_count() == 1) locks_.erase(found);
    }

    std::mutex mu_;
    std::map<std::pair<const void*, std::string>, std::shared_ptr<std::mutex>> locks_;
};

ViewRefreshLocks& refresh_locks() {
    static ViewRefreshLocks locks;
    return locks;
}

// Recognises the one conflict worth another attempt by its message text. If that wording changes
// in the core, reruns stop being repeated and the conflict goes straight to the user.
bool stale_copy(const QueryError& error) {
    return error.is(QueryError::Kind::Core) && error.core_error().is(core::ErrorKind::Conflict) &&
           error.core_error().message().find("changed while its replacement was built") != std::string::npos;
}

// Recomputes a view by running its stored query and swapping the result in for the old table. The
// building table is named after the query id, so every attempt uses the same name and a failed one
// must drop its table before the next begins.
class FullRerun {
public:
    FullRerun(SqlSession& session, const core::Database& database, core::MaterializedViewEntry entry,
              const RegisteredQuery& query)
        : session_(session), database_(database), entry_(std::move(entry)), query_(query),
          owner_(query_id_to_string(query.control->query_id())),
          building_(fmt::format("__rerazuder_ctas_build_{}_mv_refresh", owner_)) {}

    QueryResult<void> run() {
        for (int attempt = 1;; ++attempt) {
            auto done = once();
            // Success, an error other than a stale copy, and the last attempt all end the loop, so
            // after 16 stale copies the conflict itself is returned.
            if (done || !stale_copy(done.error()) || attempt == kRerunAttempts) return done;
        }
    }

private:
    QueryResult<void> once() {
        auto schema = resolve_table_entry(database_, entry_.name);
        if (!schema) return fail(std::move(schema.error()));
        auto handle = core::table_handle(database_, entry_.name);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        // The view's table as the rerun starts: a write to it after this
        // point (another session's refresh included) makes the swap refuse,
        // and the rerun starts again rather than lose that write.
        std::uint64_t write_count = 0;
        {
            // The lock covers only the reading of the counter and is released before the source
            // query runs, so writers are not held up meanwhile.
            core::TableLockGuard guard = core::lock_table(*handle);
            write_count = guard.table().counters().write_count;
        }
        if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
        auto batches = run_source_query(session_, entry_.query, query_);
        if (!batches) return fail(std::move(batches.error()));
        const std::size_t fields = batches->empty() ? 0 : batches->front()->schema()->size();
        if (fields != schema->columns.size()) {
            return fail(QueryError::schema(fmt::format("materialized view {} query now returns {} columns; expected {}",
                                                       entry_.name, fields, schema->columns.size())));
        }
        // Copied because the schema is moved into the building table on the next line, while fill
        // still needs the column ids.
        const std::vector<core::ColumnDef> columns = schema->columns;
        if (auto created = core::create_rebuilding_table(database_, building_, entry_.name, owner_, std::move(*schema));
            !created) {
            return fail(QueryError::core(std::move(created.error())));
        }
        // From here on the building table exists, so failures before the swap leave through
        // dropped, which removes it.
        if (auto filled = fill(*batches, columns); !filled) return dropped(std::move(filled.error()));
        batches->clear();
        if (auto checked = query_.control->query_checkpoint(); !checked) return dropped(std::move(checked.error()));
        auto swapped = durable_write_materialized_view_refresh(session_, query_, database_, building_, entry_.name,
                                                               entry_, write_count);
        // Both kinds mean the swap may have taken effect although an error came back, so the
        // session's table must be registered again as after a success.
        const bool ambiguous = !swapped && (swapped.error().is(QueryError::Kind::CommitOutcome) ||
                                            swapped.error().is(QueryError::Kind::OutcomeUnknown));
        // A definite refusal, the stale copy included, leaves the view's table as it was: dropping
        // the copy is enough, and run may try again.
        if (!swapped && !ambiguous) return dropped(std::move(swapped.error()));
        (void)deregister_table_provider(session_, entry_.name);
        auto registered = register_table_provider(session_, database_, entry_.name);
        if (swapped) {
            // The swap is already committed at this point, so a failed registration is reported as
            // a commit outcome and not as a refresh that did nothing.
            if (!registered) return fail(commit_outcome_error(*query_.control, to_string(registered.error())));
            invalidate_session_caches(session_);
            return {};
        }
        if (!registered) {
            const std::string text = fmt::format("{}; table registration failed: {}", to_string(swapped.error()),
                                                 to_string(registered.error()));
            // The joined text keeps the kind of the first error, so a caller can still tell an
            // unknown outcome from a known commit problem.
            if (swapped.error().is(QueryError::Kind::OutcomeUnknown)) {
                return fail(QueryError::of(OutcomeUnknown{query_.control->query_id(), text}));
            }
            return fail(commit_outcome_error(*query_.control, text));
        }
        invalidate_session_caches(session_);
        // Registration worked, but whether the swap was committed is still open, so the original
        // error is returned and not a success.
        return dropped(std::move(swapped.error()));
    }

    // Copies the query result into the building table row by row. Values are matched to the view's
    // columns by position, which is why the column count is compared before this is called; names
    // play no part.
    QueryResult<void> fill(const RecordBatches& batches, const std::vector<core::ColumnDef>& columns) {
        std::uint64_t staged = 0;
        PendingBuildingRows pending(session_, database_, building_, query_, kRefreshRowBytesResource);
        for (const auto& batch : batches) {
            if (auto checked = check_input_batch(*batch, kRefreshBatchBytesResource); !checked) return checked;
            for (std::size_t row = 0; row < batch->num_rows(); ++row) {
                // The counter runs on across batches and does not start again with each one.
                if (auto interrupted = check_query_interrupt(session_, query_, staged); !interrupted) {
                    return interrupted;
                }
                StagedRow cells;
                cells.reserve(columns.size());
                for (std::size_t column = 0; column < columns.size(); ++column) {
                    auto value = extract_ctas_value(*batch->column(column), row);
                    if (!value) return fail(std::move(value.error()));
                    cells.push_back(core::Cell{columns[column].id, std::move(*value)});
                }
                if (auto added = pending.add(std::move(cells)); !added) return added;
                ++staged;
            }
            // Flushing after every batch means no row is left pending when the function returns
            // successfully.
            if (auto flushed = pending.flush(); !flushed) return flushed;
        }
        return {};
    }

    // Removes the building table and passes the error on. The result of the drop is ignored so
    // that it cannot hide the error that led here.
    QueryResult<void> dropped(QueryError error) {
        (void)core::drop_ctas_building_table(database_, building_);
        return fail(std::move(error));
    }

    SqlSession& session_;
    const core::Database& database_;
    core::MaterializedViewEntry entry_;
    const RegisteredQuery& query_;
    // Must stay declared before building_, whose initialiser reads it.
    std::string owner_;
    std::string building_;
};

bool explicit_transaction_open(SqlSession& session) {
    // The flag is shared session state and is read under its mutex.
    std::lock_guard lock(session.transaction_mu);
    return session.transaction.open;
}

}  // namespace

// Looks at the first statement only. The returned pointer refers into `statements`, which must
// outlive it.
QueryResult<const sql::Query*> expect_definition_query(const std::vector<sql::Statement>& statements) {
    if (!statements.empty()) {
        if (const auto* query = std::get_if<sql::Box<sql::Query>>(&statements.front().node)) return &**query;
    }
    return fail(QueryError::schema("materialized view definition is not a query"));
}

// Recomputes all groups from the source table and turns the difference from the stored rows into
// one set of writes. It serves views whose delta declined and views that have just been given a
// plan.
QueryResult<std::uint64_t> rebuild_view_from_plan(SqlSession& session, const core::Database& database,
                                                  core::MaterializedViewEntry& entry, const RegisteredQuery& query) {
    if (!entry.incremental) return fail(QueryError::schema("materialized view has no incremental plan"));
    core::IncrementalAggregateView plan = *entry.incremental;
    auto states = collect_incremental_view_state(session, database, plan, query);
    if (!states) return fail(std::move(states.error()));
    // The next delta starts behind the epoch the groups were collected at, so changes already
    // contained in them are not folded again.
    plan.checkpoint_event_id = checkpoint_after_epoch(states->epoch);
    auto source_id = core::table_id_by_name(database.core(), plan.source_table);
    if (!source_id) return fail(QueryError::core(std::move(source_id.error())));
    // A source rebuilt by ALTER TABLE has a new id. Storing the current one lets later deltas
    // match its events; with the old id they would decline every time.
    plan.source_table_id = *source_id;
    // The null filter stands for all groups, because rows of groups that no longer exist must be
    // found as well.
    auto existing = read_existing_group_rows(session, database, entry.name, plan.group_output_column, nullptr, query);
    if (!existing) return fail(std::move(existing.error()));
    ViewWrites writes;
    std::uint64_t count = 0;
    for (const auto& [key, state] : states->groups) {
        if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) {
            return fail(std::move(interrupted.error()));
        }
        auto row = build_incremental_view_row(plan, state.group_value, state.count, state.sums);
        if (!row) return fail(std::move(row.error()));
        auto found = existing->find(key);
        if (found == existing->end()) {
            writes.inserts.push_back(std::move(*row));
        } else {
            writes.updates.emplace_back(found->second.row_id, std::move(*row));
            // Matched rows leave the map, so what remains are groups the source no longer has.
            // With a and b stored and b and c computed, c is inserted, b updated and a deleted.
            existing->erase(found);
        }
    }
    for (const auto& [key, row] : *existing) writes.deletes.push_back(row.row_id);
    core::MaterializedViewEntry updated = entry;
    updated.incremental = std::move(plan);
    auto committed = commit_view_writes(session, database, updated, std::move(writes), query);
    if (!committed) return fail(std::move(committed.error()));
    // Assigned after the commit only, so on an error the caller still holds the old plan and
    // checkpoint.
    entry = std::move(updated);
    return *committed;
}

QueryResult<RefreshReport> refresh_materialized_view(SqlSession& session, const core::Database& database,
                                                     const std::string& name, const RegisteredQuery& query) {
    if (explicit_transaction_open(session)) {
        return fail(QueryError::schema("REFRESH MATERIALIZED VIEW is not allowed inside an explicit transaction"));
    }
    // Taken before the entry is read: a refresh that waited here must see the checkpoint left by
    // the one before it. The handle lives to the end of the function and so covers the commit.
    auto held = refresh_locks().acquire(database, name);
    auto entry = core::materialized_view_by_name(database, name);
    if (!entry) return fail(QueryError::schema(fmt::format("materialized view {} does not exist", name)));
    RefreshReport report;
    if (entry->incremental) {
        auto applied = apply_incremental_view_delta(session, database, *entry, query);
        if (!applied) return fail(std::move(applied.error()));
        // An empty result is a decline and not an error. The delta has written nothing and left
        // the entry alone, so the rebuild starts from the same state.
        if (!*applied) {
            report.road = RefreshRoad::PlanRebuild;
            if (auto rebuilt = rebuild_view_from_plan(session, database, *entry, query); !rebuilt) {
                return fail(std::move(rebuilt.error()));
            }
        }
        invalidate_session_caches(session);
        return report;
    }
    auto parsed = sql::parse_sql(entry->query);
    if (!parsed) return fail(QueryError::schema(parsed.error().to_string()));
    auto definition = expect_definition_query(*parsed);
    if (!definition) return fail(std::move(definition.error()));
    // The definition points into `parsed`, which therefore has to stay alive up to this call.
    auto plan = derive_incremental_plan(database, name, **definition);
    if (!plan) return fail(std::move(plan.error()));
    if (*plan) {
        // The plan is put into the local entry so that the rebuild can use it and commit it along
        // with the rows.
        entry->incremental = std::move(**plan);
        report.road = RefreshRoad::PlanRebuild;
        if (auto rebuilt = rebuild_view_from_plan(session, database, *entry, query); !rebuilt) {
            return fail(std::move(rebuilt.error()));
        }
        invalidate_session_caches(session);
        return report;
    }
    report.road = RefreshRoad::FullRerun;
    // The entry is moved away here and must not be used afterwards. FullRerun invalidates the
    // session caches itself, so this branch does not.
    if (auto rerun = FullRerun(session, database, std::move(*entry), query).run(); !rerun) {
        return fail(std::move(rerun.error()));
    }
    return report;
}

}  // namespace rerazuder::query::ddl
