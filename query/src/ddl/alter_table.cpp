/*
 * Carries out one ALTER TABLE operation and reports whether it changed anything. The entry
 * function checks the table name and the operation count, then a short-lived object picks a
 * handler by the operation's kind. Handlers that edit the column list work on a schema resolved
 * from the catalog and pass it to a rebuild, while the others call a durable write and then bring
 * the session's table registration in line. The boolean they return travels back to the entry
 * function, which drops the session's caches when it is true.
 */
#include "query/src/ddl/alter_table.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/include/catalog.h"
#include "core/include/schema.h"
#include "core/include/security/authorization.h"
#include "core/include/security/security_catalog.h"
#include "core/include/ddl/table_renaming.h"
#include "core/include/database/catalog_access.h"
#include "query/src/ddl/add_constraint.h"
#include "query/src/ddl/column_options.h"
#include "query/src/ddl/column_rewrite.h"
#include "query/src/ddl/drop_index.h"
#include "query/src/ddl/index_family.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/ddl/table_rebuild.h"
#include "query/src/parser/printer.h"
#include "query/src/providers/engine_table.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

using Op = sql::AlterTableOpKind;

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

// One plain identifier.
QueryResult<std::string> plain_table_name(const sql::ObjectName& name) {
    // A qualified name such as a.b has two parts and is refused, not cut down to its last part.
    if (name.parts.size() != 1) return refuse("only unqualified object names are supported: " + sql::to_sql(name));
    return object_name_to_table_name(name);
}

// Holds what the handlers share for one statement. Apart from the table name it keeps references,
// so the session, database and query must outlive it, and query.control must not be null because
// the constructor dereferences it.
class AlterTable {
public:
    AlterTable(SqlSession& session, const core::Database& database, std::string table, const RegisteredQuery& query)
        : session_(session), database_(database), table_(std::move(table)), query_(query),
          control_(*query.control) {}

    // Whether the operation changed anything, or its error.
    QueryResult<bool> run(const sql::AlterTableOperation& operation) {
        // Each kind relies on its own fields of the operation: the optional ones are dereferenced
        // without a test, so the parser must have filled in those that belong to the kind.
        switch (operation.kind) {
            case Op::AddConstraint:
                return changed(alter_table_add_constraint(session_, database_, table_, *operation.constraint, query_));
            case Op::AddColumn: return add_column(operation);
            case Op::DropColumn: return drop_columns(operation);
            case Op::RenameColumn: return rename_column(operation);
            case Op::AlterColumn:
                return changed(alter_column(session_, database_, table_, operation.names.at(0).value,
                                            *operation.alter_column, query_));
            case Op::RenameTable: return rename_table(*operation.new_table_name);
            case Op::DropConstraint:
            case Op::DropIndex: return drop_family(operation);
            case Op::EnableRowLevelSecurity:
            case Op::DisableRowLevelSecurity: return row_security(operation.kind == Op::EnableRowLevelSecurity);
            default: return refuse("unsupported ALTER TABLE operation: " + sql::to_sql(operation));
        }
    }

private:
    // Adapts helpers that report success or an error to the handlers' boolean result; success
    // through here counts as a change.
    static QueryResult<bool> changed(QueryResult<void> result) {
        if (!result) return fail(std::move(result.error()));
        return true;
    }

    QueryResult<bool> add_column(const sql::AlterTableOperation& operation) {
        auto schema = resolve_table_entry(database_, table_);
        if (!schema) return fail(std::move(schema.error()));
        const sql::ColumnDef& definition = *operation.column_def;
        if (core::find_column(*schema, definition.name.value) != nullptr) {
            // With IF NOT EXISTS a column of that name ends the statement quietly. The existing
            // definition is not compared with the one asked for, and false tells the caller to
            // keep its caches.
            if (operation.if_not_exists) return false;
            return refuse(fmt::format("column {} already exists", definition.name.value));
        }
        std::uint16_t id = 0;
        // The new id is one above the highest in use, because ids may have gaps. Ids 1, 3 and 4
        // give 5, whereas the column count plus one would give 4, which is taken.
        for (const core::ColumnDef& column : schema->columns) id = std::max(id, column.id);
        auto column = parse_column_constraints(static_cast<std::uint16_t>(id + 1), definition, false);
        if (!column) return fail(std::move(column.error()));
        schema->columns.push_back(std::move(*column));
        // Checks the column list as a whole, with the new column in place, before the rebuild
        // starts.
        if (auto valid = core::validate_schema_columns(*schema); !valid) {
            return fail(QueryError::core(std::move(valid.error())));
        }
        return changed(rebuild_table_for_alter(session_, database_, table_, std::move(*schema), query_));
    }

