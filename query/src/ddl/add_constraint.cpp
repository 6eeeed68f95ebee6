/*
 * Turns one parsed table constraint into either a refusal or a change to an existing table, chosen
 * by the constraint's kind. Both working paths resolve the table's schema from the catalog and
 * extend it in memory. The CHECK path hands the extended schema to the table rebuild, while the
 * index path uses it to work out the new index definitions and passes just those on. The write
 * comes last in both, after the checks made here have passed.
 */
#include "query/src/ddl/add_constraint.h"

#include <utility>
#include <vector>

#include "core/include/schema.h"
#include "query/src/ddl/check_compiler.h"
#include "query/src/ddl/create_index.h"
#include "query/src/ddl/table_rebuild.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::ddl {

namespace {

using Clause = sql::TableConstraintKind;

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

QueryResult<void> add_check(SqlSession& session, const core::Database& database, const std::string& table,
                            const sql::TableConstraint& constraint, const RegisteredQuery& query) {
    // An absent flag counts as enforced; an explicit false is refused before the catalog is read.
    if (constraint.enforced && !*constraint.enforced) return refuse("NOT ENFORCED CHECK constraints are not supported");
    auto schema = resolve_table_entry(database, table);
    if (!schema) return fail(std::move(schema.error()));
    std::optional<std::string> name;
    if (constraint.name) name = constraint.name->value;
    // Compiling against the resolved schema makes a CHECK on an unknown column fail before any
    // rebuild starts. Without a name the constraint is numbered after those already present: with
    // two of them it becomes check_3.
    if (auto added = append_check_constraint(*schema, *constraint.check, constraint.enforced, name, "check_"); !added) {
        return added;
    }
    return rebuild_table_for_alter(session, database, table, std::move(*schema), query);
}

QueryResult<void> add_indexes(SqlSession& session, const core::Database& database, const std::string& table,
                              const sql::TableConstraint& constraint, const RegisteredQuery& query) {
    auto schema = resolve_table_entry(database, table);
    if (!schema) return fail(std::move(schema.error()));
    const bool fulltext = constraint.kind == Clause::FullText;
    std::string name;
    if (constraint.index_name) {
        name = constraint.index_name->value;
    } else if (fulltext) {
        name = kDefaultFulltextIndexName;
    } else {
        // The default name follows the first column alone, even when several are listed: a first
        // column printed as title gives idx_title.
        name = constraint.columns.empty() ? "idx" : "idx_" + sql::to_sql(constraint.columns.front().expr);
    }
    // FULLTEXT keeps this kind and its USING method is not looked at; for a plain index the parsed
    // method replaces it.
    core::IndexKind kind = core::IndexKind::FmIndex;
    if (!fulltext) {
        auto parsed = parse_index_kind(constraint.using_method);
        if (!parsed) return fail(std::move(parsed.error()));
        kind = *parsed;
    }
    core::Schema working = *schema;
    // Taken before index_column_list appends to the list, so everything from this position on is
    // new. With three indexes present and two appended, positions 3 and 4 are copied out.
    const std::size_t existing = working.indexes.size();
    if (auto listed = index_column_list(working, name, constraint.columns, kind); !listed) return listed;
    std::vector<core::IndexDef> created(working.indexes.begin() + static_cast<std::ptrdiff_t>(existing),
                                        working.indexes.end());
    // The indexes are created one by one, so all definitions are validated first; otherwise a bad
    // second one could surface after the first had been created.
    for (const core::IndexDef& index : created) {
        if (auto valid = core::validate_index_options(index); !valid) {
            return fail(QueryError::core(std::move(valid.error())));
        }
    }
    return create_table_indexes(session, database, table, std::move(created), query);
}

}  // namespace

QueryResult<void> alter_table_add_constraint(SqlSession& session, const core::Database& database,
                                             const std::string& table, const sql::TableConstraint& constraint,
                                             const RegisteredQuery& query) {
    switch (constraint.kind) {
        case Clause::PrimaryKey:
            return refuse("adding primary keys after table creation is not supported: " + sql::to_sql(constraint));
        case Clause::Unique:
        case Clause::ForeignKey:
            return refuse("UNIQUE and FOREIGN KEY enforcement is provided by RerazudER Kit, not core SQL DDL");
        case Clause::Spatial: return refuse("SPATIAL indexes are not supported");
        case Clause::Check: return add_check(session, database, table, constraint, query);
        case Clause::Index:
        case Clause::FullText: return add_indexes(session, database, table, constraint, query);
    }
    return refuse("unsupported constraint");
}

}  // namespace rerazuder::query::ddl
