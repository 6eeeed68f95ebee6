#include "query/src/router/command_front.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/stored_procedure_json.h"
#include "core/include/security/password_hash.h"
#include "core/include/security/user_entry.h"
#include "query/src/commands/hooked_settle.h"
#include "query/src/commands/secret_texts.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/support/scratch_database.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

// The row a text reaches, or "declined".
std::string row_of(std::string_view text) {
    const std::string lowered = rewrite::ascii_lowercase(text);
    const auto match = recognise_command_form(lowered);
    if (!match) return "declined";
    return std::to_string(match->row);
}

TEST(CommandFrontForms, RecognitionByExactFormsAndPrefixes) {
    struct Case {
        std::string_view text;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"SHOW USERS", "1"},
        {"show user", "1"},
        {"show  users", "declined"},
        {"show users x", "declined"},
        {"showusers", "declined"},
        {"show roles", "2"},
        {"show tables", "3"},
        {"show procedure", "4"},
        {"create user x", "5"},
        {"create user", "declined"},
        {"CREATE  USER x", "declined"},
        {"alter user bob admin", "6"},
        {"drop user x", "7"},
        {"create role r", "8"},
        {"drop role r", "9"},
        {"grant nonsense", "10"},
        {"grant", "declined"},
        {"revoke x from y", "11"},
        {"create mask m", "12"},
        {"drop mask m", "13"},
        {"call p(json '{}')", "14"},
        {"create or replace procedure p as json '{}'", "15"},
        {"create procedure p as json '{}'", "16"},
        {"drop procedure p", "17"},
        {"describe procedure p", "18"},
        {"desc procedure p", "18"},
        {"describe procedure", "19"},
        {"desc t", "19"},
        {"check database", "20"},
        {"check", "20"},
        {"check database x", "declined"},
        {"doctor", "21"},
        {"doctor database", "21"},
        {"vacuum into '/x'", "22"},
        {"vacuum", "23"},
        {"compact", "23"},
        {"vacuum x", "declined"},
        {"analyze", "24"},
        {"analyze orders", "24"},
        {"analyzed", "declined"},
        {"reindex i", "25"},
        {"attach 'x' as y", "26"},
        {"detach y", "27"},
        {"notify orders", "28"},
        {"listen orders", "29"},
        {"unlisten *", "30"},
        {"pragma table_info(t)", "31"},
        {"create virtual table v using m", "32"},
        {"create trigger if not exists t", "33"},
        {"create trigger t", "declined"},
        {"select 1", "declined"},
    };
    for (const Case& c : cases) EXPECT_EQ(row_of(c.text), c.row) << c.text;
}

RegisteredQuery executing(test::SessionFixture& f) {
    auto query = f.add();
    EXPECT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    EXPECT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
    return query;
}

// What the front makes of a text: "declined", "batches N" or the error.
std::string front(SqlSession& session, const std::shared_ptr<const core::Database>& database, std::string_view text,
                  const RegisteredQuery& query) {
    const std::string_view trimmed = rewrite::trim(text);
    const std::string lowered = rewrite::ascii_lowercase(trimmed);
    auto result = execute_command_front(session, database, trimmed, lowered, query);
    if (!result) return "declined";
    if (!*result) return to_string(result->error());
    return "batches " + std::to_string((*result)->size());
}

TEST(CommandFrontForms, WithoutADatabaseAndTheSemicolonRetry) {
    test::SessionFixture f;
    auto query = executing(f);
    const std::shared_ptr<const core::Database> none;
    struct Case {
        std::string_view text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"show users", "batches 0"},
        {"show users ;", "batches 0"},
        {"show users;;", "batches 0"},
        {"show tables", "declined"},
        {"select 1;", "declined"},
        {"create user ann with password 'pw'", "batches 0"},
        {"create user  with password 'pw'", "schema error: CREATE USER requires a name"},
        {"alter user bob", "batches 0"},
        {"grant analysts", "schema error: GRANT requires ... TO <target>"},
        {"notify ,x", "schema error: NOTIFY requires a channel name"},
        {"notify ''", "schema error: NOTIFY requires a channel name"},
        {"notify orders", "batches 0"},
        {"listen orders", "batches 0"},
        {"call p(json '{}')", "declined"},
        {"check", "declined"},
        {"pragma x", "declined"},
    };
    for (const Case& c : cases) EXPECT_EQ(front(*f.session, none, c.text, query), c.outcome) << c.text;
}

