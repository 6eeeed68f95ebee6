// External tables end to end over a real database and the SQLite executor,
// with the test module standing in for the built-in ones: CREATE VIRTUAL
// TABLE, reads with pushed filters, writes in and out of SQL transactions,
// trigger steps at COMMIT, the connector state file's budgets and faults,
// cancellation, and DROP.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/include/database.h"
#include "core/include/routines.h"
#include "fault/include/testing.h"
#include "platform/include/json.h"
#include "query/src/modules/connector_state.h"
#include "query/src/modules/entry_points.h"
#include "query/src/modules/external_provider.h"
#include "query/src/modules/module_registry.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/tests/modules/test_module.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::external {
namespace {

using providers::test::column;
using providers::test::type;

class ExternalTables : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        create("items", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "n", type(core::TypeKind::Int64))});
        session_ = open_session();
    }

    std::shared_ptr<SqlSession> open_session() {
        auto session = open_sql_session(db(), [this]() -> std::shared_ptr<ModuleRegistry> {
            auto registry = build_module_registry();
            for (const auto& module : modules_) EXPECT_TRUE(registry->register_module(module));
            return registry;
        });
        EXPECT_TRUE(session) << to_string(session.error());
        return *session;
    }

    QueryResult<RecordBatches> run_in(const std::shared_ptr<SqlSession>& session, const std::string& text,
                                      QueryRegistration registration = {}) {
        auto registered = register_query(*session->registry, session->observer, std::move(registration));
        EXPECT_TRUE(registered);
        if (before_run) before_run(*registered);
        auto finished = execute_registered_statement(session, text, *registered);
        if (!finished) return fail(std::move(finished.error()));
        RecordBatches batches = finished->batches();
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
        return batches;
    }
    std::string shown(const std::string& text, QueryRegistration registration = {}) {
        auto result = run_in(session_, text, std::move(registration));
        if (!result) return "error: " + to_string(result.error());
        std::string out;
        for (const auto& batch : *result) {
            if (batch->num_rows() == 0) continue;
            out += (out.empty() ? "" : " | ") + providers::test::shown(*batch);
        }
        return out;
    }
    std::int64_t changes() const { return session_->extended_state->last_changes.load(); }

    std::filesystem::path root() const { return db()->core().root().path; }
    std::filesystem::path state_file(const std::string& table) const {
        return root() / "_vtab" / table / "state.json";
    }
    std::string state_bytes(const std::string& table) const {
        std::ifstream in(state_file(table), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The text SQLite runs for `text` and how many literals it binds.
    std::size_t bound_values(const std::string& text) {
        auto* executor = dynamic_cast<SqliteExecutor*>(session_->executor.get());
        EXPECT_NE(executor, nullptr);
        auto planned = executor->plan_statement(text);
        EXPECT_TRUE(planned) << to_string(planned.error());
        std::size_t values = 0;
        for (const auto& binding : (*planned)->plan()->translation().bindings) {
            if (binding.kind == translate::Binding::Kind::Value) ++values;
        }
        return values;
    }

    std::shared_ptr<test::TestModuleKnobs> knobs_ = std::make_shared<test::TestModuleKnobs>();
    std::vector<std::shared_ptr<const ExternalModule>> modules_ = {
        std::make_shared<test::TestModule>("test_rows", test::TestModule::writable(), knobs_)};
    std::function<void(const RegisteredQuery&)> before_run;
    std::shared_ptr<SqlSession> session_;
};

TEST_F(ExternalTables, CreateRefusesTakenNamesAndUnknownModules) {
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE t USING Foo"),
              "error: schema error: external table module foo is not registered");
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE items USING test_rows"), "error: schema error: table \"items\" already exists");
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE IF NOT EXISTS items USING test_rows"), "");
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE bad.name USING test_rows"),
              "error: rerazuder error: invalid argument: external table name \"bad.name\" must be non-empty ASCII "
              "alphanumeric, '_' or '-'");
    EXPECT_FALSE(std::filesystem::exists(root() / "_vtab" / "t"));
    EXPECT_FALSE(std::filesystem::exists(root() / "_vtab" / "items"));
    EXPECT_EQ(shown("SELECT count(*) FROM items"), "0");
    // The text form's own messages, never the parser's.
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE t USING m(a"), "error: schema error: CREATE VIRTUAL TABLE missing ')'");
}

