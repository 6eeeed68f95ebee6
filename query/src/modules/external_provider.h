#pragma once

// The relation SQL reads an external table through: the module's per-table
// object behind the binder's view of it (its columns, its answer to each
// conjunct) and the scan source of each scan spec. Planning answers come
// from the table's `plan`, cached per provider when the table's module is
// read-only and deterministic (keyed on the request's limit, offset, filter
// texts, order and projection; the module is never called under the cache's
// lock). A scan runs the module's `scan` on the process task pool and waits
// for it cancellably: a cancelled statement gives the worker 100 ms, then
// abandons it and writes "external table worker exceeded cancellation
// grace" once. Rebuilt, with an empty cache, after every committed write to
// the table.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/include/database.h"
#include "query/src/binder/relation.h"
#include "query/src/modules/external_entry.h"
#include "query/src/modules/module.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/task_pool.h"
#include "query/src/session/session_seams.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query {
class QueryControl;
}

namespace rerazuder::query::external {

class ExternalModuleRegistry;

inline constexpr std::string_view kWorkerGraceLine = "external table worker exceeded cancellation grace";

class ExternalTableProvider final : public binder::Relation,
                                    public ScanSourceFactory,
                                    public std::enable_shared_from_this<ExternalTableProvider> {
public:
    ExternalTableProvider(std::shared_ptr<core::Database> database, ExternalTableEntry entry,
                          std::shared_ptr<const ExternalTable> table);

    const std::string& name() const override { return entry_.name; }
    const plan::Schema& schema() const override { return *schema_; }
    binder::RelationKind kind() const override { return binder::RelationKind::External; }
    // The module's answer for the one conjunct; never Exact for a filter
    // whose classification holds an unsupported part.
    binder::FilterClass classify(const plan::Expr& conjunct, std::uint32_t ref) const override;
    // Plans the spec's request (the module may refuse it here, a planning
    // error) and gives the source whose passes scan on the pool.
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

    const ExternalTableEntry& entry() const { return entry_; }
    const std::shared_ptr<core::Database>& database() const { return database_; }
    const std::shared_ptr<const ExternalTable>& table() const { return table_; }
    bool cacheable() const { return cacheable_; }
    // The module's plan, from the cache when the provider is cacheable; a
    // failed plan is never cached.
    QueryResult<ModuleScanPlan> plan_with_cache(const ModuleScanRequest& request,
                                                const core::CancellationScope& scope) const;
    // Plans asked of the module so far, for the cache's tests.
    std::uint64_t module_plans() const;

private:
    std::shared_ptr<core::Database> database_;
    ExternalTableEntry entry_;
    std::shared_ptr<const ExternalTable> table_;
    arrow::SchemaRef arrow_schema_;
    std::shared_ptr<const plan::Schema> schema_;
    bool cacheable_ = false;
    mutable std::mutex cache_mu_;
    mutable std::map<std::string, ModuleScanPlan> cache_;
    mutable std::uint64_t module_plans_ = 0;
};

// Where every external scan's grace line goes: standard error unless a
// test replaces it (the previous sink is returned).
LineSink set_worker_grace_sink(LineSink sink);

// Resolves the entry's module, connects it, builds the provider. With a
// query, its checkpoint runs before and after `connect`, and its failure
// wins over the module's result; without one, a fresh scope serves.
QueryResult<std::shared_ptr<const ExternalTableProvider>> build_external_table_provider(
    const ExternalModuleRegistry& registry, std::shared_ptr<core::Database> database, const ExternalTableEntry& entry,
    QueryControl* query);

// What the session's executor registers for a catalog external table: the
// provider of its entry over the session's modules, built without a query.
// Schema "external table {} not found" for a name the catalog lacks.
std::function<QueryResult<std::shared_ptr<const binder::Relation>>(const std::string&,
                                                                   const std::shared_ptr<ModuleRegistry>&)>
catalog_external_relations(std::shared_ptr<core::Database> database);

}  // namespace rerazuder::query::external
