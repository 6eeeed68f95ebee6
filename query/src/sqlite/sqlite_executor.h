#pragma once

// The session's SQL executor over its SQLite connection: the binder's
// session catalog with a vtab per relation, the functions, the plan cache,
// and the run of one planned SELECT from its text to record batches:
// parse, bind and translate (or a cache hit), prepare, bind the literals
// and this execution's scan references, step, batches under the limits.
// Used only by the thread that holds the session's execution gate.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "query/src/binder/relation.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/parser/ast.h"
#include "query/src/plan/literal_plans.h"
#include "query/src/records/query_error.h"
#include "query/src/session/session_seams.h"
#include "query/src/sqlite/connection.h"
#include "query/src/sqlite/function_adapter.h"
#include "query/src/sqlite/plan_cache.h"
#include "query/src/sqlite/rz_table_module.h"
#include "query/src/translate/translation.h"

namespace rerazuder::query {

class SqliteExecutor final : public SqlExecutor {
public:
    // Builds the relation an engine table is read through (its provider).
    using TableRelations = std::function<QueryResult<std::shared_ptr<const binder::Relation>>(
        const std::string& name, const core::TableHandle& table, const std::optional<core::Principal>& principal)>;
    // Registers functions beyond the function table's on the connection.
    using FunctionRegistration = std::function<QueryResult<void>(SqliteConnection& connection)>;
    // Parses, binds and translates one statement text.
    using Planner = std::function<QueryResult<translate::Translation>(std::string_view text,
                                                                      const binder::SessionCatalog& catalog)>;

    // Builds the relation of a catalog external table (its provider) over
    // the session's modules.
    using ExternalRelations = std::function<QueryResult<std::shared_ptr<const binder::Relation>>(
        const std::string& name, const std::shared_ptr<ModuleRegistry>& modules)>;

    struct Parts {
        TableRelations tables;
        FunctionRegistration functions;
        Planner planner;
        ExternalRelations externals;
        // Off, the vtab takes no column's equality or order: a join's inner
        // side is read whole for each outer row instead of looked up by its
        // key, and GROUP BY sorts in SQLite. The plain road the keyed reads
        // must match.
        bool keyed_reads = true;
    };

    static QueryResult<std::shared_ptr<SqliteExecutor>> open(Parts parts);
    ~SqliteExecutor() override;

    // The function table's rows we execute, then the parts' own.
    QueryResult<void> register_session_functions() override;
    void bind_principal(const std::optional<core::Principal>& principal) override { principal_ = principal; }
    void bind_observer(const ObserverSlot& observer) override { observer_ = &observer; }
    void bind_extended_state(std::shared_ptr<const functions::ExtendedSqlState> state) override {
        functions_host_->bind_counters(std::move(state));
    }
    QueryResult<void> register_table(const std::string& name, const core::TableHandle& table) override;
    // "external table providers are not available" without the parts'
    // `externals`.
    QueryResult<void> register_external_table(const std::string& name) override;
    QueryResult<void> register_external_relation(std::shared_ptr<const binder::Relation> relation) override {
        return register_relation(std::move(relation));
    }
    void bind_modules(const std::shared_ptr<ModuleRegistry>& modules) override { modules_ = modules; }
    // The relation's vtab is dropped and every cached plan with it.
    QueryResult<void> deregister_table(const std::string& name) override;
    QueryResult<std::shared_ptr<PlannedQuery>> plan_statement(std::string_view text) override;
    // PREPARE stores the bound query in the session's prepared statements
    // ("prepared statement {} already exists"), EXECUTE plans it with its
    // arguments, DEALLOCATE [ALL] removes it ("prepared statement {} does
    // not exist" for an unknown name); none of them is cached. Other texts
    // plan as plan_statement does.
    QueryResult<std::shared_ptr<PlannedQuery>> plan_session_statement(SqlSession& session,
                                                                      std::string_view text) override;
    void invalidate_plan_cache() override;
    QueryResult<RecordBatches> execute(const PlannedQuery& planned, const RegisteredQuery& query,
                                       SqlLimits limits) override;

    // Registers any relation under its name; a displaced relation's vtab is
    // dropped and every cached plan with it.
    QueryResult<void> register_relation(std::shared_ptr<const binder::Relation> relation) override;
    // Makes the vtabs, prepares the text and builds the scan sources of a
    // translation; nothing is cached.
    QueryResult<std::shared_ptr<PreparedPlan>> prepare(translate::Translation translation);

    SqliteConnection& connection() { return *connection_; }
    PlanCache& plan_cache() { return plan_cache_; }
    const plan::LiteralPlans& literal_plans() const { return literal_plans_; }
    const binder::SessionCatalog& catalog() const { return catalog_; }
    const RzTableModule& table_module() const { return *module_; }

