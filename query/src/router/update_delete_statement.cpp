#include "query/src/router/update_delete_statement.h"

#include <string>
#include <vector>

#include "core/include/security.h"
#include "query/src/router/external_dml.h"
#include "core/include/security/authorization.h"
#include "core/include/security/column_masking.h"
#include "query/src/router/dml_target_rows.h"
#include "query/src/router/key_candidates.h"
#include "query/src/router/staged_reads.h"
#include "query/src/router/staged_put_edits.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/ordered_dml.h"
#include "query/src/router/row_predicates.h"
#include "query/src/router/statement_router.h"
#include "query/src/router/update_assignments.h"
#include "query/src/router/view_writes.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// The statement's target as a plain table reference with one name part.
QueryResult<std::string> target_name(const sql::TableFactor& relation) {
    const auto* table = relation.as<sql::TableRef>();
    if (table == nullptr || table->args) return fail(QueryError::schema("expected a table name"));
    return object_name_to_table_name(table->name);
}

QueryResult<void> authorize(SqlSession& session, const core::Database& database, core::Permission write,
                            const std::string& table) {
    if (auto granted = core::authorize_principal(database, session.principal, std::move(write)); !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    if (auto granted = core::authorize_principal(database, session.principal, core::Permission::select(table));
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    return {};
}

// An external table's rows live in its module's state: its own road. A
// statement that orders or limits its rows has no meaning there.
QueryResult<std::optional<external::ExternalTableEntry>> external_target(SqlSession& session, const std::string& table,
                                                                         bool ordered_or_limited) {
    auto entry = external::external_write_target(session, table);
    if (!entry || !*entry || !ordered_or_limited) return entry;
    return fail(QueryError::schema("ORDER BY and LIMIT are not supported for external tables"));
}

core::RowCells row_cells(const CellMap& cells) { return core::RowCells(cells.begin(), cells.end()); }

// One statement's changes as they are made.
class RowChanges {
public:
    RowChanges(SqlSession& session, const core::Schema& schema, std::string table,
               const std::vector<sql::Assignment>* assignments, const RegisteredQuery& query)
        : session_(session),
          schema_(schema),
          key_(single_key_column(schema)),
          table_(std::move(table)),
          assignments_(assignments),
          query_(query) {}

    QueryResult<void> change(const TargetRowOrigin& origin, const CellMap& cells) {
        if (assignments_ == nullptr) {
            if (origin.staged_put) edits_.by_ordinal[origin.staged_put->ordinal] = std::nullopt;
            if (origin.committed_row_id) ops_.push_back(core::PendingSqlDelete{table_, *origin.committed_row_id});
        } else {
            CellMap updated = cells;
            for (const sql::Assignment& assignment : *assignments_) {
                if (auto set = evaluate_update_assignments(session_, schema_, updated, assignment, nullptr, query_);
                    !set) {
                    return set;
                }
            }
            if (origin.staged_put && key_kept(cells, updated)) {
                // A newer Put of the same key wins at commit; the older one
                // stays for a ROLLBACK TO a savepoint between them.
                ops_.push_back(core::PendingSqlPut{table_, row_cells(updated)});
            } else if (origin.staged_put) {
                edits_.by_ordinal[origin.staged_put->ordinal] = row_cells(updated);
            } else {
                ops_.push_back(core::PendingSqlDelete{table_, origin.committed_row_id.value_or(0)});
                ops_.push_back(core::PendingSqlPut{table_, row_cells(updated)});
            }
        }
        ++affected_;
        return {};
    }

    std::uint64_t affected() const { return affected_; }
    const StatementOps& ops() const { return ops_; }
    const StagedPutEdits& edits() const { return edits_; }

private:
    // Whether the row keeps its one-column key (a row of a table keyed
    // otherwise has no key of its own to be found by).
    bool key_kept(const CellMap& before, const CellMap& after) const {
        if (key_ == nullptr) return false;
        const auto old_key = before.find(key_->id);
        const auto new_key = after.find(key_->id);
        if (old_key == before.end() || new_key == after.end()) return false;
        return index_key(old_key->second) == index_key(new_key->second);
    }

    SqlSession& session_;
    const core::Schema& schema_;
    const core::ColumnDef* key_;
    std::string table_;
    const std::vector<sql::Assignment>* assignments_;
    const RegisteredQuery& query_;
    StatementOps ops_;
    StagedPutEdits edits_;
    std::uint64_t affected_ = 0;
};

struct DmlShape {
    std::string table;
    const sql::Expr* where = nullptr;
    const std::vector<sql::OrderByExpr>* order_by = nullptr;
    const std::optional<sql::Expr>* limit = nullptr;
    const std::vector<sql::Assignment>* assignments = nullptr;  // none: DELETE
};

QueryResult<void> run_dml(SqlSession& session, const WriteTarget& target, const DmlShape& shape,
                          const RegisteredQuery& query) {
    const core::Database& database = *target.database;
    auto schema = resolve_table_entry(database, shape.table);
    if (!schema) return fail(std::move(schema.error()));
    note_plan_reads(session, {shape.table});
    const std::optional<std::uint64_t> limit = parse_dml_limit(*shape.limit);
    const bool ordered = !shape.order_by->empty();
    const bool update = shape.assignments != nullptr;
    RowChanges changes(session, *schema, shape.table, shape.assignments, query);
    OrderedGatherBudget budget(update);
    std::vector<GatheredRow<TargetRowOrigin>> gathered;
    std::uint64_t examined = 0;
    auto visited = visit_target_rows(
        session, database, shape.table, *schema, shape.where, query,
        [&](const TargetRowOrigin& origin, const CellMap& cells) -> QueryResult<void> {
            if (auto checked = check_query_interrupt(session, query, examined++); !checked) return checked;
            if (!ordered && limit && changes.affected() >= *limit) return {};
            auto selected = row_selected(shape.where, *schema, cells, query);
            if (!selected) return fail(std::move(selected.error()));
            if (!*selected) return {};
            if (!ordered) return changes.change(origin, cells);
            if (auto admitted = budget.admit(cells); !admitted) return admitted;
            gathered.push_back(GatheredRow<TargetRowOrigin>{origin, cells});
            return {};
        });
    if (!visited) return visited;
    if (ordered) {
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        const std::vector<SortColumn> columns = ordered_dml_sort_columns(*shape.order_by, *schema);
        std::vector<const CellMap*> rows;
        rows.reserve(gathered.size());
        for (const auto& row : gathered) rows.push_back(&row.cells);
        auto keys = ordered_dml_keys(session, query, columns, rows);
        if (!keys) return fail(std::move(keys.error()));
        auto order = ordered_dml_permutation(session, query, columns, *keys);
        if (!order) return fail(std::move(order.error()));
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        const std::size_t kept = limit ? std::min<std::uint64_t>(*limit, order->size()) : order->size();
        for (std::size_t i = 0; i < kept; ++i) {
            if (auto checked = check_query_interrupt(session, query, i); !checked) return checked;
            const auto& row = gathered[(*order)[i]];
            if (auto changed = changes.change(row.origin, row.cells); !changed) return changed;
        }
    }
    return finish_dml_write(session, target, shape.table, *schema, changes.ops(), changes.edits(), changes.affected(),
                            query);
}

}  // namespace

QueryResult<void> execute_update(SqlSession& session, const WriteTarget& target, const sql::Update& statement,
                                 const RegisteredQuery& query) {
    if (!statement.from.empty() || statement.returning) {
        return fail(QueryError::schema("UPDATE RETURNING/OUTPUT/FROM are not supported"));
    }
    if (!statement.table.joins.empty()) return fail(QueryError::schema("UPDATE with joins is not supported"));
    auto name = target_name(statement.table.relation);
    if (!name) return fail(std::move(name.error()));
    if (auto granted = authorize(session, *target.database, core::Permission::update(*name), *name); !granted) {
        return granted;
    }
    if (session.views.contains(*name)) {
        return route_view_write(session, target,
                                ViewWrite{*name, statement.selection ? &*statement.selection : nullptr,
                                          &statement.assignments, !statement.order_by.empty() || statement.limit.has_value()},
                                query);
    }
    auto external = external_target(session, *name, !statement.order_by.empty() || statement.limit.has_value());
    if (!external) return fail(std::move(external.error()));
    if (*external) return external::execute_external_update(session, target, **external, statement, query);
    const DmlShape shape{*name, statement.selection ? &*statement.selection : nullptr, &statement.order_by,
                         &statement.limit, &statement.assignments};
    return run_dml(session, target, shape, query);
}

QueryResult<void> execute_delete(SqlSession& session, const WriteTarget& target, const sql::Delete& statement,
                                 const RegisteredQuery& query) {
    if (!statement.using_tables.empty() || statement.returning || !statement.tables.empty()) {
        return fail(QueryError::schema("DELETE USING/RETURNING and multi-table DELETE are not supported"));
    }
    if (statement.from.size() != 1) return fail(QueryError::schema("DELETE supports exactly one table"));
    if (!statement.from.front().joins.empty()) return fail(QueryError::schema("joins are not supported in this statement"));
    auto name = target_name(statement.from.front().relation);
    if (!name) return fail(std::move(name.error()));
    if (auto granted = authorize(session, *target.database, core::Permission::delete_rows(*name), *name); !granted) {
        return granted;
    }
    if (session.views.contains(*name)) {
        return route_view_write(session, target,
                                ViewWrite{*name, statement.selection ? &*statement.selection : nullptr, nullptr,
                                          !statement.order_by.empty() || statement.limit.has_value()},
                                query);
    }
    auto external = external_target(session, *name, !statement.order_by.empty() || statement.limit.has_value());
    if (!external) return fail(std::move(external.error()));
    if (*external) return external::execute_external_delete(session, target, **external, statement, query);
    const DmlShape shape{*name, statement.selection ? &*statement.selection : nullptr, &statement.order_by,
                         &statement.limit, nullptr};
    return run_dml(session, target, shape, query);
}

}  // namespace rerazuder::query