TEST(CommandFrontText, PiecesAndRedaction) {
    EXPECT_EQ(commands::split_quoted_list(""), std::vector<std::string>{""});
    EXPECT_EQ(commands::split_quoted_list(" \"Name\" ,a,"), (std::vector<std::string>{"Name", "a", ""}));
    EXPECT_EQ(commands::clean("  x ;; "), "x");
    EXPECT_EQ(to_string(commands::parse_single_quoted_literal("'").error()), "schema error: expected single-quoted JSON");
    EXPECT_EQ(*commands::parse_single_quoted_literal(" 'a''b' ;"), "a''b");
    EXPECT_EQ(commands::redacted_account_text("CREATE  USER \"Ann\" WITH PASSWORD 'S3cret-pw';"),
              "CREATE  USER \"Ann\" WITH PASSWORD '***';");
    EXPECT_EQ(commands::redacted_account_text("alter user bob PASWORD 'S3cret-pw"), "alter user bob PASWORD '***'");
    EXPECT_FALSE(commands::redacted_account_text("SELECT 'S3cret-pw'"));
    EXPECT_FALSE(commands::redacted_account_text("create username"));
}

// A command that can change nothing answers epoch 0: without the fence that
// is "nothing written"; after the fence the engine and the fence disagree.
TEST(ControlledCatalogWrite, AnEpochOfZeroIsNoChangeOnlyWithoutTheFence) {
    test::SessionFixture f;
    auto query = executing(f);
    auto unchanged = run_controlled_durable_write(
        f.session->observer, query, [](const core::DurableWriteHook&) -> core::Result<std::uint64_t> { return 0; },
        EpochRule::ZeroIsNoChange);
    ASSERT_TRUE(unchanged.has_value()) << to_string(unchanged.error());
    EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 0u);
    auto fenced = run_controlled_durable_write(
        f.session->observer, query,
        [](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
            if (auto passed = fence(); !passed) return core::fail(std::move(passed.error()));
            return 0;
        },
        EpochRule::ZeroIsNoChange);
    ASSERT_FALSE(fenced.has_value());
    EXPECT_NE(to_string(fenced.error()).find("inconsistent fence/epoch state (fenced=true, epoch=None)"),
              std::string::npos)
        << to_string(fenced.error());
    EXPECT_EQ(query.control->state(), QueryState::Executing);
    EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 0u);
}

class RecordingObserver final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    // The events but statement entry (0) and the gate's.
    std::vector<std::uint8_t> commits() const {
        std::vector<std::uint8_t> out;
        for (std::uint8_t e : events) {
            if (e == 7 || e == 8 || e == 10) out.push_back(e);
        }
        return out;
    }
    std::vector<std::uint8_t> events;
};

