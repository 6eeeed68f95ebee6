#pragma once

// The relation of one engine table: what the binder reads of it (its
// columns, its kind, how far it answers a filter) and the source its scans
// read through. Built from the table's schema copied under its lock, never
// changed afterwards: when the table changes, a new relation replaces it
// under the same name. Three forms: a session table (bound to the session's
// principal and database, read through the security gates), a historical
// one (the same binding at a pinned past read point) and an unbound one (an
// attached database's table, read straight from the engine).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/values.h"
#include "core/include/schema.h"
#include "core/include/security/principal.h"
#include "query/src/binder/relation.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/plan/data_type.h"
#include "query/src/records/query_error.h"
#include "query/src/session/sql_session.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

// How a session table is read on the session's behalf.
struct TableBinding {
    std::string table_name;
    std::optional<core::Principal> principal;
    std::shared_ptr<core::Database> database;
    // Set when a principal is present and the database requires
    // authentication or the principal is bound to a user (id not 0): the
    // scan then resolves it afresh against the catalog.
    bool reresolve_principal = false;
};

// A historical read point and the pin that keeps its row versions.
struct HistoricalRead {
    core::SnapshotStamp at;
    std::shared_ptr<core::SnapshotPin> pin;
};

// The binding of a session table read under `principal`.
TableBinding session_table_binding(std::string table_name, std::shared_ptr<core::Database> database,
                                   std::optional<core::Principal> principal);

class EngineTable final : public binder::Relation,
                          public ScanSourceFactory,
                          public std::enable_shared_from_this<EngineTable> {
public:
    // A session table, registered under `name`.
    static QueryResult<std::shared_ptr<const EngineTable>> create(core::TableHandle handle,
                                                                  std::shared_ptr<core::Database> database,
                                                                  std::string name,
                                                                  std::optional<core::Principal> principal);
    // AS OF: the binding as the caller gives it, read at `historical`.
    static QueryResult<std::shared_ptr<const EngineTable>> create_as_of(core::TableHandle handle,
                                                                        HistoricalRead historical,
                                                                        TableBinding binding, std::string name);
    // An attached database's table: no principal, no session security;
    // `attached` gives only its read points.
    static QueryResult<std::shared_ptr<const EngineTable>> create_unbound(core::TableHandle handle,
                                                                          std::shared_ptr<core::Database> attached,
                                                                          std::string name);

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return sql_schema_; }
    binder::RelationKind kind() const override;
    binder::FilterClass classify(const plan::Expr& conjunct, std::uint32_t ref) const override;
    binder::FilterClass reclassify(const plan::Expr& conjunct, std::uint32_t ref,
                                   binder::FilterClass was) const override;
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

    const core::TableHandle& handle() const { return handle_; }
    // The schema copied at construction; `schema()` lists the same columns.
    const core::Schema& table_schema() const { return table_schema_; }
    // The names of its columns, in its order.
    const std::vector<std::string>& column_names() const { return column_names_; }
    const std::optional<TableBinding>& binding() const { return binding_; }
    const std::optional<HistoricalRead>& historical() const { return historical_; }
    // The database the table belongs to.
    const std::shared_ptr<core::Database>& database() const { return database_; }

    EngineTable(std::string name, core::TableHandle handle, core::Schema table_schema,
                std::shared_ptr<core::Database> database, std::optional<TableBinding> binding,
                std::optional<HistoricalRead> historical);

private:
    std::string name_;
    core::TableHandle handle_;
    core::Schema table_schema_;
    // The names of table_schema_'s columns, in its order.
    std::vector<std::string> column_names_;
    plan::Schema sql_schema_;
    std::shared_ptr<core::Database> database_;
    std::optional<TableBinding> binding_;
    std::optional<HistoricalRead> historical_;
};

// Builds the relation of a session table from its name, handle and the
// session's principal, bound to `database`: what the executor registers for
// each of the session's tables.
using TableRelationFactory = std::function<QueryResult<std::shared_ptr<const binder::Relation>>(
    const std::string& name, const core::TableHandle& table, const std::optional<core::Principal>& principal)>;
TableRelationFactory engine_table_relations(std::shared_ptr<core::Database> database);

// Replaces the relation registered under `name` by one built afresh from
// the database (after an index, column, constraint, mask or policy change)
// and records the table's current handle in the session's table map. A
// table that is gone leaves the name unregistered (NotFound in Core) and
// the table map as it was.
QueryResult<void> reregister_table_provider(binder::SessionCatalog& catalog, SqlSession& session,
                                            const std::shared_ptr<core::Database>& database, std::string_view name);

// The same through the session's executor, which registers the new
// relation under the name (dropping what the old one left in SQLite and
// every cached plan). A table that is gone fails here (NotFound in Core)
// and leaves the session as it was.
QueryResult<void> reregister_table_provider(SqlSession& session, std::string_view name);

}  // namespace rerazuder::query::providers