TEST_F(ExternalTables, RowsAreWrittenReadAndDroppedThroughTheModule) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING Test_Rows(a, 'b c')"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.5, 'a'), (2, 2.5, 'b'), (3, 3.5, 'c')"), "");
    EXPECT_EQ(changes(), 3);
    EXPECT_EQ(shown("SELECT id, score, label FROM ext ORDER BY id"), "1,1.500000,a | 2,2.500000,b | 3,3.500000,c");
    // The Exact equality leaves the text; the Inexact comparison stays.
    EXPECT_EQ(shown("SELECT label FROM ext WHERE id = 2"), "b");
    EXPECT_EQ(bound_values("SELECT label FROM ext WHERE id = 2"), 0u);
    EXPECT_EQ(shown("SELECT id FROM ext WHERE score > 2 ORDER BY id"), "2 | 3");
    EXPECT_EQ(bound_values("SELECT id FROM ext WHERE score > 2"), 1u);

    ASSERT_EQ(shown("UPDATE ext SET score = 9.5, label = 'z' WHERE id = 1"), "");
    EXPECT_EQ(changes(), 1);
    ASSERT_EQ(shown("DELETE FROM ext WHERE id = 3"), "");
    EXPECT_EQ(shown("SELECT id, score, label FROM ext ORDER BY id"), "1,9.500000,z | 2,2.500000,b");
    EXPECT_EQ(shown("INSERT INTO ext VALUES (2, 0.0, 'dup')"), "error: schema error: external table primary key conflict");
    EXPECT_EQ(shown("INSERT INTO ext (id, score) VALUES (7)"), "error: schema error: INSERT has 1 values for 2 columns");
    EXPECT_EQ(shown("INSERT INTO ext VALUES (8, 1.0, 'x') ON CONFLICT DO NOTHING"),
              "error: schema error: INSERT conflict actions are not supported for external tables");
    EXPECT_EQ(shown("TRUNCATE ext"),
              "error: schema error: TRUNCATE is not supported for external table ext using module test_rows (not wired "
              "to the SQL DML path yet)");

    // A later session builds the table's provider from the catalog.
    auto other = open_session();
    auto seen = run_in(other, "SELECT count(*) FROM ext");
    ASSERT_TRUE(seen) << to_string(seen.error());
    EXPECT_EQ(providers::test::shown(*seen->front()), "2");

    ASSERT_EQ(shown("DROP TABLE ext"), "");
    EXPECT_FALSE(std::filesystem::exists(root() / "_vtab" / "ext"));
    EXPECT_EQ(shown("SELECT count(*) FROM ext"), "error: sqlite error: table ext not found");
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    EXPECT_EQ(shown("SELECT count(*) FROM ext"), "0");
    EXPECT_EQ(shown("DROP TABLE nosuch"), "error: schema error: table nosuch not found");
}

TEST_F(ExternalTables, DescribeShowsTheDeclaredColumns) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE Ext USING test_rows"), "");
    // Column name, type, nullable, primary key (the flags print as '?').
    EXPECT_EQ(shown("DESCRIBE Ext"), "id,Int64,?,? | score,Float64,?,? | label,Bytes,?,?");
    auto described = run_in(session_, "DESCRIBE Ext");
    ASSERT_TRUE(described && described->size() == 1);
    const arrow::RecordBatch& batch = *described->front();
    EXPECT_TRUE(batch.column(3)->bool_value(0));
    EXPECT_FALSE(batch.column(3)->bool_value(1));
    EXPECT_FALSE(batch.column(2)->bool_value(0));
    EXPECT_EQ(shown("DESCRIBE nosuch"), "error: rerazuder error: not found: table nosuch not found");
}

TEST_F(ExternalTables, ATransactionStagesItsStatesAndRollbackLeavesTheFileAlone) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.0, 'a')"), "");
    const std::string committed = state_bytes("ext");
    ASSERT_FALSE(committed.empty());
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (2, 2.0, 'b')"), "");
    // The DELETE reads the staged state: both rows, one left.
    ASSERT_EQ(shown("DELETE FROM ext WHERE id = 1"), "");
    EXPECT_EQ(changes(), 1);
    ASSERT_EQ(shown("UPDATE ext SET label = 'q'"), "");
    EXPECT_EQ(changes(), 1);
    ASSERT_EQ(shown("ROLLBACK"), "");
    EXPECT_EQ(state_bytes("ext"), committed);
    EXPECT_EQ(shown("SELECT id FROM ext"), "1");

    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (2, 2.0, 'b')"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (3, 3.0, 'c')"), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(shown("SELECT id FROM ext ORDER BY id"), "1 | 2 | 3");
}