// Statements through a session opened on a scratch database, as the kit
// opens one.
class AdministrationStatements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.db);
        auto opened = open_sql_session(scratch.db);
        ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
        session = *opened;
        session->observer.install(observer);
    }

    QueryResult<RecordBatches> run(std::string_view text) { return execute_nested_sql(session, text); }

    void ok(std::string_view text) {
        auto done = run(text);
        ASSERT_TRUE(done.has_value()) << text << ": " << to_string(done.error());
    }

    std::string error_of(std::string_view text) {
        auto done = run(text);
        return done ? "succeeded" : to_string(done.error());
    }

    // The first column of a one-batch answer.
    std::vector<std::string> texts(std::string_view text, std::size_t column = 0) {
        auto done = run(text);
        EXPECT_TRUE(done.has_value()) << text << ": " << (done ? "" : to_string(done.error()));
        if (!done || done->size() != 1) return {"<no batch>"};
        std::vector<std::string> out;
        const arrow::RecordBatch& batch = *done->front();
        for (std::size_t i = 0; i < batch.num_rows(); ++i) out.emplace_back(batch.column(column)->text(i));
        return out;
    }

    std::vector<std::string> user_names() const {
        std::vector<std::string> out;
        for (const core::UserEntry& user : core::users(*scratch.db)) out.push_back(user.username);
        return out;
    }

    test::ScratchDatabase scratch;
    std::shared_ptr<SqlSession> session;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(AdministrationStatements, UsersRolesAndGrants) {
    ok("CREATE TABLE t (a BIGINT PRIMARY KEY, b TEXT)");
    observer->events.clear();
    ok("CREATE USER \"Ann\" WITH PASSWORD 'Pw;' ;");
    EXPECT_EQ(observer->commits(), (std::vector<std::uint8_t>{7, 8, 10}));
    const auto users = core::users(*scratch.db);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].username, "Ann");
    EXPECT_TRUE(*core::verify_password("Pw;", users[0].password_hash));
    EXPECT_EQ(texts("show users;"), std::vector<std::string>{"Ann"});
    ok("CREATE ROLE Analysts");
    EXPECT_EQ(texts("SHOW ROLES"), std::vector<std::string>{"analysts"});
    ok("GRANT select(b, a, a) ON t TO analysts");
    const auto roles = core::roles(*scratch.db);
    ASSERT_EQ(roles.size(), 1u);
    ASSERT_EQ(roles[0].permissions.size(), 1u);
    EXPECT_EQ(roles[0].permissions[0], core::Permission::select_columns("t", {"a", "b"}));
    // Granting what is held changes nothing: no event, no commit.
    observer->events.clear();
    ok("GRANT select(a, b) ON t TO analysts");
    EXPECT_TRUE(observer->commits().empty());
    ok("GRANT analysts TO Ann");
    ok("ALTER USER Ann ADMIN");
    ok("ALTER USER Ann NOT ADMIN");
    ok("REVOKE analysts FROM Ann");
    ok("DROP ROLE Analysts");
    EXPECT_TRUE(core::roles(*scratch.db).empty());
    // The name as written when such a user exists, else its fold.
    ok("CREATE USER ann WITH PASSWORD 'x'");
    ok("DROP USER ann");
    EXPECT_EQ(user_names(), std::vector<std::string>{"Ann"});
    ok("DROP USER Ann");
    EXPECT_TRUE(user_names().empty());
}

TEST_F(AdministrationStatements, RefusalsWriteNothing) {
    ok("CREATE TABLE t (a BIGINT PRIMARY KEY, b TEXT)");
    ok("CREATE ROLE r");
    struct Case {
        std::string_view text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"CREATE USER  WITH PASSWORD 'pw'", "schema error: CREATE USER requires a name"},
        {"CREATE USER with password", "schema error: CREATE USER requires a name"},
        {"CREATE USER ann",
         "schema error: CREATE USER requires a non-empty password: CREATE USER <name> WITH PASSWORD '<password>'"},
        {"CREATE USER ann WITH PASSWORD ''",
         "schema error: CREATE USER requires a non-empty password: CREATE USER <name> WITH PASSWORD '<password>'"},
        {"ALTER USER bob", "schema error: ALTER USER requires: ALTER USER <name> PASSWORD '<new>' | ADMIN | NOT ADMIN"},
        {"ALTER USER bob PASSWORD ''", "schema error: ALTER USER requires a non-empty password"},
        {"GRANT analysts", "schema error: GRANT requires ... TO <target>"},
        {"REVOKE analysts TO x", "schema error: REVOKE requires ... FROM <target>"},
        {"GRANT select() ON t TO r", "schema error: column permission list cannot be empty"},
        {"GRANT select(a,) ON t TO r", "schema error: column permission list cannot be empty"},
        {"GRANT select(zz) ON t TO r", "schema error: unknown grant column zz on t"},
        {"GRANT select(a ON t TO r", "schema error: column permission requires closing ')'"},
        {"GRANT select(a) x ON t TO r", "schema error: invalid column permission list"},
        {"GRANT delete(a) ON t TO r", "schema error: column grants are unsupported for delete"},
        {"GRANT delete(zz) ON t TO r", "schema error: unknown grant column zz on t"},
        {"GRANT frob ON t TO r", "schema error: unknown permission frob"},
        {"GRANT select, insert ON t TO r", "schema error: unknown permission select, insert"},
    };
    const std::uint64_t version = scratch.db->core().data_version();
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    EXPECT_EQ(scratch.db->core().data_version(), version);
    EXPECT_TRUE(user_names().empty());
    EXPECT_EQ(texts("SHOW USERS"), std::vector<std::string>{});
    EXPECT_EQ(error_of("GRANT select(a) ON nope TO r"), "rerazuder error: not found: table nope not found");
}

