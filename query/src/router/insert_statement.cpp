#include "query/src/router/insert_statement.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/include/conditions.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/execution.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/security/authorization.h"
#include "core/include/security/column_masking.h"
#include "core/include/values.h"
#include "query/src/router/external_dml.h"
#include "core/include/database/table_lookup.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/staged_reads.h"
#include "query/src/router/statement_router.h"
#include "query/src/router/update_assignments.h"
#include "query/src/router/view_writes.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

const core::Value* key_cell(const core::RowCells& cells, std::uint16_t key_column) {
    for (const auto& [id, value] : cells) {
        if (id == key_column) return &value;
    }
    return nullptr;
}


CellMap cell_map(const core::RowCells& cells) {
    CellMap out;
    for (const auto& [id, value] : cells) out.insert_or_assign(id, value);
    return out;
}

core::RowCells row_cells(CellMap cells) {
    core::RowCells out;
    out.reserve(cells.size());
    for (auto& [id, value] : cells) out.emplace_back(id, std::move(value));
    return out;
}

// The live row a new row's key meets: inside a transaction the staged
// operations' word first, then the committed row.
struct Conflict {
    // The committed row the statement must delete to replace it: none when
    // there is no committed row or the staging already deletes it.
    std::optional<std::uint64_t> committed_row_id;
    core::RowCells cells;
};

// The open transaction's staging, read once per statement for the table's
// staged rows by primary key.
class StagedKeys {
public:
    StagedKeys(SqlSession& session, const std::string& table, const core::Schema& schema) : table_(table) {
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) staging_ = session.transaction.staged;
        if (const core::ColumnDef* key = schema.primary_key_column()) key_column_ = key->id;
    }

    QueryResult<std::optional<Conflict>> conflicting_row(const core::Database& database, const core::Schema& schema,
                                                         const core::RowCells& cells) {
        auto committed = find_conflicting_row(database, table_, schema, cells);
        if (!committed) return fail(std::move(committed.error()));
        const std::optional<std::uint64_t> committed_id =
            *committed ? std::optional<std::uint64_t>((*committed)->row_id) : std::nullopt;
        const core::Value* key = key_column_ ? key_cell(cells, *key_column_) : nullptr;
        if (staging_ && key != nullptr && !key->is_null()) {
            if (!view_) {
                auto built = StagedRowView::build(*staging_, table_, *key_column_);
                if (!built) return fail(std::move(built.error()));
                view_.emplace(std::move(*built));
            }
            const StagedRow staged = view_->find(*key, committed_id);
            switch (staged.state) {
                case StagedRow::State::Removed: return std::optional<Conflict>();
                case StagedRow::State::Present: {
                    auto staged_cells = StagedRowView::cells_of(*staging_, staged);
                    if (!staged_cells) return fail(std::move(staged_cells.error()));
                    return std::optional<Conflict>(Conflict{
                        staged.committed_deleted ? std::nullopt : committed_id, std::move(*staged_cells)});
                }
                case StagedRow::State::NotStaged: break;
            }
        }
        if (!*committed) return std::optional<Conflict>();
        return std::optional<Conflict>(Conflict{(*committed)->row_id, std::move((*committed)->cells)});
    }

private:
    const std::string& table_;
    std::shared_ptr<StagedOperations> staging_;
    std::optional<std::uint16_t> key_column_;
    std::optional<StagedRowView> view_;
};

}  // namespace

QueryResult<std::vector<const core::ColumnDef*>> resolve_insert_columns(const core::Schema& schema,
                                                                        const std::vector<sql::Ident>& columns) {
    std::vector<const core::ColumnDef*> out;
    if (columns.empty()) {
        for (const core::ColumnDef& column : schema.columns) out.push_back(&column);
        return out;
    }
    out.reserve(columns.size());
    for (const sql::Ident& name : columns) {
        const core::ColumnDef* found = nullptr;
        for (const core::ColumnDef& column : schema.columns) {
            if (column.name == name.value) {
                found = &column;
                break;
            }
        }
        if (found == nullptr) return fail(QueryError::schema("unknown column " + name.value));
        out.push_back(found);
    }
    return out;
}

QueryResult<std::optional<ExistingRow>> find_conflicting_row(const core::Database& database, const std::string& table,
                                                             const core::Schema& schema, const core::RowCells& cells) {
    const core::ColumnDef* key_column = schema.primary_key_column();
    if (key_column == nullptr) return std::optional<ExistingRow>();
    const core::Value* key = key_cell(cells, key_column->id);
    if (key == nullptr || key->is_null()) return std::optional<ExistingRow>();
    auto pin = core::begin_snapshot(database.core());
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    core::TableLockGuard guard = core::lock_table(*handle);
    if (auto loaded = load_table_indexes(database, guard); !loaded) return fail(std::move(loaded.error()));
    static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    const std::vector<core::QueryCondition> conditions = {
        core::QueryCondition{core::QueryCondition::Pk{core::value_key_bytes(*key)}}};
    auto rows = core::filtered_row_query(guard.table(), *resolver, conditions, pin->read_point(), nullptr, 1, 0,
                                         std::nullopt, core::unix_nanos_now(), nullptr);
    if (!rows) return fail(QueryError::core(std::move(rows.error())));
    for (core::Row& row : *rows) {
        if (row.deleted) continue;
        ExistingRow out;
        out.row_id = row.row_id.value;
        for (auto& [id, value] : row.columns) out.cells.emplace_back(id, value);
        return std::optional<ExistingRow>(std::move(out));
    }
    return std::optional<ExistingRow>();
}

