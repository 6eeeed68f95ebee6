/*
 * Provides an executor and a pipeline that refuse to run SQL, the adapter through which a session
 * reads a core::Database, and the default bodies of some SqlExecutor methods. The concrete classes
 * are local to this file, and callers get them only as interface pointers from the three functions
 * at the end. The adapter caches nothing: each call asks the database again, so two calls in a row
 * may see different catalogs.
 */
#include "query/src/session/session_seams.h"

#include <fmt/format.h>

#include "core/include/catalog.h"
#include "core/include/database.h"
#include "query/src/binder/relation.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/database/transaction_locks.h"

namespace rerazuder::query {

namespace {

// Table registration succeeds, so the refusal first shows when a statement is planned.
// plan_session_statement ends in plan_statement and is refused as well, and register_relation and
// execute keep the failing bodies of the base class.
class UnavailableExecutor final : public SqlExecutor {
public:
    QueryResult<void> register_session_functions() override { return {}; }
    QueryResult<void> register_table(const std::string&, const core::TableHandle&) override { return {}; }
    QueryResult<void> register_external_table(const std::string&) override { return {}; }
    QueryResult<std::shared_ptr<PlannedQuery>> plan_statement(std::string_view) override {
        return fail(QueryError::core(core::Error::other("SQL executor is not available")));
    }
    void invalidate_plan_cache() override {}
};

class UnavailablePipeline final : public StatementPipeline {
public:
    QueryResult<RecordBatches> run_sql_text(SqlSession&, std::string_view, const RegisteredQuery&) override {
        return fail(QueryError::core(core::Error::other("SQL statement pipeline is not available")));
    }
};

// Shares ownership, so the database lives at least as long as this source. The pointer must not be
// null, as the methods dereference it without a test.
class DatabaseSource final : public SessionSource {
public:
    explicit DatabaseSource(std::shared_ptr<core::Database> database) : database_(std::move(database)) {}

    std::optional<core::Principal> current_principal() override { return database_->session_principal().get(); }
    bool require_auth() override { return core::require_auth(*database_); }
    std::optional<core::Principal> resolve_principal(const core::Principal& principal) override {
        return core::resolve_principal(database_->core().catalog(), principal);
    }
    std::vector<std::string> live_table_names() override { return core::catalog_entry_names(*database_); }
    core::Result<core::TableHandle> table_handle(std::string_view name) override {
        return core::table_handle(*database_, name);
    }
    std::vector<std::string> external_table_names() override {
        std::vector<std::string> names;
        for (const core::ExternalTableEntry& entry : core::external_tables(*database_)) {
            const auto* object = entry.value.as_object();
            const auto* name = object ? object->find("name") : nullptr;
            // An entry whose value is not an object, or whose name is absent or not a string, is
            // skipped, so the list can be shorter than the catalog's entries.
            if (name && name->as_string()) names.push_back(*name->as_string());
        }
        return names;
    }
    std::uint64_t data_version() override { return database_->core().data_version(); }
    std::uint64_t security_generation() override { return database_->core().catalog().security_version(); }
    // Always holds a value, which marks this source as one that follows the catalog.
    std::optional<std::uint64_t> catalog_generation() override { return database_->core().catalog().installs(); }
    LiveTableShapes live_table_shapes() override {
        LiveTableShapes shapes;
        // Everything is copied inside a single read call, so ids and schemas belong to the same
        // catalog. Separate lookups per table could mix two. Entries that are not live are passed
        // over, so one cannot replace a live table of the same name.
        database_->core().catalog().read([&](const core::Catalog& catalog) {
            for (const core::CatalogEntry& entry : catalog.tables) {
                if (entry.is_live()) shapes.insert_or_assign(entry.name, LiveTableShape{entry.table_id, entry.schema});
            }
        });
        return shapes;
    }
    bool has_security_entries() override {
        const core::SecurityCatalog security = core::security_catalog(*database_);
        // One kind is enough: a catalog with a single mask and no policies gives true.
        return !security.rls_tables.empty() || !security.policies.empty() || !security.masks.empty();
    }
    void release_transaction_locks(std::uint64_t owner) override {
        core::release_transaction_locks(*database_, owner);
    }
    // Hands out a further owner, so a caller's copy can outlive this source.
    std::shared_ptr<core::Database> database() override { return database_; }

private:
    std::shared_ptr<core::Database> database_;
};

}  // namespace

// An executor that does not override this fails the call and does not drop the relation silently.
QueryResult<void> SqlExecutor::register_relation(std::shared_ptr<const binder::Relation>) {
    return fail(QueryError::core(core::Error::other("SQL executor is not available")));
}

QueryResult<RecordBatches> SqlExecutor::execute(const PlannedQuery&, const RegisteredQuery&, SqlLimits) {
    return fail(QueryError::core(core::Error::other("SQL executor is not available")));
}

// Passes on only the name; the built provider goes no further. An executor that wants to use the
// provider itself must override this method. The relation must not be null.
QueryResult<void> SqlExecutor::register_external_relation(std::shared_ptr<const binder::Relation> relation) {
    return register_external_table(relation->name());
}

std::shared_ptr<SqlExecutor> unavailable_sql_executor() { return std::make_shared<UnavailableExecutor>(); }
std::shared_ptr<StatementPipeline> unavailable_statement_pipeline() { return std::make_shared<UnavailablePipeline>(); }
std::shared_ptr<SessionSource> database_session_source(std::shared_ptr<core::Database> database) {
    return std::make_shared<DatabaseSource>(std::move(database));
}

}  // namespace rerazuder::query
