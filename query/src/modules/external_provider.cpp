/*
 * Presents an external table to the binder and the scan runtime as a relation.
 * build_external_table_provider connects the module's table; classify then asks the module about
 * one filter at a time, and scan_source plans the full request before making a source. Opening
 * that source runs the module's scan on a pool worker, waits for it and hands out the finished
 * batches through a cursor. Plans of read-only, deterministic tables are cached per provider
 * behind cache_mu_, while the sink for worker grace lines is shared by the whole process behind
 * its own mutex.
 */
#include "query/src/modules/external_provider.h"

#include <fmt/format.h>

#include "core/include/transaction.h"
#include "query/src/modules/module_registry.h"
#include "query/src/modules/scan_finish.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

namespace {

// Searches the whole operand tree, since an unsupported part may sit several levels down. classify
// uses the answer to lower a module's claim of exactness.
bool holds_unsupported(const ModuleFilter& filter) {
    if (filter.kind == ModuleFilter::Kind::Unsupported) return true;
    for (const ModuleFilter& operand : filter.operands) {
        if (holds_unsupported(operand)) return true;
    }
    return false;
}

// Spells out the request as the key of the plan cache. "-" marks an absent value, so no limit
// differs from limit 0 and no projection from an empty one. A request with just the projection {0,
// 2} gives "limit=-;offset=-;filters=[];order=[];projection=0,2,". A request field that plans come
// to depend on has to be added here, or different requests would share a plan.
std::string cache_key(const ModuleScanRequest& request) {
    std::string key = fmt::format("limit={};offset={};filters=[", request.limit ? std::to_string(*request.limit) : "-",
                                  request.offset ? std::to_string(*request.offset) : "-");
    for (const ModuleFilter& filter : request.filters) key += filter.debug_text() + ";";
    key += "];order=[";
    for (const ModuleSortKey& sort : request.order_by) {
        key += fmt::format("{}:{}:{};", sort.column, sort.descending, sort.nulls_first);
    }
    key += "];projection=";
    if (!request.projection) return key + "-";
    for (const std::uint32_t column : *request.projection) key += std::to_string(column) + ",";
    return key;
}

// The running statement's scope, or a fresh one without deadline.
core::CancellationScope statement_scope() {
    if (auto query = current_registered_query(); query && query->control) return query->control->scope();
    return core::new_cancellation_scope(std::nullopt);
}

std::mutex& grace_sink_mu() {
    static std::mutex mu;
    return mu;
}
// Returns a reference to the shared sink, so callers must hold grace_sink_mu() while they use it.
LineSink& grace_sink() {
    static LineSink sink = stderr_line_sink();
    return sink;
}
// Returns a copy, so the mutex is not held while lines are written and a later
// set_worker_grace_sink does not disturb a wait already under way.
LineSink current_grace_sink() {
    std::lock_guard lock(grace_sink_mu());
    return grace_sink();
}

// Walks batches that are already complete in memory, so next_batch neither blocks nor fails. After
// the last batch each further call gives nullopt again.
class BatchCursor final : public ScanCursor {
public:
    explicit BatchCursor(Batches batches) : batches_(std::move(batches)) {}
    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        if (next_ >= batches_.size()) return std::nullopt;
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(batches_[next_++]);
    }

private:
    Batches batches_;
    std::size_t next_ = 0;
};