TEST_F(ExternalTables, WritesRespectTheModulesCapabilities) {
    core::ModuleCapabilities read_only;
    read_only.read_only = true;
    read_only.deterministic = true;
    core::ModuleCapabilities insert_only;
    insert_only.insert_only = true;
    modules_ = {std::make_shared<test::TestModule>("ro", read_only), std::make_shared<test::TestModule>("io", insert_only),
                std::make_shared<test::TestModule>("none", core::ModuleCapabilities{})};
    session_ = open_session();
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE r USING ro"), "");
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE i USING io"), "");
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE n USING none"), "");
    EXPECT_EQ(shown("INSERT INTO r VALUES (1, 1.0, 'a')"),
              "error: schema error: INSERT is not supported for external table r using module ro (read-only)");
    EXPECT_EQ(shown("INSERT INTO i VALUES (1, 1.0, 'a')"), "");
    EXPECT_EQ(shown("UPDATE i SET score = 2.0"),
              "error: schema error: UPDATE is not supported for external table i using module io (insert-only)");
    EXPECT_EQ(shown("DELETE FROM n"),
              "error: schema error: DELETE is not supported for external table n using module none (not writable)");
    EXPECT_EQ(shown("TRUNCATE r"),
              "error: schema error: TRUNCATE is not supported for external table r using module ro (read-only)");
}

TEST_F(ExternalTables, ANonFiniteFloatIsRefusedAndTheTableStillReads) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.0, 'a')"), "");
    const std::string before = state_bytes("ext");
    const std::string refused = shown("INSERT INTO ext VALUES (2, 1e999, 'b')");
    EXPECT_NE(refused.find("value cannot be stored in JSON: Float64"), std::string::npos) << refused;
    EXPECT_EQ(state_bytes("ext"), before);
    EXPECT_EQ(shown("SELECT id FROM ext"), "1");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (2, 2.0, 'b')"), "");
}

TEST_F(ExternalTables, AStateThatCannotBeToldIsNeverTakenAsEmpty) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.0, 'a')"), "");
    const std::string before = state_bytes("ext");
    {
        fault::testing::InjectionScope faults;
        fault::testing::arm(std::string(kStateStatFaultPoint), fault::FailAction{});
        const std::string refused = shown("INSERT INTO ext VALUES (2, 2.0, 'b')");
        EXPECT_EQ(refused.rfind("error: schema error: stat external state ", 0), 0u) << refused;
    }
    EXPECT_EQ(state_bytes("ext"), before);
    if (geteuid() != 0) {
        const std::filesystem::path dir = root() / "_vtab" / "ext";
        ASSERT_EQ(::chmod(dir.c_str(), 0), 0);
        const std::string refused = shown("INSERT INTO ext VALUES (2, 2.0, 'b')");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        EXPECT_EQ(refused.rfind("error: schema error: stat external state ", 0), 0u) << refused;
        EXPECT_NE(refused.find("ermission denied"), std::string::npos) << refused;
        EXPECT_EQ(state_bytes("ext"), before);
    }
    EXPECT_EQ(shown("SELECT count(*) FROM ext"), "1");
}

TEST_F(ExternalTables, TheStateFileIsReadUpToItsBudget) {
    ExternalTableEntry entry;
    entry.name = "big";
    EXPECT_EQ(read_connector_state(*db(), entry).value(), "");
    std::filesystem::create_directories(root() / "_vtab" / "big");
    { std::ofstream(state_file("big"), std::ios::binary); }
    EXPECT_EQ(read_connector_state(*db(), entry).value(), "");
    std::filesystem::resize_file(state_file("big"), 67'108'864);
    EXPECT_EQ(read_connector_state(*db(), entry).value().size(), 67'108'864u);
    std::filesystem::resize_file(state_file("big"), 67'108'865);
    auto over = read_connector_state(*db(), entry);
    ASSERT_FALSE(over);
    EXPECT_EQ(to_string(over.error()),
              "rerazuder error: execution resource limit exceeded for external table state file bytes: requested "
              "67108865, limit 67108864");
}

