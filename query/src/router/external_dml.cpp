/*
 * Runs INSERT, UPDATE and DELETE against tables backed by a module by rewriting the table's whole
 * state. Each statement passes the capability check first, then builds an ExternalTableChange: new
 * rows to append, or the full row set to replace. UPDATE and DELETE read their rows through
 * load_external_table_rows, which prefers the state staged in the open transaction. All three end
 * in write_external_table_state, which picks the base state by the same preference, lets the
 * module produce the new one and finishes the write with a single operation. Cancellation is
 * checked between the steps and within the row loops.
 */
#include "query/src/router/external_dml.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/modules/connector_state.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/module_registry.h"
#include "query/src/router/insert_statement.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/row_predicates.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/update_assignments.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

namespace {

// Builds the shared refusal text, for example "UPDATE is not supported for external table t using
// module m (read-only)".
QueryError capability_refusal(std::string_view operation, const ExternalTableEntry& entry, std::string_view reason) {
    return QueryError::schema(fmt::format("{} is not supported for external table {} using module {} ({})", operation,
                                          entry.name, entry.module, reason));
}

}  // namespace

QueryResult<std::optional<ExternalTableEntry>> external_write_target(SqlSession& session, const std::string& name) {
    const std::shared_ptr<core::Database> database = session.source->database();
    // A session without a database has no external tables to find, so the answer is none rather
    // than an error.
    if (!database) return std::optional<ExternalTableEntry>();
    return find_external_table(*database, name);
}

// The read-only flag is tested first and wins over the other two. Any operation text other than
// exactly "INSERT" falls under the stricter UPDATE and DELETE rule.
QueryResult<void> check_external_write_capability(std::string_view operation, const ExternalTableEntry& entry) {
    const core::ModuleCapabilities& flags = entry.capabilities;
    if (flags.read_only) return fail(capability_refusal(operation, entry, "read-only"));
    if (operation == "INSERT") {
        if (flags.writable || flags.insert_only) return {};
        return fail(capability_refusal(operation, entry, "not writable"));
    }
    // Tested before writable, so a module with both flags set still refuses UPDATE and DELETE,
    // while INSERT is allowed by either flag.
    if (flags.insert_only) return fail(capability_refusal(operation, entry, "insert-only"));
    if (!flags.writable) return fail(capability_refusal(operation, entry, "not writable"));
    return {};
}

QueryError external_truncate_refusal(const ExternalTableEntry& entry) {
    const core::ModuleCapabilities& flags = entry.capabilities;
    // The flags are tried in the same order as for UPDATE and DELETE, but here writable also ends
    // in a refusal, with a reason of its own.
    const std::string_view reason = flags.read_only     ? "read-only"
                                    : flags.insert_only ? "insert-only"
                                    : flags.writable    ? "not wired to the SQL DML path yet"
                                                        : "not writable";
    return capability_refusal("TRUNCATE", entry, reason);
}

QueryResult<ModuleCall> statement_module_call(SqlSession& session, const RegisteredQuery& query) {
    auto registry = session_module_registry(session);
    if (!registry) return fail(std::move(registry.error()));
    std::shared_ptr<core::Database> database = session.source->database();
    // Unlike external_write_target, a missing database is an error here, because a module call
    // cannot be built without one.
    if (!database) return fail(QueryError::core(core::Error::other("external tables need the session's database")));
    return ModuleCall{std::move(*registry), std::move(database), *query.control};
}

