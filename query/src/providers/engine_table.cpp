/*
 * Turns an engine table handle into a relation the SQL binder can use, in three forms told apart
 * by which optional parts it holds: a session table has a binding, a historical one a binding and
 * a read point, an attached one neither. The create functions copy the schema once, and column
 * names, the SQL schema and projection checks come from that copy, while filter classification
 * looks at the schema of the moment. Filters are classified first, then a scan spec is checked and
 * passed on to the engine scan source. The functions at the end build relations for a catalog and
 * keep the session's handle map in step with it.
 */
#include "query/src/providers/engine_table.h"

#include <algorithm>
#include <utility>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/security/column_grants.h"
#include "core/include/security/principal.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/providers/engine_scan.h"
#include "query/src/providers/filter_pushdown.h"
#include "query/src/providers/secured_scan.h"

namespace rerazuder::query::providers {

namespace {

// The temporaries of the return expression live until the returned schema has been copied out, so
// the caller holds a schema of its own that later table changes do not touch.
core::Schema copy_schema(const core::TableHandle& handle) {
    // Nothing else is read under the lock.
    return core::lock_table(handle).share()->schema();
}

std::vector<std::string> names_of_columns(const core::Schema& schema) {
    std::vector<std::string> out;
    out.reserve(schema.columns.size());
    for (const core::ColumnDef& column : schema.columns) out.push_back(column.name);
    return out;
}

// The columns the principal reads and sees unmasked, under the current
// catalog; empty when the read is refused outright.
std::vector<std::uint16_t> unmasked_readable_columns(const TableBinding& binding) {
    // A refused read gives an empty list, the same answer as a principal with no unmasked columns,
    // so callers need no separate error path.
    auto readable = core::readable_column_ids(*binding.database, binding.table_name, binding.principal);
    if (!readable) return {};
    std::vector<std::uint16_t> masked;
    // Tells a principal that could not be resolved from one with no masked columns. Both leave the
    // masked list empty, and without the flag the first would make every readable column count as
    // unmasked.
    bool resolved = false;
    binding.database->core().catalog().read([&](const core::Catalog& catalog) {
        auto principal =
            core::resolve_read_principal(*binding.database, catalog, binding.principal, binding.reresolve_principal);
        // Leaves only the callback; the flag stays false and the function then returns an empty
        // list.
        if (!principal) return;
        masked = masked_columns(catalog.security, binding.table_name, *principal);
        resolved = true;
    });
    if (!resolved) return {};
    // With readable ids 1, 2, 3 and masked id 2, columns 1 and 3 remain.
    std::erase_if(*readable,
                  [&](std::uint16_t id) { return std::find(masked.begin(), masked.end(), id) != masked.end(); });
    return std::move(*readable);
}

}  // namespace

// The column names are built from the member, because the parameter of the same content has
// already been moved from. This needs table_schema_ to be declared before column_names_ in the
// class, since members are initialised in declaration order.
EngineTable::EngineTable(std::string name, core::TableHandle handle, core::Schema table_schema,
                         std::shared_ptr<core::Database> database, std::optional<TableBinding> binding,
                         std::optional<HistoricalRead> historical)
    : name_(std::move(name)),
      handle_(std::move(handle)),
      table_schema_(std::move(table_schema)),
      column_names_(names_of_columns(table_schema_)),
      database_(std::move(database)),
      binding_(std::move(binding)),
      historical_(std::move(historical)) {
    // Every field is nullable, primary keys and NOT NULL columns too.
    sql_schema_ = *arrow::arrow_schema_for_columns(table_schema_.columns);
}

TableBinding session_table_binding(std::string table_name, std::shared_ptr<core::Database> database,
                                   std::optional<core::Principal> principal) {
    // The authentication flag is read only when there is a principal to
    // re-resolve; without one the flag stays clear.
    const bool reresolve = principal.has_value() && (principal->user_id != 0 || core::require_auth(*database));
    // The flag has to be computed before this line, which moves the principal and the database
    // away. A user id of 7 sets it without asking the database, an id of 0 sets it only if the
    // database requires authentication.
    return TableBinding{std::move(table_name), std::move(principal), std::move(database), reresolve};
}

QueryResult<std::shared_ptr<const EngineTable>> EngineTable::create(core::TableHandle handle,
                                                                    std::shared_ptr<core::Database> database,
                                                                    std::string name,
                                                                    std::optional<core::Principal> principal) {
    core::Schema schema = copy_schema(handle);
    // Name and database are passed as copies here because both are moved into the table just
    // below.
    TableBinding binding = session_table_binding(name, database, std::move(principal));
    return std::shared_ptr<const EngineTable>(std::make_shared<EngineTable>(
        std::move(name), std::move(handle), std::move(schema), std::move(database), std::move(binding),
        std::nullopt));
}

QueryResult<std::shared_ptr<const EngineTable>> EngineTable::create_as_of(core::TableHandle handle,
                                                                          HistoricalRead historical,
                                                                          TableBinding binding, std::string name) {
    core::Schema schema = copy_schema(handle);
    // The table keeps the database both directly and inside its binding, so the pointer is copied
    // before the binding is moved.
    std::shared_ptr<core::Database> database = binding.database;
    return std::shared_ptr<const EngineTable>(std::make_shared<EngineTable>(
        std::move(name), std::move(handle), std::move(schema), std::move(database), std::move(binding),
        std::move(historical)));
}

QueryResult<std::shared_ptr<const EngineTable>> EngineTable::create_unbound(core::TableHandle handle,
                                                                            std::shared_ptr<core::Database> attached,
                                                                            std::string name) {
    core::Schema schema = copy_schema(handle);
    return std::shared_ptr<const EngineTable>(std::make_shared<EngineTable>(
        std::move(name), std::move(handle), std::move(schema), std::move(attached), std::nullopt, std::nullopt));
}

binder::RelationKind EngineTable::kind() const {
    // Tested before the binding, since a historical table carries one too and would otherwise be
    // reported as a session table.
    if (historical_) return binder::RelationKind::Historical;
    if (!binding_) return binder::RelationKind::AttachedTable;
    return binder::RelationKind::EngineTable;
}

binder::FilterClass EngineTable::classify(const plan::Expr& conjunct, std::uint32_t ref) const {
    (void)ref;
    // No conjunct is pushed into a historical read.
    if (historical_) return binder::FilterClass::Unsupported;
    // Classified against the table's schema as it stands now.
    // The table state shared, its schema read in place: nothing is copied.
    const std::shared_ptr<const core::TableEngine> current = core::lock_table(handle_).share();
    const FilterColumns columns{column_names_, current->schema()};
    if (!binding_) return classify_attached_filter(conjunct, columns);
    // Looked up anew on each call, so a changed grant or mask shows in the next classification.
    // Attached tables have no principal and returned above.
    const std::vector<std::uint16_t> unmasked = unmasked_readable_columns(*binding_);
    return classify_session_filter(conjunct, columns, unmasked);
}

binder::FilterClass EngineTable::reclassify(const plan::Expr& conjunct, std::uint32_t ref,
                                            binder::FilterClass was) const {
    // A session table's pre-selection held a column the principal read
    // unmasked; only whether the new values still make a condition of the
    // same column is the values' to change.
    if (historical_ || !binding_ || was != binder::FilterClass::Inexact) return classify(conjunct, ref);
    // From here on no grants or masks are read; the earlier Inexact result stands for them.
    const std::shared_ptr<const core::TableEngine> current = core::lock_table(handle_).share();
    const FilterColumns columns{column_names_, current->schema()};
    // The search calls are tried before the plain conditions and are the only way this shortcut
    // answers Exact.
    if (match_ann_search_call(conjunct, columns) || match_sparse_match_call(conjunct, columns)) {
        return binder::FilterClass::Exact;
    }
    auto condition = filter_to_index_predicate(conjunct, columns);
    // Making a condition is not enough: its column must also resolve to an id in the current
    // schema, or the conjunct is not pushed.
    if (!condition || !condition_column_id(*condition, columns.schema)) return binder::FilterClass::Unsupported;
    return binder::FilterClass::Inexact;
}

QueryResult<std::shared_ptr<ScanSource>> EngineTable::scan_source(const translate::ScanSpec& spec) const {
    // Positions count from zero in the schema copied at creation: with three columns, 2 passes and
    // 3 is refused.
    for (std::uint32_t index : spec.projection) {
        if (index >= table_schema_.columns.size()) {
            return fail(QueryError::query_engine("scan projection names a column the relation lacks"));
        }
    }
    // Works only on a table owned by a shared_ptr, which is why the create functions use
    // make_shared.
    return make_engine_scan_source(shared_from_this(), spec);
}

// The returned factory shares ownership of the database and passes a copy of the pointer on each
// call, so it can be called repeatedly.
TableRelationFactory engine_table_relations(std::shared_ptr<core::Database> database) {
    return [database = std::move(database)](const std::string& name, const core::TableHandle& table,
                                            const std::optional<core::Principal>& principal)
               -> QueryResult<std::shared_ptr<const binder::Relation>> {
        auto relation = EngineTable::create(table, database, name, principal);
        if (!relation) return fail(std::move(relation.error()));
        return std::shared_ptr<const binder::Relation>(std::move(*relation));
    };
}

QueryResult<void> reregister_table_provider(binder::SessionCatalog& catalog, SqlSession& session,
                                            const std::shared_ptr<core::Database>& database, std::string_view name) {
    (void)catalog.deregister(name);
    auto handle = core::table_handle(*database, name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    // The handle is copied, not moved, because the session's map still needs it below.
    auto relation = EngineTable::create(*handle, database, std::string(name), session.principal);
    if (!relation) return fail(std::move(relation.error()));
    (void)catalog.register_relation(std::move(*relation));
    // Taken only for the map update, after the lookup and the relation have succeeded; an earlier
    // failure leaves the map as it was.
    std::lock_guard lock(session.tables_mu);
    session.tables.insert_or_assign(std::string(name), std::move(*handle));
    return {};
}

QueryResult<void> reregister_table_provider(SqlSession& session, std::string_view name) {
    auto handle = session.source->table_handle(name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    // Registration comes before the map update, so a refused one returns its error with the
    // session's old handle still in place.
    if (auto registered = session.executor->register_table(std::string(name), *handle); !registered) {
        return registered;
    }
    std::lock_guard lock(session.tables_mu);
    // Replaces the handle already stored under the name, where a plain insert would keep the old
    // one.
    session.tables.insert_or_assign(std::string(name), std::move(*handle));
    return {};
}

}  // namespace rerazuder::query::providers
