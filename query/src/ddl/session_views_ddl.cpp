/*
 * Turns the column list of a view into a schema, keeps plain views in the session's view store,
 * and removes views of both kinds. Creating a view checks permission, name and columns before
 * anything is stored. Dropping one reads the trigger catalog first, because triggers on the view
 * force a durable write and a check for other sessions. Both paths end by invalidating the
 * session's caches.
 */
#include "query/src/ddl/session_views_ddl.h"

#include <fmt/format.h>

#include "core/include/catalog.h"
#include "core/include/ddl/ddl_frame.h"
#include "core/include/security/authorization.h"
#include "core/include/routines/routine_ddl.h"
#include "query/src/ddl/column_types.h"
#include "query/src/ddl/drop_table.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

constexpr std::size_t kMaxViewColumns = 65'535;

}  // namespace

QueryResult<ViewColumns> view_column_names(const std::vector<sql::ViewColumn>& columns) {
    ViewColumns out;
    for (const sql::ViewColumn& listed : columns) {
        const std::string& name = listed.name.value;
        // The search covers the names accepted so far, so for the list a, b, a it is the third
        // entry that is refused.
        if (core::find_column(out.schema, name) != nullptr) {
            return fail(QueryError::schema("duplicate view column " + name));
        }
        // Checked before the push, so 65,535 columns fit and the next is refused. This keeps the
        // id below in 16 bits: a column 65,536 would wrap to id 0.
        if (out.schema.columns.size() >= kMaxViewColumns) {
            return fail(QueryError::schema("view has too many columns for trigger routing"));
        }
        std::optional<core::TypeId> declared;
        if (listed.data_type) {
            auto type = sql_type_to_type_id(*listed.data_type);
            if (!type) return fail(std::move(type.error()));
            declared = *type;
        }
        core::ColumnDef column;
        column.id = static_cast<std::uint16_t>(out.schema.columns.size() + 1);
        column.name = name;
        column.ty = declared ? *declared : core::TypeId(core::TypeKind::Bytes);
        column.flags.bits = core::ColumnFlags::kNullable;
        // Keeps the empty optional as well: in the schema alone, a column without a declared type
        // looks the same as one declared as Bytes.
        out.column_types.emplace(column.id, declared);
        out.schema.columns.push_back(std::move(column));
    }
    return out;
}

std::vector<std::string> view_trigger_names(const std::vector<core::StoredTrigger>& triggers,
                                            const std::string& name) {
    std::vector<std::string> out;
    for (const core::StoredTrigger& trigger : triggers) {
        if (trigger.target.kind == core::TriggerTargetKind::View && trigger.target.name == name) {
            out.push_back(trigger.name);
        }
    }
    return out;
}

QueryResult<void> execute_create_view(SqlSession& session, const core::Database& database,
                                      const sql::CreateView& statement) {
    if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::ddl());
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    auto name = object_name_to_table_name(statement.name);
    if (!name) return fail(std::move(name.error()));
    auto columns = view_column_names(statement.columns);
    if (!columns) return fail(std::move(columns.error()));
    // What is stored is the parsed query printed back to SQL, not the text the client sent.
    session.views.store_view(*name, SessionView{sql::to_sql(*statement.query), std::move(columns->schema),
                                                std::move(columns->column_types)});
    invalidate_session_caches(session);
    return {};
}

QueryResult<void> execute_drop_view(SqlSession& session, const core::Database& database, const std::string& name,
                                    bool if_exists, const RegisteredQuery& query) {
    if (!session.views.contains(name)) {
        if (if_exists) return {};
        return fail(QueryError::schema(fmt::format("view {} does not exist", name)));
    }
    // With no triggers there is nothing shared, so the view is dropped without a durable write
    // even if another session holds one of the same name.
    const std::vector<std::string> names = view_trigger_names(core::triggers(database), name);
    if (!names.empty()) {
        if (session.views.held_by_another_session(name)) {
            return fail(QueryError::core(core::Error::conflict(fmt::format(
                "view {} is also defined in another session; its INSTEAD OF triggers are shared", name))));
        }
        // Runs before the view is removed: if the triggers cannot be dropped, the statement fails
        // with the view still in the session.
        auto dropped = run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
            return core::drop_triggers(database, names, std::nullopt, fence);
        });
        if (!dropped) return fail(std::move(dropped.error()));
    }
    session.views.remove_view(name);
    invalidate_session_caches(session);
    return {};
}

QueryResult<void> execute_drop_materialized_view(SqlSession& session, const core::Database& database,
                                                 const std::string& name, bool if_exists,
                                                 const RegisteredQuery& query) {
    // Looks among materialized views alone, so the name of an ordinary table ends here and does
    // not reach the table drop below.
    if (!core::materialized_view_by_name(database, name)) {
        if (if_exists) return {};
        return fail(QueryError::schema(fmt::format("materialized view {} does not exist", name)));
    }
    return drop_table_durably(session, database, name, query);
}

}  // namespace rerazuder::query::ddl