// Reads the staged operations from first to last and keeps overwriting the result, so the newest
// state for the table wins. Each operation carries a complete state, so nothing has to be merged:
// after states A and then B for one table, B is returned.
QueryResult<std::optional<std::string>> latest_staged_external_state(SqlSession& session, const std::string& table,
                                                                     QueryControl& query) {
    // Held for the whole read, so callers must not already hold transaction_mu, and other users of
    // the session's transaction wait until it ends.
    std::lock_guard lock(session.transaction_mu);
    if (!session.transaction.open || !session.transaction.staged) return std::optional<std::string>();
    auto reader = session.transaction.staged->read();
    if (!reader) return fail(std::move(reader.error()));
    std::optional<std::string> kept;
    for (std::uint64_t index = 0;; ++index) {
        // Checks for cancellation at the first operation and then after each 256, counting
        // operations of every kind and not just those for this table.
        if (index % 256 == 0) {
            if (auto checked = query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        auto next = (*reader)->next();
        if (!next) return fail(std::move(next.error()));
        // A null operation marks the end of the staging; a read failure was returned just above.
        if (*next == nullptr) break;
        const auto* external = std::get_if<core::PendingSqlExternalState>(*next);
        if (external != nullptr && external->table == table) {
            kept = std::string(external->state.begin(), external->state.end());
        }
    }
    return kept;
}

QueryResult<std::vector<ExternalRow>> load_external_table_rows(SqlSession& session, const ModuleCall& call,
                                                               const ExternalTableEntry& entry) {
    if (auto checked = call.query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    auto staged = latest_staged_external_state(session, entry.name, call.query);
    if (!staged) return fail(std::move(staged.error()));
    // Both roads hold the rows to the budgets before handing them out.
    auto rows = *staged ? apply_external_table_state(call, entry, **staged) : external_table_rows(call, entry);
    if (!rows) return rows;
    if (auto checked = call.query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return rows;
}

// Turns a change into the table's next state. The base is looked up again here rather than handed
// over by the caller, and nothing is staged or committed until the last call, so a failure in any
// earlier step leaves the table as it was.
QueryResult<void> write_external_table_state(SqlSession& session, const WriteTarget& target, const ModuleCall& call,
                                             const ExternalTableEntry& entry, ExternalTableChange change,
                                             const RegisteredQuery& query) {
    if (auto checked = call.query.query_checkpoint(); !checked) return checked;
    auto staged = latest_staged_external_state(session, entry.name, call.query);
    if (!staged) return fail(std::move(staged.error()));
    std::string base;
    // This tests whether a staged state exists, not whether it has bytes: an empty staged state
    // still takes precedence over the committed one.
    if (*staged) {
        base = std::move(**staged);
    } else {
        auto committed = read_connector_state(*call.database, entry);
        if (!committed) return fail(std::move(committed.error()));
        base = std::move(*committed);
    }
    // The base is held to the size limit before the module is given it, whichever source it came
    // from.
    if (auto within = check_state_bytes(base.size()); !within) return within;
    if (auto checked = call.query.query_checkpoint(); !checked) return checked;
    auto inserted = insert_into_external_table(call, entry, std::move(base), std::move(change));
    if (!inserted) return fail(std::move(inserted.error()));
    if (auto checked = call.query.query_checkpoint(); !checked) return checked;
    // The whole new state travels in one operation, and the module's reported count is used both
    // in it and as the statement's row count.
    StatementOps ops;
    ops.push_back(core::PendingSqlExternalState{
        entry.name, std::vector<std::uint8_t>(inserted->state.begin(), inserted->state.end()), inserted->count});
    return finish_sql_write(session, target, ops, inserted->count, std::nullopt, query);
}

// Evaluates all VALUES rows before calling the module, so a bad value in the last row fails the
// statement with no row appended.
QueryResult<void> execute_external_insert(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Insert& statement,
                                          const RegisteredQuery& query) {
    if (auto allowed = check_external_write_capability("INSERT", entry); !allowed) return allowed;
    if (statement.on_conflict || statement.on_duplicate_key_update) {
        return fail(QueryError::schema("INSERT conflict actions are not supported for external tables"));
    }
    // Without a column list the values fill the visible columns: a hidden
    // one (a query bound, a module argument) is written only by name.
    core::Schema visible = entry.declared_schema;
    if (statement.columns.empty()) {
        // Only the local copy of the schema loses its hidden columns; the entry keeps them.
        std::erase_if(visible.columns, [&](const core::ColumnDef& column) {
            return std::find(entry.hidden_columns.begin(), entry.hidden_columns.end(), column.name) !=
                   entry.hidden_columns.end();
        });
    }
    // An explicit column list is resolved against the full declared schema, which is how a hidden
    // column can be named.
    auto columns = resolve_insert_columns(statement.columns.empty() ? visible : entry.declared_schema,
                                          statement.columns);
    if (!columns) return fail(std::move(columns.error()));
    auto sources = insert_values_rows(statement);
    if (!sources) return fail(std::move(sources.error()));
    std::vector<ExternalRow> rows;
    rows.reserve(sources->size());
    std::uint64_t counter = 0;
    for (const std::vector<sql::Expr>* source : *sources) {
        if (auto checked = check_query_interrupt(session, query, counter++); !checked) return checked;
        // This must come before the inner loop, which indexes values and columns with the same i.
        // Two values for three columns are refused here instead of reading past the end.
        if (source->size() != columns->size()) {
            return fail(QueryError::schema(
                fmt::format("INSERT has {} values for {} columns", source->size(), columns->size())));
        }
        ExternalRow row;
        for (std::size_t i = 0; i < columns->size(); ++i) {
            auto value = evaluate_insert_value((*source)[i], (*columns)[i]->ty);
            if (!value) return fail(std::move(value.error()));
            // Cells are keyed by column id, and a column missing from the list gets no cell in the
            // row.
            row.insert_or_assign((*columns)[i]->id, std::move(*value));
        }
        rows.push_back(std::move(row));
    }
    auto call = statement_module_call(session, query);
    if (!call) return fail(std::move(call.error()));
    return write_external_table_state(session, target, *call, entry, ExternalTableChange::append(std::move(rows)),
                                      query);
}

// Loads the current rows, edits the selected ones in place and hands the full set back as a
// replacement, so unselected rows must stay in the vector or they would be lost.
QueryResult<void> execute_external_update(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Update& statement,
                                          const RegisteredQuery& query) {
    if (auto allowed = check_external_write_capability("UPDATE", entry); !allowed) return allowed;
    auto call = statement_module_call(session, query);
    if (!call) return fail(std::move(call.error()));
    auto rows = load_external_table_rows(session, *call, entry);
    if (!rows) return fail(std::move(rows.error()));
    const sql::Expr* predicate = statement.selection ? &*statement.selection : nullptr;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (auto checked = check_query_interrupt(session, query, i); !checked) return checked;
        ExternalRow& row = (*rows)[i];
        auto selected = row_selected(predicate, entry.declared_schema, row, query);
        if (!selected) return fail(std::move(selected.error()));
        if (!*selected) continue;
        // Assignments are applied one by one, in statement order, to the same loaded row. A
        // failure midway returns before anything is written, so the half-edited rows are simply
        // dropped.
        for (const sql::Assignment& assignment : statement.assignments) {
            if (auto set = evaluate_update_assignments(session, entry.declared_schema, row, assignment, nullptr, query);
                !set) {
                return set;
            }
        }
        // Counts the rows selected, whether or not their values changed.
        count = core::saturating_add_u64(count, 1);
    }
    return write_external_table_state(session, target, *call, entry,
                                      ExternalTableChange::replace(std::move(*rows), count), query);
}

// Deletes by omission: rows the predicate does not select are moved to a new vector that becomes
// the table's full content. With five rows and two selected, the replacement holds three rows and
// the count is two.
QueryResult<void> execute_external_delete(SqlSession& session, const WriteTarget& target,
                                          const ExternalTableEntry& entry, const sql::Delete& statement,
                                          const RegisteredQuery& query) {
    if (auto allowed = check_external_write_capability("DELETE", entry); !allowed) return allowed;
    auto call = statement_module_call(session, query);
    if (!call) return fail(std::move(call.error()));
    auto rows = load_external_table_rows(session, *call, entry);
    if (!rows) return fail(std::move(rows.error()));
    const sql::Expr* predicate = statement.selection ? &*statement.selection : nullptr;
    std::vector<ExternalRow> kept;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (auto checked = check_query_interrupt(session, query, i); !checked) return checked;
        auto selected = row_selected(predicate, entry.declared_schema, (*rows)[i], query);
        if (!selected) return fail(std::move(selected.error()));
        if (*selected) {
            count = core::saturating_add_u64(count, 1);
        } else {
            kept.push_back(std::move((*rows)[i]));
        }
    }
    // The write also happens when no row was selected; the replacement then holds every loaded row
    // and the count is zero.
    return write_external_table_state(session, target, *call, entry,
                                      ExternalTableChange::replace(std::move(kept), count), query);
}

}  // namespace rerazuder::query::external
