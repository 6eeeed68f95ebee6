/*
 * Carries out CREATE, DROP and ALTER TABLE statements given as text. Each run checks the session's
 * permission, parses the text, changes the database through the core calls and then brings the
 * session's table registration in line. Once that has succeeded, the session's prepared statements
 * and caches are dropped. The core change comes before the registration, so a change the core
 * refuses leaves the registered tables as they were.
 */
#include "query/src/rewrite/text_table_ddl.h"

#include "core/include/security/authorization.h"
#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/ddl/table_drop.h"
#include "core/include/ddl/table_renaming.h"
#include "core/include/database/database.h"
#include "core/include/values.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/rewrite/ddl_text.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::rewrite {

namespace {

// Serves one statement: it shares ownership of the database but only refers to the session, which
// must outlive it.
class TextTableDdlRun {
public:
    TextTableDdlRun(std::shared_ptr<core::Database> database, SqlSession& session)
        : database_(std::move(database)), session_(session) {}

    QueryResult<RecordBatches> run(std::string_view text, TextDdlForm form) {
        // Checked before the text is parsed, so a principal without the DDL permission gets the
        // authorisation error even for a malformed statement.
        if (auto allowed = core::authorize_principal(*database_, session_principal(session_), core::Permission::ddl());
            !allowed) {
            return fail(QueryError::core(std::move(allowed.error())));
        }
        // Starts out as success, so a new form added without a case here would report success with
        // nothing changed.
        QueryResult<void> done;
        switch (form) {
            case TextDdlForm::CreateTable: done = create(text); break;
            case TextDdlForm::DropTable: done = drop(text); break;
            case TextDdlForm::AlterTable: done = alter(text); break;
        }
        if (!done) return fail(std::move(done.error()));
        // Reached only on success. Plans and cached results made before the change may rest on the
        // old table shape, so both go together.
        deallocate_prepared_statements(session_);
        invalidate_session_caches(session_);
        return RecordBatches{};
    }

private:
    // Wraps a core error as an unexpected value, which lets the methods below return it directly
    // as their own result.
    static tl::unexpected<QueryError> engine(core::Error error) { return fail(QueryError::core(std::move(error))); }

    // The table's handle and relation registered under `name`.
    QueryResult<void> attach(const std::string& name) {
        return ddl::register_table_provider(session_, *database_, name);
    }

    QueryResult<void> detach(const std::string& name) { return ddl::deregister_table_provider(session_, name); }

    QueryResult<void> create(std::string_view text) {
        auto read = parse_create_table_text(text);
        if (!read) return fail(std::move(read.error()));
        // The schema is moved into the call but the name is not, because attach() still needs it.
        if (auto created = core::create_user_table(*database_, read->name, std::move(read->schema)); !created) {
            return engine(std::move(created.error()));
        }
        return attach(read->name);
    }

    QueryResult<void> drop(std::string_view text) {
        auto read = parse_drop_table_text(text);
        if (!read) return fail(std::move(read.error()));
        if (auto dropped = core::drop_table(*database_, read->name, false); !dropped) {
            // With IF EXISTS a missing table counts as success and detach() is skipped. Any other
            // error is still returned, and so is NotFound without IF EXISTS.
            if (dropped.error().kind() == core::ErrorKind::NotFound && read->if_exists) return {};
            return engine(std::move(dropped.error()));
        }
        return detach(read->name);
    }

    QueryResult<void> change_column(const std::string& table, const std::string& column, core::ColumnChange change) {
        if (auto altered = core::backfill_column(*database_, table, column, change); !altered) {
            return engine(std::move(altered.error()));
        }
        // The table keeps its name, so it is registered again under it with no detach() first,
        // unlike a rename.
        return attach(table);
    }

    QueryResult<void> not_null(const std::string& table, const std::string& column, bool nullable) {
        auto flags = column_flags_by_name(*database_, table, column);
        if (!flags) return fail(std::move(flags.error()));
        // Starts from the column's current flags and touches the nullable bit alone, so the other
        // flags go back as they were read.
        core::ColumnFlags changed = *flags;
        if (nullable) {
            changed.bits |= core::ColumnFlags::kNullable;
        } else {
            changed.bits &= ~core::ColumnFlags::kNullable;
        }
        core::ColumnChange change;
        change.flags = changed;
        return change_column(table, column, std::move(change));
    }

    QueryResult<void> alter(std::string_view text) {
        auto read = parse_alter_table_text(text);
        if (!read) return fail(std::move(read.error()));
        if (const auto* r = std::get_if<RenameTable>(&*read)) {
            if (auto renamed = core::rename_table(*database_, r->table, r->new_name, false); !renamed) {
                return engine(std::move(renamed.error()));
            }
            // The old name is taken out before the new one is registered; if that fails, the new
            // name is not registered and the error goes back to run().
            if (auto removed = detach(r->table); !removed) return removed;
            return attach(r->new_name);
        }
        if (const auto* r = std::get_if<RenameColumn>(&*read)) {
            core::ColumnChange change;
            change.name = r->new_name;
            return change_column(r->table, r->column, std::move(change));
        }
        if (const auto* r = std::get_if<AlterColumnType>(&*read)) {
            core::ColumnChange change;
            change.ty = r->ty;
            return change_column(r->table, r->column, std::move(change));
        }
        if (const auto* r = std::get_if<SetNotNull>(&*read)) return not_null(r->table, r->column, false);
        // The last form is taken without a test, and std::get throws if the variant holds
        // something else. A new ALTER form needs its own branch above this line.
        const auto& r = std::get<DropNotNull>(*read);
        return not_null(r.table, r.column, true);
    }

    std::shared_ptr<core::Database> database_;
    SqlSession& session_;
};

}  // namespace

// The returned callable holds a share of the database and so keeps it alive. Each call builds a
// fresh run for the session passed in; the registered query is ignored, since the work is read
// from the text.
TextTableDdl database_text_table_ddl(std::shared_ptr<core::Database> database) {
    return [database = std::move(database)](SqlSession& session, std::string_view text, const RegisteredQuery&,
                                            TextDdlForm form) { return TextTableDdlRun(database, session).run(text, form); };
}

}  // namespace rerazuder::query::rewrite
