#pragma once

// Doubles for the session's seams: an executor that records what it is
// asked, a pipeline whose behaviour the test sets, a foreign-key join
// aggregation that records its calls and answers as told, and a database
// source with fixed answers.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "query/src/session/sql_session.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query::test {

class RecordingExecutor final : public SqlExecutor {
public:
    QueryResult<void> register_session_functions() override { return note("functions"); }
    QueryResult<void> register_table(const std::string& name, const core::TableHandle&) override {
        return note("table " + name);
    }
    QueryResult<void> register_external_table(const std::string& name) override { return note("external " + name); }
    QueryResult<std::shared_ptr<PlannedQuery>> plan_statement(std::string_view text) override {
        (void)note("plan " + std::string(text));
        if (on_plan) on_plan();
        return std::shared_ptr<PlannedQuery>();
    }
    void invalidate_plan_cache() override { (void)note("invalidate"); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mu);
        return calls_;
    }
    std::function<void()> on_plan;

    QueryResult<void> note(std::string call) {
        std::lock_guard lock(mu);
        calls_.push_back(std::move(call));
        return {};
    }
private:
    std::mutex mu;
    std::vector<std::string> calls_;
};

class ModulesDouble final : public ModuleRegistry {
public:
    QueryResult<std::shared_ptr<const external::ExternalModule>> find_module(std::string_view) override {
        return std::shared_ptr<const external::ExternalModule>();
    }
};

class ScriptedFkJoin final : public FkJoinAggregation {
public:
    struct Call {
        std::vector<std::string> tables;
        SqlLimits limits;
        bool tables_locked = false;
    };
    std::optional<QueryResult<RecordBatches>> fk_join_aggregate(const std::map<std::string, core::TableHandle>& tables,
                                                                const std::shared_ptr<PlannedQuery>&,
                                                                const RegisteredQuery&, SqlLimits limits) override {
        Call call;
        for (const auto& entry : tables) call.tables.push_back(entry.first);
        call.limits = limits;
        if (tables_mu) {
            // Asked from another thread: the caller's own lock cannot be probed from here.
            std::thread probe([&] {
                call.tables_locked = !tables_mu->try_lock();
                if (!call.tables_locked) tables_mu->unlock();
            });
            probe.join();
        }
        calls.push_back(std::move(call));
        return answer;
    }

    std::mutex* tables_mu = nullptr;
    std::optional<QueryResult<RecordBatches>> answer;
    std::vector<Call> calls;
};

class ScriptedPipeline final : public StatementPipeline {
public:
    using Body = std::function<QueryResult<RecordBatches>(SqlSession&, std::string_view, const RegisteredQuery&)>;
    QueryResult<RecordBatches> run_sql_text(SqlSession& session, std::string_view text,
                                           const RegisteredQuery& query) override {
        return body ? body(session, text, query) : RecordBatches{};
    }
    Body body;
};

class FixedSource final : public SessionSource {
public:
    std::optional<core::Principal> current_principal() override { return principal; }
    bool require_auth() override { return requires_auth; }
    std::optional<core::Principal> resolve_principal(const core::Principal& p) override {
        ++resolutions;
        return user_exists ? std::optional<core::Principal>(p) : std::nullopt;
    }
    std::vector<std::string> live_table_names() override { return tables; }
    core::Result<core::TableHandle> table_handle(std::string_view) override { return core::TableHandle{}; }
    std::vector<std::string> external_table_names() override { return externals; }
    std::uint64_t data_version() override { return 3; }
    bool has_security_entries() override { return security_entries; }
    void release_transaction_locks(std::uint64_t owner) override { released.push_back(owner); }

    std::optional<core::Principal> principal;
    bool requires_auth = false;
    bool user_exists = true;
    bool security_entries = false;
    int resolutions = 0;
    std::vector<std::string> tables;
    std::vector<std::string> externals;
    std::vector<std::uint64_t> released;
};

struct SessionFixture {
    std::shared_ptr<FakeMonotonicClock> clock = std::make_shared<FakeMonotonicClock>();
    std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
    std::shared_ptr<ScriptedFkJoin> fk_join = std::make_shared<ScriptedFkJoin>();
    std::shared_ptr<SqlSession> session;

    SessionFixture() { session = build().value(); }
    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;

    // The modules are built into the executor's call log, so the build's
    // order shows in one list.
    QueryResult<std::shared_ptr<SqlSession>> build(std::optional<core::Principal> principal = std::nullopt) {
        SessionParts parts{source, executor, pipeline, clock};
        parts.modules = [this] {
            (void)executor->note("modules");
            return std::shared_ptr<ModuleRegistry>(std::make_shared<ModulesDouble>());
        };
        parts.fk_join_aggregation = fk_join;
        return build_sql_session(std::move(parts), std::move(principal));
    }
    RegisteredQuery add(QueryRegistration registration = {}) {
        return register_query(*session->registry, session->observer, std::move(registration)).value();
    }
};

}  // namespace rerazuder::query::test