TEST_F(AdministrationStatements, AFailingSecondStatementKeepsTheFirstsCommit) {
    observer->events.clear();
    EXPECT_EQ(error_of("CREATE ROLE a; CREATE ROLE a"), "rerazuder error: invalid argument: role a already exists");
    EXPECT_EQ(observer->commits(), (std::vector<std::uint8_t>{7, 8, 10}));
    EXPECT_EQ(texts("SHOW ROLES"), std::vector<std::string>{"a"});
}

TEST_F(AdministrationStatements, ShowTablesSortsByBytes) {
    for (std::string_view name : {"\"B\"", "a", "\"Z\""}) ok("CREATE TABLE " + std::string(name) + " (id BIGINT PRIMARY KEY)");
    EXPECT_EQ(texts("SHOW TABLES;"), (std::vector<std::string>{"B", "Z", "a"}));
}

TEST_F(AdministrationStatements, DescribeAndCheckDatabase) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, note TEXT)");
    auto described = run("DESC T");
    ASSERT_TRUE(described.has_value()) << to_string(described.error());
    ASSERT_EQ(described->size(), 1u);
    const arrow::RecordBatch& batch = *described->front();
    ASSERT_EQ(batch.num_rows(), 2u);
    EXPECT_EQ(batch.schema()->field(0).name, "column_name");
    EXPECT_EQ(batch.column(0)->text(0), "id");
    EXPECT_EQ(batch.column(1)->text(0), "Int64");
    EXPECT_FALSE(batch.column(2)->bool_value(0));
    EXPECT_TRUE(batch.column(3)->bool_value(0));
    EXPECT_TRUE(batch.column(2)->bool_value(1));
    EXPECT_FALSE(batch.column(3)->bool_value(1));
    EXPECT_EQ(error_of("DESCRIBE ;"), "schema error: missing identifier");
    EXPECT_EQ(error_of("DESCRIBE nope"), "rerazuder error: not found: table nope not found");
    auto checked = run("CHECK DATABASE");
    ASSERT_TRUE(checked.has_value()) << to_string(checked.error());
    ASSERT_EQ(checked->size(), 1u);
    EXPECT_EQ(checked->front()->num_rows(), 0u);
    EXPECT_EQ(checked->front()->schema()->field(2).name, "description");
}

TEST_F(AdministrationStatements, DoctorOnAHealthyDatabaseChangesNothing) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY)");
    observer->events.clear();
    const std::uint64_t version = scratch.db->core().data_version();
    EXPECT_EQ(texts("DOCTOR"), std::vector<std::string>{});
    EXPECT_TRUE(observer->commits().empty());
    EXPECT_EQ(scratch.db->core().data_version(), version);
}

// A damaged run: CHECK DATABASE names its table, DOCTOR quarantines it in
// one commit (events 7, 8, 10) and answers its id.
TEST_F(AdministrationStatements, ADamagedRunIsFoundAndQuarantined) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, v BIGINT)");
    scratch.db->set_spill_threshold(1);
    ok("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)");
    ASSERT_TRUE(core::flush_database(*scratch.db).has_value());
    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.dir.at("db"))) {
        if (entry.path().extension() == ".sr") runs.push_back(entry.path());
    }
    ASSERT_FALSE(runs.empty());
    {
        std::fstream run(runs.front(), std::ios::in | std::ios::out | std::ios::binary);
        std::string head(100, '\0');
        run.read(head.data(), 100);
        for (char& c : head) c = static_cast<char>(~c);
        run.seekp(0);
        run.write(head.data(), 100);
    }
    const auto findings = texts("CHECK DATABASE", 1);
    ASSERT_FALSE(findings.empty());
    for (const std::string& table : findings) EXPECT_EQ(table, "t");
    auto handle = core::table_handle(*scratch.db, "t");
    ASSERT_TRUE(handle.has_value());
    const std::string id = std::to_string(core::lock_table(*handle).table().table_id());
    observer->events.clear();
    EXPECT_EQ(texts("DOCTOR"), std::vector<std::string>{id});
    EXPECT_EQ(observer->commits(), (std::vector<std::uint8_t>{7, 8, 10}));
    EXPECT_TRUE(texts("CHECK DATABASE").empty());
}

