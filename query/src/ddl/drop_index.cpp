/*
 * Removes index families by name, one engine drop per member. For each written name, IndexDrop
 * settles the table (from ON, or by searching the catalog through resolve_index), expands the name
 * to its family and passes both to drop_index_family. That function records each member's epoch on
 * the query control as it goes, and the error wrapping at both levels reads the same control, so a
 * commit has to be recorded before the next step that can fail. Session caches are invalidated
 * after the last name.
 */
#include "query/src/ddl/drop_index.h"

#include <fmt/format.h>

#include "core/include/ddl/index_publication.h"
#include "core/include/database/catalog_access.h"
#include "query/src/ddl/index_family.h"
#include "query/src/providers/engine_table.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

class IndexDrop {
public:
    // The control is dereferenced here, so query.control must be set, and the session, database
    // and query must outlive this object.
    IndexDrop(SqlSession& session, const core::Database& database, const RegisteredQuery& query)
        : session_(session), database_(database), query_(query), control_(*query.control) {}

    QueryResult<void> run(const std::vector<sql::ObjectName>& names, const std::optional<sql::ObjectName>& on_table,
                          bool if_exists) {
        for (const sql::ObjectName& written : names) {
            // An earlier name's family stays dropped: the failure says so.
            if (auto dropped = drop_family(written, on_table, if_exists); !dropped) {
                return fail(wrap_post_commit_error(control_, std::move(dropped.error())));
            }
        }
        invalidate_session_caches(session_);
        return {};
    }

private:
    QueryResult<void> drop_family(const sql::ObjectName& written, const std::optional<sql::ObjectName>& on_table,
                                  bool if_exists) {
        auto name = object_name_to_table_name(written);
        if (!name) return fail(std::move(name.error()));
        std::string table;
        if (on_table) {
            auto given = object_name_to_table_name(*on_table);
            if (!given) return fail(std::move(given.error()));
            table = std::move(*given);
        } else {
            auto resolved = resolve_index(database_, *name);
            if (!resolved) return fail(std::move(resolved.error()));
            // An empty answer covers both no match and several matches, so either way the user is
            // asked to name the table.
            if (!*resolved) {
                return fail(QueryError::schema(
                    fmt::format("DROP INDEX {} requires ON <table> when the index cannot be resolved", *name)));
            }
            // Two dereferences: the first opens the result, the second the optional that was just
            // checked.
            table = std::move(**resolved);
        }
        auto schema = resolve_table_entry(database_, table);
        if (!schema) return fail(std::move(schema.error()));
        // The family is copied out of this schema snapshot before anything is dropped, so the list
        // stays fixed while the drops change the catalog.
        const std::vector<std::string> family = matching_index_names(schema->indexes, *name);
        if (family.empty()) {
            // IF EXISTS excuses an empty family on a table that was found; errors from the lookups
            // above are still returned.
            if (if_exists) return {};
            return fail(QueryError::schema(fmt::format("index {} does not exist on {}", *name, table)));
        }
        return drop_index_family(session_, database_, table, family, query_);
    }

    SqlSession& session_;
    const core::Database& database_;
    const RegisteredQuery& query_;
    QueryControl& control_;
};

}  // namespace

QueryResult<void> drop_index_family(SqlSession& session, const core::Database& database, const std::string& table,
                                    const std::vector<std::string>& family, const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    // Used for every failure here, even one before the first member: an earlier name of the same
    // statement may already have committed.
    const auto after_commit = [&](QueryError error) -> QueryResult<void> {
        return fail(wrap_post_commit_error(control, std::move(error)));
    };
    if (auto checked = control.query_checkpoint(); !checked) return after_commit(std::move(checked.error()));
    for (const std::string& member : family) {
        auto epoch = core::drop_index(database, table, member);
        if (!epoch) return after_commit(QueryError::core(std::move(epoch.error())));
        // Recorded before the checkpoint below, so that if the checkpoint ends the statement, the
        // wrapped error is built with this member's epoch already known. With members idx_a and
        // idx_b, a stop after idx_a leaves idx_a dropped and idx_b in place.
        control.record_statement_commit(control.statement_index(), *epoch);
        if (auto checked = control.query_checkpoint(); !checked) return after_commit(std::move(checked.error()));
    }
    // Registering once after the loop is enough, because the drops above work on the database and
    // not through the session's provider.
    if (auto registered = providers::reregister_table_provider(session, table); !registered) {
        return after_commit(std::move(registered.error()));
    }
    return {};
}

QueryResult<std::optional<std::string>> resolve_index(const core::Database& database, const std::string& index) {
    std::optional<std::string> found;
    for (const std::string& table : core::catalog_entry_names(database)) {
        auto schema = resolve_table_entry(database, table);
        if (!schema) return fail(std::move(schema.error()));
        // The test is made per table, so idx_a and idx_b on one table count as a single match for
        // idx.
        if (matching_index_names(schema->indexes, index).empty()) continue;
        // A second table makes the name ambiguous. If t1 and t2 both have idx, the search stops at
        // t2 and answers none instead of picking t1.
        if (found) return std::optional<std::string>();
        found = table;
    }
    return found;
}

QueryResult<void> execute_drop_index(SqlSession& session, const core::Database& database,
                                     const std::vector<sql::ObjectName>& names,
                                     const std::optional<sql::ObjectName>& on_table, bool if_exists,
                                     const RegisteredQuery& query) {
    return IndexDrop(session, database, query).run(names, on_table, if_exists);
}

}  // namespace rerazuder::query::ddl