    // Where the executor's time went, summed over its statements: planning
    // (parse, bind, translate, prepare; cache hits included), the scan
    // sources, and the rest of each execution (SQLite, vtab callbacks and
    // batch building).
    struct Times {
        std::uint64_t planning_nanos = 0;
        std::uint64_t source_nanos = 0;
        std::uint64_t execution_nanos = 0;
    };
    const Times& times() const { return times_; }

    // The execution a test inspects after a run (memo counts); null before.
    const Execution* last_execution() const { return last_execution_.get(); }

private:
    SqliteExecutor(std::unique_ptr<SqliteConnection> connection, std::unique_ptr<RzTableModule> module, Parts parts);
    QueryResult<std::shared_ptr<PlannedQuery>> plan_untimed(std::string_view text);
    QueryResult<std::shared_ptr<PlannedQuery>> plan_prepared(SqlSession& session, const sql::Statement& statement);
    QueryResult<RecordBatches> run_query(PreparedPlan& plan, const RegisteredQuery& query, SqlLimits limits,
                                         std::optional<std::int64_t> point_key = std::nullopt);
    // The execution of a run of `plan`, kept as the last one.
    std::shared_ptr<Execution> begin_execution(PreparedPlan& plan, const RegisteredQuery& query);
    QueryResult<RecordBatches> run_untimed(PreparedPlan& plan, const RegisteredQuery& query, SqlLimits limits,
                                           std::optional<std::int64_t> point_key);
    // The plan a text of a shared plan's shape takes: the shape's direct
    // point read at the text's key where it has one, else the shared plan
    // prepared with the text's values; null when the shared plan went.
    QueryResult<std::shared_ptr<PlannedQuery>> plan_shared(const plan::LiteralPlans::Match& match);
    // Drops the shared plans and the direct point reads made of them.
    void clear_shared_plans();
    // The plan_type / plan rows of EXPLAIN; `analyzed` adds the run's line.
    QueryResult<RecordBatches> explain(PreparedPlan& plan, std::optional<std::string> analyzed);
    // Drops the vtabs of per-call relations no plan holds any more.
    QueryResult<void> drop_finished_per_call_tables();

    std::unique_ptr<SqliteConnection> connection_;
    std::unique_ptr<RzTableModule> module_;
    std::unique_ptr<FunctionHost> functions_host_;
    Parts parts_;
    std::optional<core::Principal> principal_;
    std::shared_ptr<ModuleRegistry> modules_;
    const ObserverSlot* observer_ = nullptr;
    binder::SessionCatalog catalog_;
    PlanCache plan_cache_;
    // Plans shared by texts that differ only in literals.
    plan::LiteralPlans literal_plans_;
    // A shared plan's direct point read, prepared once for every key of its
    // shape, by the shared plan's key and under its serial.
    struct SharedPoint {
        std::uint64_t serial = 0;
        std::shared_ptr<PreparedPlan> plan;
    };
    std::unordered_map<std::string, SharedPoint> shared_points_;
    // Hashes of texts lately planned from their shape, by the hash's low
    // bits: a text met there again is kept in the plan cache under its own
    // text. Texts seen once (another literal each time) are not, since a
    // kept plan holds its statement and the next text of the shape would
    // then prepare one of its own.
    std::array<std::size_t, 1024> shaped_texts_{};
    // Emptied after the plan cache, whose plans give their statements back.
    std::shared_ptr<StatementPool> statement_pool_ = std::make_shared<StatementPool>();
    std::shared_ptr<Execution> last_execution_;
    // The plan of the last text read as a shared point, kept for the next.
    std::shared_ptr<PlannedQuery> point_planned_;
    // The storage of the last text's shape and of its match, reused by the next.
    sql::LiteralShape shape_scratch_;
    plan::LiteralPlans::Match match_scratch_;
    Times times_;
    // The vtabs made for per-call relations (scored searches), each dropped
    // once its relation is gone with the last plan naming it.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<const binder::Relation>>> per_call_tables_;
};

// The result schema of a translation's output, every field nullable.
arrow::SchemaRef arrow_schema_of(const plan::Schema& schema);

// The production executor of a session over `database`: engine tables read
// through their providers under the session's principal, the function
// table, the binder and the translator.
std::shared_ptr<SqlExecutor> sqlite_session_executor(std::shared_ptr<core::Database> database);

// Whether a statement text may be kept in the plan cache: not PREPARE,
// EXECUTE or DEALLOCATE, and no AS OF or FOR UPDATE anywhere in it.
bool plan_cacheable(std::string_view text);

}  // namespace rerazuder::query
