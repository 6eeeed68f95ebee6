/*
 * Turns a parsed CREATE TABLE into a core schema and then into a live table. SchemaBuilder makes
 * the schema in ordered passes over the statement, since later passes lean on what earlier ones
 * gathered. TableCreation runs the statement: it checks permission, name, schema and TTL column
 * while nothing exists yet, then creates the building table, publishes it and registers it in the
 * session. Which step fails decides the cleanup: up to the publication the building table is
 * dropped, after it the table stays and the error tells of a commit that already happened.
 */
#include "query/src/ddl/create_table.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/table_ttl.h"
#include "core/include/security/authorization.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/check_compiler.h"
#include "query/src/ddl/column_options.h"
#include "query/src/ddl/create_index.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_id.h"

namespace rerazuder::query::ddl {

namespace {

using Clause = sql::TableConstraintKind;

// Gives the message back already in the failed form, so that a method with any QueryResult type
// can return it directly.
tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

// The query id's text follows this prefix, so the building tables of two queries with different
// ids never share a name.
constexpr std::string_view kBuildingPrefix = "__rerazuder_ctas_build_";

// Meant for a single build(), which moves the schema out. The statement is held by reference and
// must outlive the builder.
class SchemaBuilder {
public:
    explicit SchemaBuilder(const sql::CreateTable& statement) : statement_(statement) {}

    QueryResult<core::Schema> build() {
        // The key clauses are read before the columns because each column must be told, while it
        // is parsed, whether the table-level clause names it as the key.
        std::optional<std::string> primary_key;
        for (const sql::TableConstraint& clause : statement_.constraints) {
            if (clause.kind == Clause::PrimaryKey) {
                if (clause.columns.size() != 1) return refuse("RerazudER core supports a single-column primary key");
                // The cast gives null for anything but a plain name, so PRIMARY KEY (lower(a)) is
                // refused with the expression printed in the message.
                const auto* column = clause.columns.front().expr.as<sql::Identifier>();
                if (column == nullptr) {
                    return refuse("index expressions are not supported, got " +
                                  sql::to_sql(clause.columns.front().expr));
                }
                primary_key = column->value;
            } else if (clause.kind == Clause::Unique || clause.kind == Clause::ForeignKey ||
                       clause.kind == Clause::Spatial) {
                return refuse(
                    "UNIQUE, FOREIGN KEY, and SPATIAL constraints are not enforced by core SQL DDL; use RerazudER "
                    "Kit for those constraints");
            }
        }
        // Ids start at 1, as the counter is raised before use: for columns a, b, c they are 1, 2,
        // 3.
        std::uint16_t id = 0;
        for (const sql::ColumnDef& column : statement_.columns) {
            ++id;
            // Without a table-level key clause the last argument is false, and a key can then come
            // only from the column's own options.
            auto parsed = parse_column_constraints(id, column, primary_key && *primary_key == column.name.value);
            if (!parsed) return fail(std::move(parsed.error()));
            schema_.columns.push_back(std::move(*parsed));
        }
        // CHECK and index clauses wait for this second pass because the helpers work on schema_,
        // which must hold the columns first. A CHECK written above a column it uses therefore
        // still finds that column.
        for (const sql::TableConstraint& clause : statement_.constraints) {
            if (clause.kind == Clause::Check) {
                const std::optional<std::string> name =
                    clause.name ? std::optional<std::string>(clause.name->value) : std::nullopt;
                if (auto added = add_check(*clause.check, clause.enforced, name, "check_"); !added) {
                    return fail(std::move(added.error()));
                }
            } else if (clause.kind == Clause::Index || clause.kind == Clause::FullText) {
                if (auto added = add_index(clause); !added) return fail(std::move(added.error()));
            }
        }
        for (const sql::ColumnDef& column : statement_.columns) {
            for (const sql::ColumnOption& option : column.options) {
                // The column-level CHECKs come after the table-level ones. An unnamed one on
                // column price gets the prefix "check_price_", where a table-level one gets
                // "check_".
                if (option.kind != sql::ColumnOptionKind::Check) continue;
                const std::optional<std::string> name =
                    option.constraint_name ? std::optional<std::string>(option.constraint_name->value) : std::nullopt;
                if (auto added = add_check(*option.expr, option.enforced, name, "check_" + column.name.value + "_");
                    !added) {
                    return fail(std::move(added.error()));
                }
            }
        }
        // Runs last because rules that span several columns can be judged only on the complete
        // list.
        if (auto valid = core::validate_schema_columns(schema_); !valid) {
            return fail(QueryError::core(std::move(valid.error())));
        }
        // The explicit move is needed, as a member is not moved implicitly on return; schema_ is
        // left moved-from.
        return std::move(schema_);
    }

private:
    QueryResult<void> add_check(const sql::Expr& expression, std::optional<bool> enforced,
                                const std::optional<std::string>& name, const std::string& unnamed_prefix) {
        return append_check_constraint(schema_, expression, enforced, name, unnamed_prefix);
    }