// One spec's passes: each runs the module's scan on a pool worker.
class ExternalScanSource final : public ScanSource {
public:
    ExternalScanSource(std::shared_ptr<const ExternalTableProvider> provider, std::vector<std::uint32_t> projection,
                       std::vector<plan::Expr> filters)
        : provider_(std::move(provider)), projection_(std::move(projection)), filters_(std::move(filters)) {}

    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) override {
        QueryControl& control = *context.query.control;
        // Checked on each open, because the database may have become unusable since the source was
        // made.
        if (auto usable = core::ensure_database_usable(*provider_->database()); !usable) {
            return fail(QueryError::query_engine(usable.error().message()));
        }
        const core::CancellationScope scope = control.scope();
        if (auto checked = core::check_cancellation(scope); !checked) {
            return fail(worker_cancellation_error(&control, checked.error()));
        }
        std::shared_ptr<const ExternalTable> table = provider_->table();
        // The closure owns copies of all it needs, so the worker does not reach back into this
        // source. filter_exprs points into the closure's own `filters`; the pointers are taken
        // inside the body, once the closure has been moved to its final place.
        auto work = [table, scope, projection = projection_, filters = filters_]() -> QueryResult<ModuleScanResult> {
            const arrow::SchemaRef schema = table->schema();
            ModuleScanRequest request;
            for (const plan::Expr& filter : filters) {
                request.filters.push_back(classify_filter(filter, *schema));
                request.filter_exprs.push_back(&filter);
            }
            request.projection = projection;
            return table->scan(request, scope);
        };
        auto task = PoolTask<QueryResult<ModuleScanResult>>::submit(process_task_pool(), control, std::move(work));
        if (!task) return fail(std::move(task.error()));
        auto done = (*task)->wait(control, kWorkerGraceLine, current_grace_sink());
        // The result is unwrapped from the outside in: an error of the wait itself, then an empty
        // value for a scan that threw, then the module's own error. Only after these may
        // result->batches be touched.
        if (!done) return fail(std::move(done.error()));
        if (!*done) return fail(QueryError::query_engine("external table worker failed: the scan threw"));
        QueryResult<ModuleScanResult>& result = **done;
        if (!result) return fail(std::move(result.error()));
        // Finished just as the statement was cancelled: no batch goes out.
        if (auto checked = core::check_cancellation(scope); !checked) {
            return fail(worker_cancellation_error(&control, checked.error()));
        }
        return std::unique_ptr<ScanCursor>(new BatchCursor(std::move(result->batches)));
    }

private:
    std::shared_ptr<const ExternalTableProvider> provider_;
    std::vector<std::uint32_t> projection_;
    std::vector<plan::Expr> filters_;
};

}  // namespace

// Members are initialized in the order the class declares them, not the order written here. table_
// must be declared before arrow_schema_, that before schema_, and entry_ before cacheable_.
// `table` must not be null, since its schema is read at once.
ExternalTableProvider::ExternalTableProvider(std::shared_ptr<core::Database> database, ExternalTableEntry entry,
                                             std::shared_ptr<const ExternalTable> table)
    : database_(std::move(database)),
      entry_(std::move(entry)),
      table_(std::move(table)),
      arrow_schema_(table_->schema()),
      schema_(std::make_shared<const plan::Schema>(arrow_schema_->fields())),
      cacheable_(entry_.capabilities.read_only && entry_.capabilities.deterministic) {}

// Asks about the conjunct alone, without a projection, so its cache key differs from that of the
// later scan. With two conjuncts and one scan, a cacheable table is asked for three plans the
// first time and for none when the same provider gets the same requests again; otherwise it is
// asked each time.
binder::FilterClass ExternalTableProvider::classify(const plan::Expr& conjunct, std::uint32_t) const {
    ModuleScanRequest request;
    request.filters.push_back(classify_filter(conjunct, *arrow_schema_));
    request.filter_exprs.push_back(&conjunct);
    auto planned = plan_with_cache(request, statement_scope());
    // A refusal shows when the scan plans the statement's request.
    if (!planned || planned->filter_support.size() != 1) return binder::FilterClass::Unsupported;
    switch (planned->filter_support[0]) {
        case kFilterExact:
            // One unsupported operand is enough to turn the module's exact answer for the whole
            // filter into Inexact.
            return holds_unsupported(request.filters[0]) ? binder::FilterClass::Inexact : binder::FilterClass::Exact;
        case kFilterInexact: return binder::FilterClass::Inexact;
        default: return binder::FilterClass::Unsupported;
    }
}

QueryResult<std::shared_ptr<ScanSource>> ExternalTableProvider::scan_source(const translate::ScanSpec& spec) const {
    ModuleScanRequest request;
    for (const plan::Expr& filter : spec.pushed) {
        request.filters.push_back(classify_filter(filter, *arrow_schema_));
        request.filter_exprs.push_back(&filter);
    }
    for (const std::uint32_t column : spec.projection) {
        // Indexes are checked before the module sees them: with three fields, 2 passes and 3 is
        // refused.
        if (column >= arrow_schema_->size()) {
            return fail(QueryError::arrow(fmt::format("project index {} out of bounds, max field {}", column,
                                                      arrow_schema_->size())));
        }
    }
    request.projection = spec.projection;
    // Only success matters here; the plan itself is dropped. This is where a refusal that classify
    // turned into Unsupported can surface as an error, now for all pushed filters together.
    if (auto planned = plan_with_cache(request, statement_scope()); !planned) return fail(std::move(planned.error()));
    // shared_from_this needs the provider to be owned by a shared_ptr already, as
    // build_external_table_provider arranges. The source then keeps the provider, and with it
    // table and database, alive.
    auto source = std::make_shared<ExternalScanSource>(shared_from_this(), spec.projection, spec.pushed);
    return std::shared_ptr<ScanSource>(std::move(source));
}

