#include "query/src/router/view_writes.h"

#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "query/src/arrow/record_batch.h"
#include "query/src/parser/printer.h"
#include "query/src/rewrite/function_rewrite.h"
#include "query/src/router/insert_statement.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/row_predicates.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/update_assignments.h"
#include "query/src/router/view_triggers.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/statement_execution.h"

namespace rerazuder::query {

namespace {

using arrow::TypeCode;

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

QueryResult<SessionView> looked_up(SqlSession& session, const std::string& view) {
    auto found = session.views.lookup_view(view);
    if (!found) return refuse(fmt::format("view {} does not exist", view));
    return std::move(*found);
}

QueryResult<core::Value> declared(const SessionView& view, std::uint16_t id, core::Value value) {
    auto type = view.column_types.find(id);
    if (type == view.column_types.end() || !type->second) return value;
    return coerce_value_to_column(std::move(value), *type->second);
}

// The SET targets' view column ids, in SET order.
QueryResult<std::vector<std::uint16_t>> assigned_columns(const SessionView& view,
                                                         const std::vector<sql::Assignment>& assignments) {
    std::vector<std::uint16_t> ids;
    for (const sql::Assignment& assignment : assignments) {
        if (assignment.tuple || assignment.targets.size() != 1) {
            return refuse("view UPDATE tuple assignments are not supported");
        }
        auto name = object_name_to_table_name(assignment.targets.front());
        if (!name) return fail(std::move(name.error()));
        const core::ColumnDef* column = core::find_column(view.schema, *name);
        if (column == nullptr) return refuse("unknown column " + *name);
        ids.push_back(column->id);
    }
    return ids;
}

core::TriggerRow trigger_row(const CellMap& cells) { return core::TriggerRow(cells.begin(), cells.end()); }

QueryResult<void> finish(SqlSession& session, const WriteTarget& target, const StatementOps& ops,
                         const RegisteredQuery& query) {
    OperationListReader counting(ops);
    auto summary = summarize_operations(counting, query);
    if (!summary) return fail(std::move(summary.error()));
    return finish_sql_write(session, target, ops, summary->affected_rows, std::nullopt, query);
}

// The view's rows, as its query gives them, through the statement road.
QueryResult<RecordBatches> materialize(SqlSession& session, const SessionView& view, const RegisteredQuery& query) {
    auto text = session.views.inline_views(
        fmt::format("SELECT * FROM ({}) AS __rerazuder_view_materialize", view.query));
    if (!text) return fail(std::move(text.error()));
    auto planned = run_with_cancellation(session, rewrite::rewrite_scalar_min_max(*text), query);
    if (!planned) return fail(std::move(planned.error()));
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    return session.executor->execute(**planned, query, current_sql_limits());
}

}  // namespace

QueryResult<core::Value> view_scalar_value(const arrow::Array& array, std::size_t row) {
    if (array.is_null(row)) return core::Value::null();
    const auto integer = [&](auto value) { return core::Value::int64(static_cast<std::int64_t>(value)); };
    switch (array.type().code()) {
        case TypeCode::Boolean: return core::Value::boolean(array.bool_value(row));
        case TypeCode::Int8: return integer(array.values<std::int8_t>()[row]);
        case TypeCode::Int16: return integer(array.values<std::int16_t>()[row]);
        case TypeCode::Int32:
        case TypeCode::Date32: return integer(array.values<std::int32_t>()[row]);
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp:
        case TypeCode::Duration: return integer(array.values<std::int64_t>()[row]);
        case TypeCode::UInt8: return integer(array.values<std::uint8_t>()[row]);
        case TypeCode::UInt16: return integer(array.values<std::uint16_t>()[row]);
        case TypeCode::UInt32: return integer(array.values<std::uint32_t>()[row]);
        case TypeCode::UInt64: {
            const std::uint64_t value = array.values<std::uint64_t>()[row];
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return refuse(fmt::format("view value {} exceeds i64 range", value));
            }
            return integer(value);
        }
        case TypeCode::Float32: return core::Value::float64(static_cast<double>(array.values<float>()[row]));
        case TypeCode::Float64: return core::Value::float64(array.values<double>()[row]);
        case TypeCode::Decimal128: return core::Value::decimal(array.decimal(row));
        case TypeCode::Utf8:
        case TypeCode::Binary: {
            const auto bytes = array.binary(row);
            return core::Value::bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        case TypeCode::FixedSizeBinary: {
            const auto bytes = array.fixed_bytes(row);
            return core::Value::bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        default:
            return refuse(fmt::format("view write routing cannot materialize {}", array.type().to_string()));
    }
}

QueryResult<void> route_view_write(SqlSession& session, const WriteTarget& target, const ViewWrite& write,
                                   const RegisteredQuery& query) {
    const bool update = write.assignments != nullptr;
    if (write.ordered_or_limited) {
        return refuse(fmt::format("ORDER BY and LIMIT are not supported for UPDATE or DELETE of view {}", write.view));
    }
    auto view = looked_up(session, write.view);
    if (!view) return fail(std::move(view.error()));
    std::optional<std::vector<std::uint16_t>> written;
    if (update) {
        auto ids = assigned_columns(*view, *write.assignments);
        if (!ids) return fail(std::move(ids.error()));
        written = std::move(*ids);
    }
    const core::Database& database = *target.database;
    const auto triggers = view_instead_of_triggers(
        database, write.view, update ? core::TriggerEvent::Update : core::TriggerEvent::Delete, written);
    if (triggers.empty()) {
        return refuse(update ? fmt::format("cannot UPDATE view {} without a matching INSTEAD OF UPDATE trigger",
                                           write.view)
                             : fmt::format("cannot DELETE from view {} without an INSTEAD OF DELETE trigger",
                                           write.view));
    }
    if (view->schema.columns.empty()) return refuse("view write routing requires CREATE VIEW column names");
    auto batches = materialize(session, *view, query);
    if (!batches) return fail(std::move(batches.error()));
    const std::vector<core::ColumnDef>& columns = view->schema.columns;
    StatementOps staging;
    std::uint64_t counter = 0;
    for (const auto& batch : *batches) {
        if (batch->num_columns() != columns.size()) {
            return refuse(fmt::format("view query returned {} columns for {} declared view columns",
                                      batch->num_columns(), columns.size()));
        }
        for (std::size_t row = 0; row < batch->num_rows(); ++row) {
            if (auto checked = check_query_interrupt(session, query, counter++); !checked) return checked;
            CellMap old_row;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                auto value = view_scalar_value(*batch->column(i), row);
                if (!value) return fail(std::move(value.error()));
                auto typed = declared(*view, columns[i].id, std::move(*value));
                if (!typed) return fail(std::move(typed.error()));
                old_row.insert_or_assign(columns[i].id, std::move(*typed));
            }
            auto selected = row_selected(write.where, view->schema, old_row, query);
            if (!selected) return fail(std::move(selected.error()));
            if (!*selected) continue;
            TriggerRowContext rows;
            rows.old_row = trigger_row(old_row);
            rows.event = core::TriggerEvent::Delete;
            if (update) {
                CellMap new_row = old_row;
                for (std::size_t k = 0; k < write.assignments->size(); ++k) {
                    const sql::Assignment& assignment = (*write.assignments)[k];
                    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
                    auto value = evaluate_row_expression(assignment.value, view->schema, new_row, nullptr, query);
                    if (!value) return fail(std::move(value.error()));
                    auto typed = declared(*view, (*written)[k], std::move(*value));
                    if (!typed) return fail(std::move(typed.error()));
                    new_row.insert_or_assign((*written)[k], std::move(*typed));
                }
                rows.new_row = trigger_row(new_row);
                rows.event = core::TriggerEvent::Update;
            }
            if (auto ran = run_instead_of_triggers(session, database, triggers, rows, staging, query); !ran) return ran;
        }
    }
    return finish(session, target, staging, query);
}

QueryResult<void> insert_into_view(SqlSession& session, const WriteTarget& target, const std::string& view_name,
                                   const sql::Insert& statement, const RegisteredQuery& query) {
    if (statement.on_conflict || statement.on_duplicate_key_update) {
        return refuse("INSERT conflict actions are not supported for views");
    }
    auto view = looked_up(session, view_name);
    if (!view) return fail(std::move(view.error()));
    if (view->schema.columns.empty()) return refuse("INSERT into a view requires CREATE VIEW column names");
    const core::Database& database = *target.database;
    const auto triggers = view_instead_of_triggers(database, view_name, core::TriggerEvent::Insert, std::nullopt);
    if (triggers.empty()) {
        return refuse(fmt::format("cannot INSERT into view {} without an INSTEAD OF INSERT trigger", view_name));
    }
    auto columns = resolve_insert_columns(view->schema, statement.columns);
    if (!columns) return fail(std::move(columns.error()));
    auto values = insert_values_rows(statement);
    if (!values) return fail(std::move(values.error()));
    StatementOps staging;
    std::uint64_t counter = 0;
    for (const std::vector<sql::Expr>* row : *values) {
        if (auto checked = check_query_interrupt(session, query, counter++); !checked) return checked;
        if (row->size() != columns->size()) {
            return refuse(fmt::format("INSERT has {} values for {} columns", row->size(), columns->size()));
        }
        core::TriggerRow new_row;
        for (std::size_t i = 0; i < columns->size(); ++i) {
            const core::ColumnDef& column = *(*columns)[i];
            // Literals only; a column takes a type only where the view declared one.
            auto value = sql_constant_to_value((*row)[i]);
            if (!value) return fail(std::move(value.error()));
            auto typed = declared(*view, column.id, std::move(*value));
            if (!typed) return fail(std::move(typed.error()));
            new_row.insert_or_assign(column.id, std::move(*typed));
        }
        TriggerRowContext rows;
        rows.new_row = std::move(new_row);
        rows.event = core::TriggerEvent::Insert;
        if (auto ran = run_instead_of_triggers(session, database, triggers, rows, staging, query); !ran) return ran;
    }
    return finish(session, target, staging, query);
}

}  // namespace rerazuder::query