    QueryResult<void> add_index(const sql::TableConstraint& clause) {
        const bool fulltext = clause.kind == Clause::FullText;
        const std::string name = clause.index_name ? clause.index_name->value : fulltext ? "fulltext_idx" : "idx";
        // A FULLTEXT clause keeps this kind; the USING method is read for plain INDEX clauses
        // alone.
        core::IndexKind kind = core::IndexKind::FmIndex;
        if (!fulltext) {
            auto parsed = parse_index_kind(clause.using_method);
            if (!parsed) return fail(std::move(parsed.error()));
            kind = *parsed;
        }
        return index_column_list(schema_, name, clause.columns, kind);
    }

    const sql::CreateTable& statement_;
    core::Schema schema_;
};

// The building table's road to publication; the building table is dropped
// on every failure but one whose table now stands under its name.
class TableCreation {
public:
    TableCreation(SqlSession& session, const core::Database& database, const RegisteredQuery& query)
        : session_(session), database_(database), query_(query) {}

    // Permission comes before the name lookup, so a principal without the ddl right gets that
    // error whether or not the name is taken, even with IF NOT EXISTS.
    QueryResult<void> run(const sql::CreateTable& statement, const std::optional<TtlClause>& ttl) {
        if (auto granted = core::authorize_principal(database_, session_principal(session_), core::Permission::ddl());
            !granted) {
            return fail(QueryError::core(std::move(granted.error())));
        }
        auto name = object_name_to_table_name(statement.name);
        if (!name) return fail(std::move(name.error()));
        // A live name is told as taken before anything is built.
        if (core::table_id_by_name(database_.core(), *name)) {
            // Success here says only that the name exists: the statement's columns are not
            // compared with the live table, and neither the schema nor the TTL clause is looked
            // at.
            if (statement.if_not_exists) return {};
            return fail(QueryError::core(
                core::Error::invalid_argument(fmt::format("table {} already exists or is being built", *name))));
        }
        auto schema = execute_create_table(statement);
        if (!schema) return fail(std::move(schema.error()));
        // Checked against the schema while it is still held here, since creating the building
        // table moves it away. No building table exists yet, so these refusals need no drop.
        if (ttl) {
            const core::ColumnDef* column = core::find_column(*schema, ttl->column);
            if (column == nullptr) return refuse("unknown TTL column " + ttl->column);
            if (column->ty.kind() != core::TypeKind::TimestampNanos) {
                return refuse("TTL column " + ttl->column + " must be TIMESTAMP");
            }
        }
        // The query id serves twice: as the end of the hidden name and, passed separately below,
        // as the text the building table is created with.
        const std::string building = std::string(kBuildingPrefix) + query_id_to_string(query_.control->query_id());
        if (auto created = core::create_ctas_building_table(database_, building, *name,
                                                            query_id_to_string(query_.control->query_id()),
                                                            std::move(*schema));
            !created) {
            // Even a failed creation goes through the drop; the drop's own result is ignored, so
            // the creation error is what the caller sees.
            return dropped(building, QueryError::core(std::move(created.error())));
        }
        // Set while the table is still hidden, so it never stands under its public name without
        // its TTL policy.
        if (ttl) {
            if (auto set = core::set_building_table_ttl(database_, building,
                                                        std::pair(ttl->column, ttl->duration_nanos));
                !set) {
                return dropped(building, QueryError::core(std::move(set.error())));
            }
        }
        auto published = durable_write_ctas_publish(session_, query_, database_, building, *name);
        // A failed publication may still have taken effect, so it must not go straight to
        // dropped().
        if (!published) return unpublished(building, *name, std::move(published.error()));
        // The table is committed by now and is not taken back. A failed registration still empties
        // the caches, because the catalog has changed, and is reported as a post-commit error.
        if (auto registered = register_table_provider(session_, database_, *name); !registered) {
            invalidate_session_caches(session_);
            return fail(wrap_post_commit_error(*query_.control, std::move(registered.error())));
        }
        invalidate_session_caches(session_);
        return {};
    }

private:
    // Returns the error that caused the drop; a failure of the drop itself is discarded so that it
    // cannot hide the cause.
    QueryResult<void> dropped(const std::string& building, QueryError error) {
        (void)core::drop_ctas_building_table(database_, building);
        return fail(std::move(error));
    }