TEST_F(ExternalTables, ATriggerOnAnEngineTableWritesTheExternalTableAtCommit) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    core::StoredTrigger trigger;
    trigger.name = "mirror";
    trigger.version = 1;
    trigger.target = {core::TriggerTargetKind::Table, "items"};
    trigger.timing = core::TriggerTiming::After;
    trigger.event = core::TriggerEvent::Insert;
    trigger.program.steps = {core::TriggerStep::insert(
        "ext", {{1, core::TriggerValue::new_column(1)}, {2, core::TriggerValue::literal_of(core::Value::float64(0.5))}})};
    trigger.enabled = true;
    auto created = core::create_trigger(*db(), trigger);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (5, 50), (6, 60)"), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(shown("SELECT id, score FROM ext ORDER BY id"), "5,0.500000 | 6,0.500000");
    // The same write under SERIALIZABLE keeps the engine's refusal.
    ASSERT_EQ(shown("BEGIN ISOLATION LEVEL SERIALIZABLE"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (7, 70)"), "");
    const std::string refused = shown("COMMIT");
    EXPECT_NE(refused.find("has no external trigger bridge"), std::string::npos) << refused;
}

TEST_F(ExternalTables, CancellationBeforeTheWriteLeavesNoTableAndWinsOverTheModule) {
    const RegisteredQuery* running = nullptr;
    before_run = [&](const RegisteredQuery& query) { running = &query; };
    knobs_->on_connect = [&] { running->control->request_cancel(core::CancellationReason::ClientRequest); };
    knobs_->refuse_connect = true;
    const std::string cancelled = shown("CREATE VIRTUAL TABLE ext USING test_rows");
    EXPECT_NE(cancelled.find("cancelled: ClientRequest"), std::string::npos) << cancelled;
    knobs_->refuse_connect = false;
    EXPECT_NE(shown("CREATE VIRTUAL TABLE ext2 USING test_rows").find("cancelled: ClientRequest"), std::string::npos);
    knobs_->on_connect = nullptr;
    EXPECT_TRUE(core::external_tables(*db()).empty());
    EXPECT_FALSE(std::filesystem::exists(root() / "_vtab" / "ext"));
    EXPECT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
}

TEST_F(ExternalTables, AStatementScansTheModuleOncePerSpec) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.0, 'a'), (2, 2.0, 'b'), (3, 3.0, 'c')"), "");
    const int before = knobs_->scans.load();
    EXPECT_EQ(shown("SELECT a.id, b.id FROM ext a JOIN ext b ON a.id < b.id ORDER BY a.id, b.id"),
              "1,2 | 1,3 | 2,3");
    EXPECT_EQ(knobs_->scans.load() - before, 1);
    EXPECT_EQ(shown("SELECT id FROM ext WHERE id IN (SELECT id FROM ext WHERE score > 1.5) ORDER BY id"), "2 | 3");
    EXPECT_EQ(knobs_->scans.load() - before, 3);
}

TEST_F(ExternalTables, EntryPointsCheckBudgetsBeforeTheModuleAndCancellationAfterIt) {
    auto registered = register_query(*session_->registry, session_->observer, {});
    ASSERT_TRUE(registered);
    std::shared_ptr<ExternalModuleRegistry> registry = build_module_registry();
    ASSERT_TRUE(registry->register_module(modules_.front()));
    const ModuleCall call{registry, db(), *registered->control};
    ExternalTableEntry unknown;
    unknown.name = "x";
    unknown.module = "nosuch";
    auto many = insert_into_external_table(call, unknown, "",
                                           ExternalTableChange::append(std::vector<ExternalRow>(1'000'001)));
    ASSERT_FALSE(many);
    EXPECT_NE(to_string(many.error()).find("external table rows: requested 1000001, limit 1000000"), std::string::npos);
    auto large = apply_external_table_state(call, unknown, std::string(67'108'865, ' '));
    ASSERT_FALSE(large);
    EXPECT_NE(to_string(large.error()).find("external table state bytes: requested 67108865"), std::string::npos);
    auto missing = insert_into_external_table(call, unknown, "", ExternalTableChange::append({}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "schema error: external table module nosuch is not registered");

    ExternalTableEntry entry;
    entry.name = "ext";
    entry.module = "test_rows";
    entry.declared_schema = *modules_.front()->declare().map([](ModuleDeclaration d) { return d.schema; });
    auto inserted = insert_into_external_table(call, entry, "",
                                               ExternalTableChange::append({ExternalRow{{1, core::Value::int64(1)}}}));
    ASSERT_TRUE(inserted) << to_string(inserted.error());
    EXPECT_EQ(inserted->count, 1u);
    EXPECT_EQ(apply_external_table_state(call, entry, inserted->state)->size(), 1u);
    registered->control->request_cancel(core::CancellationReason::ClientRequest);
    auto cancelled = insert_into_external_table(call, entry, inserted->state, ExternalTableChange::append({}));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled)) << to_string(cancelled.error());
}

