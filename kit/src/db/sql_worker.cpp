#include "kit/src/db/sql_worker.h"

#include "kit/src/db/sql_errors.h"
#include "platform/include/expected.h"
#include "query/include/runtime/sql_thread.h"
#include "query/include/runtime/task_pool.h"

namespace rerazuder::kit {

std::string sql_worker_thread_name(const query::QueryId& id) { return query::sql_thread_full_name(id); }

query::TaskPool& kit_sql_runtime() { return query::process_task_pool(); }

KitResult<std::shared_ptr<query::SqlSession>> KitDatabase::sql_session() {
    if (auto held = installed_sql_session(); held && held->session()) return held->session();
    // Built with no lock held: it may take long.
    auto opened = query::open_sql_session(engine_);
    if (!opened) return kit_fail(kit_error_from_query_error(opened.error()));
    auto installed = install_sql_session(std::make_shared<KitSqlSession>(std::move(*opened)));
    return installed->session();
}

KitResult<void> KitDatabase::open_sql_session_for_migration() {
    auto opened = query::open_sql_session(engine_);
    if (!opened) return kit_fail(kit_error_from_query_error(opened.error()));
    std::shared_ptr<KitSqlSession> previous;
    {
        std::unique_lock lock(sql_session_lock_);
        // The session's views live in the session: the new one takes them
        // over, or a migration's view would vanish at its next DDL step.
        if (sql_session_ && sql_session_->session()) {
            for (auto& [name, view] : sql_session_->session()->views.all()) (*opened)->views.store_view(name, view);
        }
        previous = std::exchange(sql_session_, std::make_shared<KitSqlSession>(std::move(*opened)));
    }
    return {};
}

KitResult<SqlWorker> start_sql_worker(KitDatabase& db, std::string sql, const SqlStatementOptions& options) {
    // Made where it is returned, and every way out returns it: the started
    // statement is moved once less.
    KitResult<SqlWorker> worker;
    auto session = db.sql_session();
    if (!session) {
        worker = kit_fail(std::move(session.error()));
        return worker;
    }
    query::QueryRegistration registration;
    registration.timeout = options.timeout;
    registration.query_id = options.query_id;
    registration.text = sql;
    auto registered = query::register_query(*(*session)->registry, (*session)->observer, std::move(registration));
    if (!registered) {
        worker = kit_fail(kit_error_from_query_error(registered.error()));
        return worker;
    }
    worker->session = *session;
    worker->query_id = registered->control->query_id();
    // Made in the worker: the started statement is moved once less again.
    auto thread = query::spawn_sql_statement_thread(
        worker->thread, std::move(*session), std::move(sql), query::RegisteredQueryGuard(std::move(*registered)),
        options.joined_at_once ? query::ThreadStart::OnJoiner : query::ThreadStart::Anywhere);
    if (!thread) worker = kit_fail(kit_error_from_core_error(thread.error()));
    return worker;
}

KitResult<query::FinishedSqlStatement> KitDatabase::join_sql_worker(SqlWorker& worker) {
    if (!worker.thread) platform::invariant_failed("SQL worker is present");
    const std::shared_ptr<query::SqlSession> session = std::move(worker.session);
    auto outcome = worker.thread->join();
    worker.thread.reset();
    if (!outcome) return kit_fail(KitError::with_message(KitErrorKind::Storage, std::move(outcome.error())));
    if (*outcome) {
        session->observer.notify(kEventWorkerJoined);
        return std::move(**outcome);
    }
    return kit_fail(kit_error_from_sql_outcome(outcome->error(), session->registry->lookup_query_status(worker.query_id)));
}

KitResult<query::RecordBatches> wait_for_sql_statement(const KitDatabase& db, SqlWorker& worker) {
    const std::shared_ptr<query::SqlSession> session = worker.session;
    auto finished = db.join_sql_worker(worker);
    if (!finished) return kit_fail(std::move(finished.error()));
    query::RecordBatches batches = finished->batches();
    if (auto completed = complete_sql_statement(*session, *finished); !completed) {
        return kit_fail(std::move(completed.error()));
    }
    return batches;
}

KitResult<query::RecordBatches> run_sql_statement_on_worker(KitDatabase& db, const std::string& sql,
                                                            const SqlStatementOptions& options) {
    SqlStatementOptions waited = options;
    waited.joined_at_once = true;
    auto worker = start_sql_worker(db, sql, waited);
    if (!worker) return kit_fail(std::move(worker.error()));
    return wait_for_sql_statement(db, *worker);
}

KitResult<void> KitDatabase::create_view(const ViewSpec& view) {
    auto ran = run_sql_statement_on_worker(*this, create_view_sql(view));
    if (!ran) return kit_fail(std::move(ran.error()));
    return {};
}

KitResult<void> KitDatabase::drop_view(const std::string& name) {
    auto ran = run_sql_statement_on_worker(*this, "DROP VIEW IF EXISTS " + quote_ident(name));
    if (!ran) return kit_fail(std::move(ran.error()));
    return {};
}

query::CancelOutcome KitDatabase::cancel_query(const query::QueryId& id) const {
    // The read lock is held through the request, so the session cannot be
    // replaced under it; an empty slot stays empty.
    std::shared_lock lock(sql_session_lock_);
    if (!sql_session_ || !sql_session_->session()) return query::CancelOutcome::NotFound;
    return sql_session_->session()->registry->cancel_query_by_id(id);
}

KitResult<std::optional<query::QueryStatus>> KitDatabase::query_status(const query::QueryId& id) {
    auto session = sql_session();
    if (!session) return kit_fail(std::move(session.error()));
    return (*session)->registry->lookup_query_status(id);
}

}  // namespace rerazuder::kit