QueryResult<std::vector<const std::vector<sql::Expr>*>> insert_values_rows(const sql::Insert& statement) {
    std::vector<const std::vector<sql::Expr>*> rows;
    if (!statement.source) {
        static const std::vector<sql::Expr> kNoValues;
        rows.push_back(&kNoValues);
        return rows;
    }
    const sql::Query& source = **statement.source;
    const auto* values = source.body->as<sql::Values>();
    if (values == nullptr) {
        return fail(QueryError::schema("INSERT currently supports VALUES rows, not INSERT ... SELECT"));
    }
    rows.reserve(values->rows.size());
    for (const std::vector<sql::Expr>& row : values->rows) rows.push_back(&row);
    return rows;
}

QueryResult<void> execute_insert(SqlSession& session, const WriteTarget& target, const sql::Insert& statement,
                                 const RegisteredQuery& query) {
    auto name = object_name_to_table_name(statement.table);
    if (!name) return fail(std::move(name.error()));
    const core::Database& database = *target.database;
    if (auto granted = core::authorize_principal(database, session.principal, core::Permission::insert(*name));
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    if (statement.returning) return fail(QueryError::schema("INSERT RETURNING is not supported"));
    if (session.views.contains(*name)) return insert_into_view(session, target, *name, statement, query);
    auto external = external::external_write_target(session, *name);
    if (!external) return fail(std::move(external.error()));
    if (*external) return external::execute_external_insert(session, target, **external, statement, query);
    auto schema = resolve_table_entry(database, *name);
    if (!schema) return fail(std::move(schema.error()));
    auto columns = resolve_insert_columns(*schema, statement.columns);
    if (!columns) return fail(std::move(columns.error()));
    auto rows = insert_values_rows(statement);
    if (!rows) return fail(std::move(rows.error()));

    const std::vector<sql::Assignment>* assignments = nullptr;
    bool do_nothing = false;
    if (statement.on_conflict) {
        if (statement.on_conflict->action == sql::OnConflictActionKind::DoNothing) {
            do_nothing = true;
        } else {
            if (statement.on_conflict->selection) return fail(not_supported_yet("ON CONFLICT DO UPDATE ... WHERE"));
            assignments = &statement.on_conflict->assignments;
        }
    } else if (statement.on_duplicate_key_update) {
        assignments = &*statement.on_duplicate_key_update;
    }
    const bool looks_up = do_nothing || assignments != nullptr;

    StagedKeys staged_keys(session, *name, *schema);
    StatementOps ops;
    std::uint64_t counter = 0;
    for (const std::vector<sql::Expr>* row : *rows) {
        if (auto checked = check_query_interrupt(session, query, counter++); !checked) return checked;
        if (row->size() != columns->size()) {
            return fail(QueryError::schema(
                fmt::format("INSERT has {} values for {} columns", row->size(), columns->size())));
        }
        core::RowCells cells;
        cells.reserve(columns->size());
        for (std::size_t i = 0; i < columns->size(); ++i) {
            auto value = evaluate_insert_value((*row)[i], (*columns)[i]->ty);
            if (!value) return fail(std::move(value.error()));
            cells.emplace_back((*columns)[i]->id, std::move(*value));
        }
        if (!looks_up) {
            ops.push_back(core::PendingSqlPut{*name, std::move(cells)});
            continue;
        }
        auto conflict = staged_keys.conflicting_row(database, *schema, cells);
        if (!conflict) return fail(std::move(conflict.error()));
        if (!*conflict) {
            ops.push_back(core::PendingSqlPut{*name, std::move(cells)});
            continue;
        }
        if (do_nothing) continue;
        CellMap merged = cell_map((*conflict)->cells);
        const CellMap proposed = cell_map(cells);
        for (const sql::Assignment& assignment : *assignments) {
            if (auto set = evaluate_update_assignments(session, *schema, merged, assignment, &proposed, query); !set) {
                return set;
            }
        }
        // A committed row is replaced as one update pair; a row only staged
        // so far (or whose committed row the staging already deletes) is
        // staged again whole, and the newer Put wins.
        if ((*conflict)->committed_row_id) {
            ops.push_back(core::PendingSqlDelete{*name, *(*conflict)->committed_row_id});
        }
        ops.push_back(core::PendingSqlPut{*name, row_cells(std::move(merged))});
    }
    OperationListReader counting(ops);
    auto summary = summarize_operations(counting, query);
    if (!summary) return fail(std::move(summary.error()));
    auto key = last_inserted_key(ops, *schema, query);
    if (!key) return fail(std::move(key.error()));
    return finish_sql_write(session, target, ops, summary->affected_rows, *key, query);
}

}  // namespace rerazuder::query