    QueryResult<void> unpublished(const std::string& building, const std::string& name, QueryError error) {
        // OutcomeUnknown always counts as possibly done, CommitOutcome only when the query's
        // progress says committed. A CommitOutcome with that flag unset leads to the drop.
        const bool maybe_done =
            (error.is(QueryError::Kind::CommitOutcome) && query_.control->commit_progress().fields.committed) ||
            error.is(QueryError::Kind::OutcomeUnknown);
        // The name lookup settles the doubtful case: if the name is not live, the building table
        // is still hidden and is dropped.
        if (!maybe_done || !core::table_id_by_name(database_.core(), name)) return dropped(building, std::move(error));
        auto registered = register_table_provider(session_, database_, name);
        invalidate_session_caches(session_);
        // The caller gets the publication error even when registration works, since the statement
        // cannot claim a plain success.
        if (registered) return fail(std::move(error));
        return fail(with_message(std::move(error), "; table registration failed: " + to_string(registered.error())));
    }

    // The error's kind kept, its message extended.
    static QueryError with_message(QueryError error, const std::string& more) {
        // The error gives read access only, so the outcome is copied, extended and wrapped again.
        // unpublished() comes here with one of these two kinds; any other would pass through
        // without the added text.
        if (const auto* outcome = error.as<CommitOutcome>()) {
            CommitOutcome changed = *outcome;
            changed.message += more;
            return QueryError::of(std::move(changed));
        }
        if (const auto* unknown = error.as<OutcomeUnknown>()) {
            OutcomeUnknown changed = *unknown;
            changed.message += more;
            return QueryError::of(std::move(changed));
        }
        return error;
    }

    // These references are borrowed for one run_create_table call, so the object must not be kept
    // beyond it.
    SqlSession& session_;
    const core::Database& database_;
    const RegisteredQuery& query_;
};

}  // namespace

QueryResult<core::Schema> execute_create_table(const sql::CreateTable& statement) {
    return SchemaBuilder(statement).build();
}

QueryResult<void> run_create_table(SqlSession& session, const core::Database& database,
                                   const sql::CreateTable& statement, const std::optional<TtlClause>& ttl,
                                   const RegisteredQuery& query) {
    return TableCreation(session, database, query).run(statement, ttl);
}

}  // namespace rerazuder::query::ddl