TEST_F(AdministrationStatements, NotifyReachesASubscriber) {
    auto receiver = scratch.db->core().change_events().subscribe();
    ok("NOTIFY \"orders\", 'shipped'");
    ok("NOTIFY orders");
    ok("LISTEN orders");
    auto first = receiver.try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->op, "notify");
    EXPECT_EQ(first->name, "orders");
    EXPECT_EQ(first->payload, std::optional<std::string>("shipped"));
    EXPECT_EQ(first->epoch, scratch.db->core().data_version());
    auto second = receiver.try_receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, std::nullopt);
}

constexpr std::string_view kEcho =
    R"({"name":"other","version":9,"mode":"read_only","params":[{"name":"n","ty":{"kind":"int64"},"nullable":true}],)"
    R"("body":{"steps":[],"return_value":{"kind":"param","value":"n"}},"checksum":"x","created_epoch":0,"updated_epoch":0})";

TEST_F(AdministrationStatements, ProceduresFromSql) {
    ok("CREATE PROCEDURE  MyProc AS JSON '" + std::string(kEcho) + "';;");
    EXPECT_EQ(texts("SHOW PROCEDURES"), std::vector<std::string>{"MyProc"});
    const auto described = texts("DESCRIBE PROCEDURE MyProc");
    ASSERT_EQ(described.size(), 1u);
    const auto stored = core::find_procedure(*scratch.db, "MyProc");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, 1u);
    EXPECT_EQ(described[0], platform::json::to_json_string(*core::stored_procedure_to_json_value(*stored)));
    EXPECT_EQ(texts("CALL MyProc(JSON '{\"n\": 3}')"), std::vector<std::string>{"3"});
    EXPECT_EQ(texts("call MyProc (json '{\"n\": null}');"), std::vector<std::string>{"null"});
    struct Case {
        std::string_view text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"CALL MyProc(JSON '[1]')", "schema error: CALL args JSON must be an object"},
        {"CALL MyProc(JSON '{\"a\":[1]}')", "schema error: procedure args only support scalar JSON values"},
        {"CALL MyProc(JSON '{}'", "schema error: expected closing ')' for CALL"},
        {"CREATE PROCEDURE p AS JSON '", "schema error: expected single-quoted JSON"},
        {"CREATE PROCEDURE p AS '{}'", "schema error: expected AS JSON '<procedure>'"},
        {"DESCRIBE PROCEDURE nope", "schema error: procedure nope not found"},
        {"CALL nope(JSON '{}')", "rerazuder error: not found: procedure nope not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    ok("DROP PROCEDURE MyProc");
    EXPECT_FALSE(core::find_procedure(*scratch.db, "MyProc"));
}

// A refusing publication callback decides the statement's outcome, whatever
// the engine returned: its error, and no commit recorded.
TEST(HookedSettle, ARefusingCallbackWinsOverTheEnginesAnswer) {
    test::SessionFixture f;
    auto query = f.add();
    ASSERT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    for (const commands::HookedOutcome& engine :
         {commands::HookedOutcome(std::optional<std::uint64_t>(5)), commands::HookedOutcome(std::nullopt),
          commands::HookedOutcome(core::fail(core::Error::other("engine failed")))}) {
        commands::PublicationHookContext context(*f.session, query);
        EXPECT_FALSE(context.callback()());
        auto settled = commands::settle_hooked_operation(context, engine);
        ASSERT_FALSE(settled.has_value());
        EXPECT_TRUE(settled.error().is(QueryError::Kind::InvalidQueryState)) << to_string(settled.error());
        EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 0u);
    }
}

TEST(HookedSettle, ACommitIsRecordedAndAPublicationWithoutEpochIsUnknown) {
    test::SessionFixture f;
    auto query = executing(f);
    {
        commands::PublicationHookContext context(*f.session, query);
        EXPECT_TRUE(context.callback()());
        auto settled = commands::settle_hooked_operation(context, std::optional<std::uint64_t>(9));
        ASSERT_TRUE(settled.has_value()) << to_string(settled.error());
        EXPECT_TRUE(*settled);
        EXPECT_EQ(query.control->commit_progress().fields.last_commit_epoch, std::optional<std::uint64_t>(9));
        EXPECT_EQ(query.control->state(), QueryState::Executing);
    }
    commands::PublicationHookContext context(*f.session, query);
    EXPECT_TRUE(context.callback()());
    auto settled = commands::settle_hooked_operation(context, std::optional<std::uint64_t>(),
                                                  "DOCTOR published without a maintenance receipt");
    ASSERT_FALSE(settled.has_value());
    EXPECT_NE(to_string(settled.error()).find("durable outcome is unknown: DOCTOR published without a maintenance receipt"),
              std::string::npos)
        << to_string(settled.error());
    EXPECT_EQ(query.control->state(), QueryState::Executing);
}