TEST_F(ExternalTables, OnlyReadOnlyDeterministicTablesCacheTheirPlans) {
    core::ModuleCapabilities fixed;
    fixed.read_only = true;
    fixed.deterministic = true;
    modules_.push_back(std::make_shared<test::TestModule>("fixed", fixed));
    session_ = open_session();
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE r USING fixed"), "");
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE w USING test_rows"), "");
    auto registry = session_module_registry(*session_);
    ASSERT_TRUE(registry);
    const auto plans = [&](const std::string& table, std::vector<std::int64_t> literals) {
        auto entry = find_external_table(*db(), table);
        EXPECT_TRUE(entry && *entry);
        auto provider = build_external_table_provider(**registry, db(), **entry, nullptr);
        EXPECT_TRUE(provider) << to_string(provider.error());
        const core::CancellationScope scope = core::new_cancellation_scope(std::nullopt);
        for (const std::int64_t literal : literals) {
            const plan::Expr filter{
                plan::Binary{plan::BinaryOp::Gt, sql::Box<plan::Expr>(plan::Expr{plan::ColumnRef{0, 0}, plan::int64_type()}),
                             sql::Box<plan::Expr>(plan::Expr{plan::Literal{plan::Value{literal}, std::nullopt},
                                                             plan::int64_type()})},
                plan::boolean_type()};
            ModuleScanRequest request;
            request.filters.push_back(classify_filter(filter, *(*provider)->table()->schema()));
            request.filter_exprs.push_back(&filter);
            EXPECT_TRUE((*provider)->plan_with_cache(request, scope));
        }
        return (*provider)->module_plans();
    };
    EXPECT_EQ(plans("r", {5, 5}), 1u);
    EXPECT_EQ(plans("r", {5, 6, 5}), 2u);
    EXPECT_EQ(plans("w", {5, 5}), 2u);
}

std::size_t process_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(ExternalTables, CancelledScansStayOnThePoolAndEachWritesTheGraceLineOnce) {
    ASSERT_EQ(shown("CREATE VIRTUAL TABLE ext USING test_rows"), "");
    ASSERT_EQ(shown("INSERT INTO ext VALUES (1, 1.0, 'a')"), "");
    ASSERT_EQ(shown("SELECT count(*) FROM ext"), "1");  // the pool is up
    std::atomic<int> lines{0};
    LineSink previous = set_worker_grace_sink([&](std::string_view line) {
        if (line == kWorkerGraceLine) lines.fetch_add(1);
    });
    // The deadline leaves the statement time to reach its scan on a loaded
    // machine (one that passed before the scan began would write no line);
    // the scan sleeps past the deadline and the grace after it.
    knobs_->scan_sleep_ms = 250;
    const std::size_t threads = process_threads();
    for (int i = 0; i < 50; ++i) {
        QueryRegistration registration;
        registration.timeout = std::chrono::milliseconds(30);
        const std::string expired = shown("SELECT id FROM ext", std::move(registration));
        EXPECT_NE(expired.find("deadline"), std::string::npos) << expired;
        EXPECT_LE(process_threads(), threads);
    }
    knobs_->scan_sleep_ms = 0;
    EXPECT_EQ(lines.load(), 50);
    set_worker_grace_sink(std::move(previous));
}

// A stored record's module arguments read back in order, none when absent or
// null; a record whose arguments do not read back is refused by that field.
TEST(ExternalEntryRecord, ArgumentsReadBackOrRefuseTheRecord) {
    using core::ModuleArg;
    using core::ModuleArgKind;
    struct Case {
        const char* what;
        const char* args;
        std::optional<std::vector<ModuleArg>> read;
    };
    const std::vector<ModuleArg> two = {{ModuleArgKind::Ident, "a"}, {ModuleArgKind::Number, "1"}};
    const Case cases[] = {
        {"absent", nullptr, std::vector<ModuleArg>{}},
        {"null", "null", std::vector<ModuleArg>{}},
        {"a list", R"([{"kind":"ident","value":"a"},["number","1"]])", two},
        {"not a list", "{}", std::nullopt},
        {"an element that does not read", R"([["number","1"],"a"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = R"({"name":"e","module":"csv")";
        if (c.args != nullptr) text += std::string(R"(,"args":)") + c.args;
        text += "}";
        auto parsed = platform::json::parse_json(text);
        ASSERT_TRUE(parsed) << text;
        core::ExternalTableEntry record;
        record.value = std::move(*parsed);
        auto entry = read_entry_record(record);
        if (c.read) {
            ASSERT_TRUE(entry) << to_string(entry.error());
            EXPECT_EQ(entry->args, *c.read);
        } else {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error().core_error().text(), "invalid external table record: args");
        }
    }
}

}  // namespace
}  // namespace rerazuder::query::external
