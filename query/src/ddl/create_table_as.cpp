/*
 * Runs a SELECT and turns its result into a table or a materialized view. TableFromQuery takes the
 * columns from the first record batch, creates a hidden building table, fills it row by row and
 * publishes it. A view whose query yields an incremental plan has those rows cleared and replaced
 * by rows that stage_view_groups computes from the plan's group states. The plan has to receive
 * its checkpoint there before it is moved into the view entry that goes along with the
 * publication. Once the building table exists, a failure before it goes live drops it.
 */
#include "query/src/ddl/create_table_as.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/include/ddl/building_tables.h"
#include "core/include/security/authorization.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/arrow_cells.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/ddl/ctas_columns.h"
#include "query/src/ddl/incremental_plan.h"
#include "query/src/ddl/query_rows.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/ddl/view_state.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_id.h"

namespace rerazuder::query::ddl {

namespace {

constexpr std::string_view kBuildingPrefix = "__rerazuder_ctas_build_";

// Tables and materialized views share one set of names here, so either kind blocks the statement.
bool name_taken(const core::Database& database, const std::string& name) {
    return core::table_id_by_name(database.core(), name).has_value() ||
           core::materialized_view_by_name(database, name).has_value();
}

// The building table emptied in a transaction of its own.
QueryResult<void> truncate_building(SqlSession& session, const core::Database& database, const std::string& building,
                                    const RegisteredQuery& query) {
    // An aliasing pointer with an empty owner: it points at the database but owns nothing and
    // never deletes it. The database must therefore outlive the transaction.
    std::shared_ptr<const core::Database> borrowed(std::shared_ptr<const core::Database>{}, &database);
    core::CoreTransaction txn = core::begin_checked_transaction(borrowed, session_principal(session));
    // A refused truncate is rolled back explicitly, and the transaction is moved away, so it
    // cannot be used after this.
    if (auto staged = core::stage_building_truncate(txn, building); !staged) {
        core::txn_rollback(std::move(txn));
        return fail(QueryError::core(std::move(staged.error())));
    }
    core::CommitExecution execution;
    // Ties the commit to the running query by way of its control's scope.
    execution.scope = query.control->scope();
    if (auto committed = core::commit_transaction(txn, &execution); !committed) {
        return fail(QueryError::core(std::move(committed.error())));
    }
    return {};
}

// The state of one statement's run. It holds references to its arguments, so it must not outlive
// the call that makes it.
class TableFromQuery {
public:
    TableFromQuery(SqlSession& session, const core::Database& database, const CreateTableAs& statement,
                   const RegisteredQuery& query)
        : session_(session), database_(database), statement_(statement), query_(query),
          owner_(query_id_to_string(query.control->query_id())),
          building_(std::string(kBuildingPrefix) + owner_) {}

    QueryResult<void> run() {
        // As CREATE TABLE: the right first, so no query runs for a statement
        // the principal may not make.
        if (auto granted = core::authorize_principal(database_, session_principal(session_), core::Permission::ddl());
            !granted) {
            return fail(QueryError::core(std::move(granted.error())));
        }
        const std::string& name = statement_.name;
        if (name_taken(database_, name)) {
            if (statement_.if_not_exists) return {};
            return fail(QueryError::schema(fmt::format("table or materialized view {} already exists", name)));
        }
        // Checked before the source query starts and again after it, at points where there is no
        // building table to drop.
        if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
        // Printed back from the parsed query, not taken from the user's own spelling. The text is
        // used twice: as the subquery below, where SELECT a FROM t becomes SELECT * FROM (SELECT a
        // FROM t) AS ctas_source, and as the definition stored with a view.
        const std::string definition = sql::to_sql(*statement_.query);
        auto batches = run_source_query(session_, fmt::format("SELECT * FROM ({}) AS ctas_source", definition), query_);
        if (!batches) return fail(std::move(batches.error()));
        // The step loop always gives a batch; a source that gave none
        // would leave nothing to take the columns from.
        if (batches->empty()) {
            return fail(QueryError::schema("CREATE TABLE AS SELECT produced no result (cannot infer schema)"));
        }
        if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
        // Only the batch's schema is read, not its rows, so a query that returns one batch with no
        // rows still gives a table with columns.
        auto schema = infer_ctas_schema(*batches->front()->schema());
        if (!schema) return fail(std::move(schema.error()));
        // Copied because the schema is moved into the building table on the next step, while the
        // view plan needs the columns later.
        const std::vector<core::ColumnDef> columns = schema->columns;
        if (auto created = core::create_ctas_building_table(database_, building_, name, owner_, std::move(*schema));
            !created) {
            return fail(QueryError::core(std::move(created.error())));
        }
        // From here on a failure has to pass through dropped() or unpublished(), or the building
        // table would be left behind.
        if (auto filled = fill(*batches); !filled) return dropped(std::move(filled.error()));
        // The rows are staged by now, so the batches' memory is released before the view steps and
        // the publication.
        batches->clear();

        std::optional<core::MaterializedViewEntry> view;
        if (statement_.materialized) {
            // Two layers of result: the outer one is an error, the inner one may be empty, which
            // means the query has no incremental plan. Such a view keeps the rows fill() staged.
            auto plan = build_incremental_view_plan(database_, name, *statement_.query, columns);
            if (!plan) return dropped(std::move(plan.error()));
            if (*plan) {
                // The rows from fill() have to go first, or they would be mixed with the ones
                // computed from the group states.
                if (auto truncated = truncate_building(session_, database_, building_, query_); !truncated) {
                    return dropped(std::move(truncated.error()));
                }
                // Writes the checkpoint into the plan through the reference, so this must come
                // before the plan is moved into the view entry.
                if (auto staged = stage_view_groups(session_, database_, building_, **plan, query_); !staged) {
                    return dropped(std::move(staged.error()));
                }
            }
            view = core::MaterializedViewEntry{name, definition, 0, std::move(*plan)};
        }
        // For a plain table the view is still empty at this point, so the publication gets no view
        // entry.
        auto published = durable_write_ctas_publish(session_, query_, database_, building_, name, std::move(view));
        if (!published) return unpublished(std::move(published.error()));
        auto registered = register_table_provider(session_, database_, name);
        // Emptied whether or not the registration worked, because the publication has already
        // changed the catalog.
        invalidate_session_caches(session_);
        if (!registered) return fail(commit_outcome_error(*query_.control, to_string(registered.error())));
        return {};
    }

private:
    // Batch by batch, each in chunks that never span two batches.
    QueryResult<void> fill(const RecordBatches& batches) {
        // Counts rows across batches and does not restart with each: for batches of 3 and 2 rows
        // the interrupt check sees 0 to 4.
        std::uint64_t staged = 0;
        PendingBuildingRows pending(session_, database_, building_, query_, kCtasRowBytesResource);
        for (const auto& batch : batches) {
            // The batch is checked as a whole before any of its values are extracted.
            if (auto checked = check_input_batch(*batch, kCtasBatchBytesResource); !checked) return checked;
            for (std::size_t row = 0; row < batch->num_rows(); ++row) {
                if (auto interrupted = check_query_interrupt(session_, query_, staged); !interrupted) {
                    return interrupted;
                }
                StagedRow cells;
                cells.reserve(batch->num_columns());
                for (std::size_t column = 0; column < batch->num_columns(); ++column) {
                    auto value = extract_ctas_value(*batch->column(column), row);
                    if (!value) return fail(std::move(value.error()));
                    // The first column serves as the primary key, so a NULL there ends the
                    // statement; NULLs in the other columns are let through.
                    if (column == 0 && value->is_null()) {
                        return fail(QueryError::schema("CREATE TABLE AS SELECT inferred a NULL primary key"));
                    }
                    // Cell ids start at 1 while batch columns start at 0, so batch column 0 is
                    // written as cell 1.
                    cells.push_back(core::Cell{static_cast<std::uint16_t>(column + 1), std::move(*value)});
                }
                if (auto added = pending.add(std::move(cells)); !added) return added;
                ++staged;
            }
            // Staged rows from earlier batches may already be in the building table when a later
            // batch fails; run() then drops the table with them in it.
            if (auto flushed = pending.flush(); !flushed) return flushed;
        }
        return {};
    }