// Two statements of one query, each committing: the progress counts both,
// the call's epoch last.
TEST_F(AdministrationStatements, AWritingCallAfterACommittedStatementCountsTwo) {
    ok("CREATE TABLE t (k BIGINT PRIMARY KEY, v BIGINT)");
    constexpr std::string_view kPut =
        R"({"name":"x","version":1,"mode":"read_write","params":[{"name":"k","ty":{"kind":"int64"},"nullable":false}],)"
        R"("body":{"steps":[{"kind":"put","id":"p","table":"t","cells":[{"column_id":1,"value":{"kind":"param","value":"k"}}]}],)"
        R"("return_value":{"kind":"literal","value":{"Int64":1}}},"checksum":"","created_epoch":0,"updated_epoch":0})";
    ok("CREATE PROCEDURE put AS JSON '" + std::string(kPut) + "'");
    test::SessionFixture f;
    f.session->observer.install(observer);
    auto query = executing(f);
    const std::shared_ptr<const core::Database> database = scratch.db;
    EXPECT_EQ(front(*f.session, database, "CREATE ROLE r", query), "batches 0");
    query.control->set_statement_index(1);
    observer->events.clear();
    EXPECT_EQ(front(*f.session, database, "CALL put(JSON '{\"k\": 1}')", query), "batches 1");
    EXPECT_EQ(observer->commits(), (std::vector<std::uint8_t>{7, 8, 10}));
    const auto progress = query.control->commit_progress().fields;
    EXPECT_EQ(progress.committed_statements, 2u);
    EXPECT_EQ(progress.first_commit_statement_index, std::optional<std::uint64_t>(0));
    EXPECT_EQ(progress.last_commit_statement_index, std::optional<std::uint64_t>(1));
    EXPECT_EQ(progress.last_commit_epoch, std::optional<std::uint64_t>(scratch.db->core().data_version()));
}

TEST_F(AdministrationStatements, PasswordsAppearInNoTextAndEmptyOnesNeverLogIn) {
    const std::string secret = "S3cret-pw";
    for (std::string_view text : {"CREATE USER bob WITH PASSWORD 'S3cret-pw'", "CREATE USER bob WITH PASSWORD 'S3cret-pw'",
                                  "CREATE USER  WITH PASSWORD 'S3cret-pw'", "ALTER USER bob PASWORD 'S3cret-pw'",
                                  "ALTER USER nobody PASSWORD 'S3cret-pw'", "CREATE  USER x WITH PASSWORD 'S3cret-pw'",
                                  "CREATE  USER x WITH PASSWORD 'S3cret-pw' junk", "CREATE  USER 'S3cret-pw'"}) {
        const std::string error = error_of(text);
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
    EXPECT_EQ(error_of("CREATE  USER x WITH PASSWORD 'S3cret-pw'"), "rerazuder error: statement not supported: CREATE USER");
    EXPECT_EQ(error_of("CREATE  USER 'S3cret-pw'"), "schema error: SQL parse error: expected an identifier at line 1, column 14");
    // The fingerprint is the same whatever the password.
    const auto clock = core::steady_monotonic_clock();
    QueryControl one(QueryIdentity{}, core::new_cancellation_scope(std::nullopt, clock), clock);
    QueryControl two(QueryIdentity{}, core::new_cancellation_scope(std::nullopt, clock), clock);
    one.record_statement_text("CREATE USER bob WITH PASSWORD 'S3cret-pw'");
    two.record_statement_text("CREATE USER bob WITH PASSWORD 'other'");
    EXPECT_EQ(one.status().statement_fingerprint, two.status().statement_fingerprint);
}

}  // namespace
}  // namespace rerazuder::query
