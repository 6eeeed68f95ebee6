/*
 * Maps an ALTER COLUMN operation to a core::ColumnChange, runs it through the engine's backfill
 * and sorts a failure by what became of the commit. alter_column builds the change, and
 * controlled_backfill_column passes it on with BackfillCommitHooks wrapped in two callbacks. The
 * hooks and the error handling share the query's QueryControl, whose state and commit progress
 * show how far the rewrite got. The table's provider is registered again only after the rewrite
 * succeeded.
 */
#include "query/src/ddl/column_rewrite.h"

#include <fmt/format.h>

#include "query/src/ddl/column_options.h"
#include "query/src/ddl/column_types.h"
#include "query/src/parser/printer.h"
#include "query/src/providers/engine_table.h"
#include "query/src/session/durable_write.h"
#include "core/include/database/table_lookup.h"

namespace rerazuder::query::ddl {

namespace {

void record_commit_at(QueryControl& control, std::uint64_t epoch) {
    control.record_statement_commit(control.status().statement_index, epoch);
}

}  // namespace

// The engine calls this through the fence callback, so a refusal to enter the commit-critical
// state is turned into an engine error and handed back as the hook's result.
core::Result<void> BackfillCommitHooks::before_commit() {
    if (auto entered = enter_commit_critical_observed(session_.observer, query_); !entered) {
        return core::fail(query_error_to_engine_error(entered.error()));
    }
    return {};
}

core::Result<void> BackfillCommitHooks::after_commit(bool committed, std::optional<std::uint64_t> epoch) {
    QueryControl& control = *query_.control;
    // Both conditions are needed to record a commit: a commit reported without an epoch is handled
    // as undetermined, just like `committed` false.
    if (committed && epoch) {
        record_commit_at(control, *epoch);
        auto left = control.leave_commit_critical();
        // The event is sent before `left` is checked, so observers hear of the recorded commit
        // even when leaving the critical state fails.
        session_.observer.notify(kEventCommitRecorded);
        if (!left) return core::fail(query_error_to_engine_error(left.error()));
        return {};
    }
    outcome_unknown_ = true;
    control.mark_outcome_unknown();
    if (auto left = control.leave_commit_critical(); !left) return core::fail(query_error_to_engine_error(left.error()));
    return {};
}

QueryResult<core::ColumnFlags> lookup_column_flags(const core::Database& database, const std::string& table,
                                                   const std::string& column) {
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    core::TableLockGuard guard = core::lock_table(*handle);
    const core::ColumnDef* found = core::find_column(guard.table().schema(), column);
    if (found == nullptr) return fail(QueryError::schema("unknown column " + column));
    // The flags are copied out because `found` points into the schema that the guard covers, and
    // the guard ends with this function.
    return found->flags;
}

QueryResult<void> controlled_backfill_column(SqlSession& session, const core::Database& database,
                                             const std::string& table, const std::string& column,
                                             const core::ColumnChange& change, const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    BackfillCommitHooks hooks(session, query);
    // Both callbacks capture `hooks` by reference, so it must stay alive until backfill_column has
    // returned.
    const core::DurableWriteHook fence = [&] { return hooks.before_commit(); };
    const core::CommitObserver observer = [&](bool committed, std::optional<std::uint64_t> epoch) {
        return hooks.after_commit(committed, epoch);
    };
    auto altered = core::backfill_column(database, table, column, change, &control.scope(), fence, observer);
    if (altered) return {};
    const core::Error& error = altered.error();
    // A DurableCommit error carries the epoch of a commit that stands, so it is handled before the
    // other outcomes and reported through commit_outcome_error.
    if (error.is(core::ErrorKind::DurableCommit)) {
        const auto fields = control.commit_progress().fields;
        // The after hook may have recorded this commit already. If the last recorded epoch is 41
        // and the error says 41, nothing is added; with no epoch recorded, or with 40, the error's
        // epoch is recorded here.
        if (!fields.last_commit_epoch || *fields.last_commit_epoch != error.epoch()) record_commit_at(control, error.epoch());
        // The query is still commit-critical if the after hook did not take it out of that state,
        // so that is made up for here, event included. Should leaving fail too, both texts go into
        // one error.
        if (control.state() == QueryState::CommitCritical) {
            auto left = control.leave_commit_critical();
            session.observer.notify(kEventCommitRecorded);
            if (!left) return fail(commit_outcome_error(control, error.text() + "; " + to_string(left.error())));
        }
        if (auto checked = control.query_checkpoint(); !checked) return checked;
        return fail(commit_outcome_error(control, error.text()));
    }
    if (hooks.outcome_unknown() || control.status().outcome_unknown) {
        control.mark_outcome_unknown();
        return fail(QueryError::of(OutcomeUnknown{control.query_id(), error.message()}));
    }
    // Neither a durable commit nor an unknown outcome was seen. A checkpoint that fails takes
    // precedence over the engine's error.
    if (auto checked = control.query_checkpoint(); !checked) return checked;
    return fail(QueryError::core(error));
}

QueryResult<void> alter_column(SqlSession& session, const core::Database& database, const std::string& table,
                               const std::string& column, const sql::AlterColumnOperation& operation,
                               const RegisteredQuery& query) {
    core::ColumnChange change;
    // Every unsupported or invalid operation returns from this switch, before the rewrite starts.
    // Each case fills only the field it changes.
    switch (operation.kind) {
        case sql::AlterColumnOpKind::SetNotNull:
        case sql::AlterColumnOpKind::DropNotNull: {
            auto flags = lookup_column_flags(database, table, column);
            if (!flags) return fail(std::move(flags.error()));
            // The change takes a whole flag set, so the current one is read first and only
            // kNullable is altered. A column with kNullable | kAutoIncrement keeps kAutoIncrement
            // after SET NOT NULL.
            core::ColumnFlags changed = *flags;
            if (operation.kind == sql::AlterColumnOpKind::SetNotNull) {
                changed.bits &= ~core::ColumnFlags::kNullable;
            } else {
                changed.bits |= core::ColumnFlags::kNullable;
            }
            change.flags = changed;
            break;
        }
        case sql::AlterColumnOpKind::SetDefault: {
            auto value = column_default_from_expr(*operation.expr);
            if (!value) return fail(std::move(value.error()));
            change.default_value = std::optional<core::DefaultExpr>(std::move(*value));
            break;
        }
        case sql::AlterColumnOpKind::DropDefault:
            // An empty optional is assigned explicitly to ask for the default's removal, where SET
            // DEFAULT assigns a filled one.
            change.default_value = std::optional<core::DefaultExpr>();
            break;
        case sql::AlterColumnOpKind::SetDataType: {
            auto type = sql_type_to_type_id(*operation.data_type);
            if (!type) return fail(std::move(type.error()));
            change.ty = *type;
            break;
        }
        case sql::AlterColumnOpKind::AddGenerated:
            return fail(QueryError::schema("unsupported ALTER COLUMN operation: " + sql::to_sql(operation)));
    }
    if (auto rewritten = controlled_backfill_column(session, database, table, column, change, query); !rewritten) {
        return rewritten;
    }
    // The rewrite is already committed here, so an error is wrapped as a post-commit one rather
    // than returned as a plain failure.
    if (auto registered = providers::reregister_table_provider(session, table); !registered) {
        return fail(wrap_post_commit_error(*query.control, std::move(registered.error())));
    }
    return {};
}

}  // namespace rerazuder::query::ddl