    QueryResult<bool> drop_columns(const sql::AlterTableOperation& operation) {
        auto schema = resolve_table_entry(database_, table_);
        if (!schema) return fail(std::move(schema.error()));
        // All names are removed from the same in-memory schema, so several columns cost one
        // rebuild, and a refusal on a later name leaves the table untouched.
        for (const sql::Ident& name : operation.names) {
            auto& columns = schema->columns;
            const std::size_t before = columns.size();
            std::erase_if(columns, [&](const core::ColumnDef& column) { return column.name == name.value; });
            // An unchanged count means that nothing matched. A name listed twice ends up here the
            // second time, and is refused unless IF EXISTS was written.
            if (columns.size() == before && !operation.if_exists) {
                return refuse(fmt::format("column {} does not exist", name.value));
            }
            // Removes indexes whose column is gone, or the rebuilt schema would refer to a missing
            // id. If ids 1, 2 and 3 lose 2, an index with column_id 2 goes and those on 1 and 3
            // stay.
            std::erase_if(schema->indexes, [&](const core::IndexDef& index) {
                return std::none_of(columns.begin(), columns.end(),
                                    [&](const core::ColumnDef& column) { return column.id == index.column_id; });
            });
        }
        return changed(rebuild_table_for_alter(session_, database_, table_, std::move(*schema), query_));
    }

    QueryResult<bool> rename_column(const sql::AlterTableOperation& operation) {
        core::ColumnChange change;
        // The second name is the new one and the first, passed below, is the current one. Only the
        // name is set in the change.
        change.name = operation.names.at(1).value;
        if (auto renamed = controlled_backfill_column(session_, database_, table_, operation.names.at(0).value, change,
                                                      query_);
            !renamed) {
            return fail(std::move(renamed.error()));
        }
        return after_change(providers::reregister_table_provider(session_, table_));
    }

    QueryResult<bool> rename_table(const sql::ObjectName& written) {
        auto new_name = plain_table_name(written);
        if (!new_name) return fail(std::move(new_name.error()));
        // Renaming a table to its own name succeeds as no change, without a durable write.
        if (*new_name == table_) return false;
        // The durable rename comes before any session change, so when it fails the old name is
        // still registered. After it succeeds the old registration is removed and the table
        // registered under its new name.
        if (auto renamed = durable_write_rename_table(session_, query_, database_, table_, *new_name); !renamed) {
            return fail(std::move(renamed.error()));
        }
        (void)deregister_table_provider(session_, table_);
        return after_change(register_table_provider(session_, database_, *new_name));
    }

    QueryResult<bool> drop_family(const sql::AlterTableOperation& operation) {
        const std::string& name = operation.names.at(0).value;
        auto schema = resolve_table_entry(database_, table_);
        if (!schema) return fail(std::move(schema.error()));
        // One written name can stand for several indexes, so the matching names are collected
        // first and dropped together as a family.
        const std::vector<std::string> family = matching_index_names(schema->indexes, name);
        if (family.empty()) {
            if (operation.kind == Op::DropIndex) {
                return refuse(fmt::format("index {} does not exist on {}", name, table_));
            }
            // Reached for DROP CONSTRAINT alone: with IF EXISTS a name without a match counts as
            // no change.
            if (operation.if_exists) return false;
            return refuse(fmt::format("constraint/index {} does not exist", name));
        }
        return changed(drop_index_family(session_, database_, table_, family, query_));
    }

    QueryResult<bool> row_security(bool enable) {
        const core::SecurityCatalog security = core::security_catalog(database_);
        // A table has row-level security switched on exactly when its name is in this list.
        const bool listed = std::find(security.rls_tables.begin(), security.rls_tables.end(), table_) !=
                            security.rls_tables.end();
        // The switch is already in the wanted position, so no durable write is made and the
        // registration stays as it is.
        if (listed == enable) return false;
        // The first call switches row-level security on, the second switches it off.
        auto written = enable ? durable_write_alter_table(session_, query_, database_, table_)
                              : durable_write_alter_table_b(session_, query_, database_, table_);
        if (!written) return fail(std::move(written.error()));
        return after_change(providers::reregister_table_provider(session_, table_));
    }

    // The change committed: a failure to follow it in the session says so.
    QueryResult<bool> after_change(QueryResult<void> registered) {
        // Callers come here once their durable write has succeeded, so a registration error must
        // not read as if the statement had been undone. The wrapper marks it as an error after the
        // commit.
        if (!registered) return fail(wrap_post_commit_error(control_, std::move(registered.error())));
        return true;
    }

    SqlSession& session_;
    const core::Database& database_;
    std::string table_;
    const RegisteredQuery& query_;
    QueryControl& control_;
};

}  // namespace

QueryResult<void> execute_alter_table(SqlSession& session, const core::Database& database,
                                      const sql::AlterTable& statement, const RegisteredQuery& query) {
    auto table = plain_table_name(statement.name);
    if (!table) return fail(std::move(table.error()));
    // Refused before anything runs, so a statement with two operations does not carry out the
    // first and stop. An empty list is refused too, which makes front() below valid.
    if (statement.operations.size() != 1) return refuse("ALTER TABLE currently supports one operation per statement");
    auto changed = AlterTable(session, database, std::move(*table), query).run(statement.operations.front());
    if (!changed) return fail(std::move(changed.error()));
    // Cached session state may describe the table as it was. A statement that changed nothing,
    // such as ADD COLUMN IF NOT EXISTS on an existing column, keeps the caches.
    if (*changed) invalidate_session_caches(session);
    return {};
}

}  // namespace rerazuder::query::ddl