    // The result of the drop is ignored, so the caller gets the error that made it necessary.
    QueryResult<void> dropped(QueryError error) {
        (void)core::drop_ctas_building_table(database_, building_);
        return fail(std::move(error));
    }

    // An ambiguous publication keeps the table when it went live.
    QueryResult<void> unpublished(QueryError error) {
        const bool maybe_done =
            (error.is(QueryError::Kind::CommitOutcome) && query_.control->commit_progress().fields.committed) ||
            error.is(QueryError::Kind::OutcomeUnknown);
        // Dropping is right when the publication surely did not happen or the name is not live;
        // otherwise the table is kept and registered.
        if (!maybe_done || !core::table_id_by_name(database_.core(), statement_.name)) return dropped(std::move(error));
        auto registered = register_table_provider(session_, database_, statement_.name);
        invalidate_session_caches(session_);
        // A successful registration does not turn the statement into a success: the publication
        // error is still returned.
        if (registered) return fail(std::move(error));
        const std::string text = fmt::format("{}; table registration failed: {}", to_string(error),
                                             to_string(registered.error()));
        // Keeps the kind of the first error around the joined text. Past the test above only
        // OutcomeUnknown and CommitOutcome are possible, so the last return covers CommitOutcome.
        if (error.is(QueryError::Kind::OutcomeUnknown)) {
            return fail(QueryError::of(OutcomeUnknown{query_.control->query_id(), text}));
        }
        return fail(commit_outcome_error(*query_.control, text));
    }

    SqlSession& session_;
    const core::Database& database_;
    const CreateTableAs& statement_;
    const RegisteredQuery& query_;
    // Must stay declared before building_, whose initializer reads it: members are initialised in
    // the order of declaration.
    std::string owner_;
    std::string building_;
};

}  // namespace

QueryResult<void> stage_view_groups(SqlSession& session, const core::Database& database,
                                    const std::string& building, core::IncrementalAggregateView& plan,
                                    const RegisteredQuery& query) {
    auto states = collect_incremental_view_state(session, database, plan, query);
    if (!states) return fail(std::move(states.error()));
    // Taken from the epoch of the same states that are staged below, so rows and checkpoint
    // describe one moment. The caller's plan is changed even if staging fails afterwards; run()
    // discards it in that case.
    plan.checkpoint_event_id = checkpoint_after_epoch(states->epoch);
    PendingBuildingRows pending(session, database, building, query, kViewRowBytesResource);
    std::uint64_t count = 0;
    for (const auto& [key, state] : states->groups) {
        if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) return interrupted;
        // The row is built from the state's own group value; the map key serves only to order the
        // groups.
        auto row = build_incremental_view_row(plan, state.group_value, state.count, state.sums);
        if (!row) return fail(std::move(row.error()));
        if (auto added = pending.add(std::move(*row)); !added) return added;
    }
    // Writes the rows still pending after the last add; without it they would never reach the
    // building table.
    return pending.flush();
}

QueryResult<void> execute_create_table_as_select(SqlSession& session, const core::Database& database,
                                                 const CreateTableAs& statement, const RegisteredQuery& query) {
    return TableFromQuery(session, database, statement, query).run();
}

}  // namespace rerazuder::query::ddl