QueryResult<ModuleScanPlan> ExternalTableProvider::plan_with_cache(const ModuleScanRequest& request,
                                                                   const core::CancellationScope& scope) const {
    if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
    // Counts the request before making it, so refused plans count too. The lock covers only the
    // counter, so that a slow module does not hold up other threads' lookups.
    const auto ask = [&]() {
        {
            std::lock_guard lock(cache_mu_);
            ++module_plans_;
        }
        return table_->plan(request, scope);
    };
    if (!cacheable_) return ask();
    const std::string key = cache_key(request);
    {
        std::lock_guard lock(cache_mu_);
        if (auto hit = cache_.find(key); hit != cache_.end()) {
            ModuleScanPlan copy = hit->second;
            if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
            return copy;
        }
    }
    auto planned = ask();
    // Failures are not cached, nor are plans that finish after the statement was cancelled, so the
    // next request asks the module again.
    if (!planned) return planned;
    if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
    std::lock_guard lock(cache_mu_);
    cache_.insert_or_assign(key, *planned);
    return planned;
}

std::uint64_t ExternalTableProvider::module_plans() const {
    std::lock_guard lock(cache_mu_);
    return module_plans_;
}

QueryResult<std::shared_ptr<const ExternalTableProvider>> build_external_table_provider(
    const ExternalModuleRegistry& registry, std::shared_ptr<core::Database> database, const ExternalTableEntry& entry,
    QueryControl* query) {
    auto module = registry.resolve_module(entry.module);
    if (!module) return fail(std::move(module.error()));
    const core::CancellationScope scope =
        query != nullptr ? query->scope() : core::new_cancellation_scope(std::nullopt);
    // The context points at the local `scope`, so a module must not keep that pointer in the table
    // it connects.
    ModuleContext context{database, &scope, query != nullptr ? std::optional<QueryId>(query->query_id()) : std::nullopt};
    if (query != nullptr) {
        if (auto checked = query->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    }
    auto table = (*module)->connect(context, entry);
    // Checked before the result of connect is looked at, so a cancelled statement reports its
    // cancellation even if connect failed.
    if (query != nullptr) {
        if (auto checked = query->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    }
    if (!table) return fail(std::move(table.error()));
    // The provider's constructor reads the table's schema, so a null table has to be refused here.
    if (!*table) return fail(QueryError::invalid_query_state("external table module connected no table"));
    return std::shared_ptr<const ExternalTableProvider>(
        std::make_shared<ExternalTableProvider>(std::move(database), entry, std::move(*table)));
}

// Returns the sink that was installed before, so a caller can put it back later. Waits that have
// already taken their copy go on writing to the old one.
LineSink set_worker_grace_sink(LineSink sink) {
    std::lock_guard lock(grace_sink_mu());
    std::swap(grace_sink(), sink);
    return sink;
}

std::function<QueryResult<std::shared_ptr<const binder::Relation>>(const std::string&,
                                                                   const std::shared_ptr<ModuleRegistry>&)>
catalog_external_relations(std::shared_ptr<core::Database> database) {
    // The closure shares ownership of the database and reads the catalog at each call, so it finds
    // tables created after it was made.
    return [database = std::move(database)](const std::string& name, const std::shared_ptr<ModuleRegistry>& modules)
               -> QueryResult<std::shared_ptr<const binder::Relation>> {
        // The cast gives null both for no registry at all and for one of another type, and both
        // end in the same error.
        auto registry = std::dynamic_pointer_cast<ExternalModuleRegistry>(modules);
        if (!registry) return fail(QueryError::core(core::Error::other("virtual table modules are not available")));
        auto entry = find_external_table(*database, name);
        if (!entry) return fail(std::move(entry.error()));
        if (!*entry) return fail(QueryError::schema(fmt::format("external table {} not found", name)));
        // Passes no query, so connect runs without checkpoints and under a scope without a
        // deadline. Later planning and scans use the running statement's scope instead.
        auto provider = build_external_table_provider(*registry, database, **entry, nullptr);
        if (!provider) return fail(std::move(provider.error()));
        return std::shared_ptr<const binder::Relation>(std::move(*provider));
    };
}

}  // namespace rerazuder::query::external
