/*
 * Decides from the syntax tree whether a statement reads information_schema.tables and, if it
 * does, builds the rows and registers them as a relation. register_schema_catalog drives this: it
 * asks reads_schema_catalog, which recurses together with the two reads_in overloads, and stops
 * there on a miss, before any catalog data is read. On a hit, catalog_rows collects the names,
 * schema_catalog_batch turns them into columns, and the caller receives the StatementRelation.
 */
#include "query/src/session/schema_catalog.h"

#include <memory>
#include <string>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/security/authorization.h"
#include "core/include/security/principal.h"
#include "query/src/arrow/builders.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/providers/batch_relation.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

// Needs exactly two parts, so a bare `tables` or a name with a further prefix does not match. Both
// parts are lowered first, so INFORMATION_SCHEMA.Tables does.
bool names_catalog(const sql::ObjectName& name) {
    return name.parts.size() == 2 && binder::ascii_lower(name.parts[0].value) == "information_schema" &&
           binder::ascii_lower(name.parts[1].value) == "tables";
}

bool reads_in(const sql::SetExpr& body);

bool reads_in(const sql::TableFactor& factor) {
    // A name followed by arguments is a table function call, not a read of the catalog.
    if (const auto* table = factor.as<sql::TableRef>()) return !table->args && names_catalog(table->name);
    // Goes through reads_schema_catalog and not straight to the body, so that the subquery's own
    // WITH list is searched too. The parenthesised query below does the same.
    if (const auto* derived = factor.as<sql::DerivedTable>()) return reads_schema_catalog(*derived->subquery);
    if (const auto* nested = factor.as<sql::NestedJoin>()) {
        const sql::TableWithJoins& inner = *nested->inner;
        if (reads_in(inner.relation)) return true;
        for (const sql::Join& join : inner.joins) {
            if (reads_in(join.relation)) return true;
        }
    }
    return false;
}

// In `FROM a JOIN b`, a is the item's relation and b sits in its joins, so both places are tested.
// For `SELECT 1 UNION SELECT name FROM information_schema.tables` the left side gives false and
// the right side decides.
bool reads_in(const sql::SetExpr& body) {
    if (const auto* select = body.as<sql::Select>()) {
        for (const sql::TableWithJoins& item : select->from) {
            if (reads_in(item.relation)) return true;
            for (const sql::Join& join : item.joins) {
                if (reads_in(join.relation)) return true;
            }
        }
        return false;
    }
    if (const auto* inner = body.as<sql::Box<sql::Query>>()) return reads_schema_catalog(inner->get());
    if (const auto* operation = body.as<sql::SetOperation>()) {
        return reads_in(*operation->left) || reads_in(*operation->right);
    }
    return false;
}

// `type` only views string literals, so it needs no owner, while the other two are owned copies.
// `table` repeats the name for tables and views and is the target for triggers.
struct CatalogRow {
    std::string_view type;
    std::string name;
    std::string table;
};

// Without a database there is nothing to authorize against, and every name counts as readable. A
// refusal is not reported as an error; the caller just leaves the row out.
bool may_read(const core::Database* database, const std::optional<core::Principal>& principal,
              const std::string& name) {
    if (database == nullptr) return true;
    return core::authorize_principal(*database, principal, core::Permission::select(name)).has_value();
}

std::vector<CatalogRow> catalog_rows(SqlSession& session) {
    const std::shared_ptr<core::Database> database = session.source ? session.source->database() : nullptr;
    const std::optional<core::Principal> principal = session_principal(session);
    std::vector<std::string> tables;
    {
        // Only the names are copied under the lock. The permission checks, which call into the
        // database, run after it is released.
        std::lock_guard lock(session.tables_mu);
        for (const auto& [name, handle] : session.tables) tables.push_back(name);
    }
    std::vector<CatalogRow> rows;
    for (std::string& name : tables) {
        if (may_read(database.get(), principal, name)) rows.push_back({"table", name, name});
    }
    for (const auto& [name, view] : session.views.all()) rows.push_back({"view", name, name});
    if (database) {
        for (const core::StoredTrigger& trigger : core::triggers(*database)) {
            // A trigger is judged by its target: one on `orders` is listed only if the principal
            // may select from `orders`.
            if (may_read(database.get(), principal, trigger.target.name)) {
                rows.push_back({"trigger", trigger.name, trigger.target.name});
            }
        }
    }
    return rows;
}

}  // namespace

bool reads_schema_catalog(const sql::Query& query) {
    if (query.with) {
        // A CTE counts even when the body never refers to it: `WITH t AS (SELECT * FROM
        // information_schema.tables) SELECT 1` gives true.
        for (const sql::Cte& cte : query.with->ctes) {
            if (reads_schema_catalog(*cte.query)) return true;
        }
    }
    return reads_in(*query.body);
}

QueryResult<arrow::RecordBatch> schema_catalog_batch(SqlSession& session) {
    const std::vector<CatalogRow> rows = catalog_rows(session);
    arrow::StringBuilder types;
    arrow::StringBuilder names;
    arrow::StringBuilder tables;
    arrow::Int64Builder rootpages;
    arrow::StringBuilder sql;
    for (const CatalogRow& row : rows) {
        // A failed append can leave the builders at different lengths, which does no harm because
        // they are all dropped with this return.
        if (!types.append(row.type) || !names.append(row.name) || !tables.append(row.table)) {
            return fail(QueryError::arrow("the catalog rows exceed the array size"));
        }
        // These two columns have the same content in every row, but still need one entry per row,
        // since rows.size() is the length given for the whole batch.
        rootpages.append(0);
        sql.append_null();
    }
    auto schema = arrow::make_schema({{"type", arrow::ArrowType::utf8(), false},
                                      {"name", arrow::ArrowType::utf8(), false},
                                      {"tbl_name", arrow::ArrowType::utf8(), false},
                                      {"rootpage", arrow::ArrowType::int64(), false},
                                      {"sql", arrow::ArrowType::utf8(), true}});
    // The arrays are matched to the schema by position, so their order must follow the field list
    // above.
    return arrow::RecordBatch::make(std::move(schema), {types.finish(), names.finish(), tables.finish(),
                                                        rootpages.finish(), sql.finish()},
                                    rows.size());
}

QueryResult<std::optional<StatementRelation>> register_schema_catalog(SqlSession& session,
                                                                      const sql::Statement* statement) {
    const sql::Query* query = statement ? statement->query() : nullptr;
    // An empty optional is a success that means nothing was registered, also for a null statement
    // or one that is not a query.
    if (query == nullptr || !reads_schema_catalog(*query)) return std::optional<StatementRelation>();
    auto batch = schema_catalog_batch(session);
    if (!batch) return fail(std::move(batch.error()));
    // The schema is taken here because the next step moves the batch away.
    auto rows = std::make_shared<providers::BatchRows>(batch->schema());
    if (auto kept = rows->replace({std::make_shared<const arrow::RecordBatch>(std::move(*batch))}); !kept) {
        return fail(std::move(kept.error()));
    }
    auto registered = StatementRelation::register_in(
        session, std::make_shared<providers::BatchRelation>(std::string(kSchemaCatalogName), std::move(rows)));
    if (!registered) return fail(std::move(registered.error()));
    return std::optional<StatementRelation>(std::move(*registered));
}

}  // namespace rerazuder::query
