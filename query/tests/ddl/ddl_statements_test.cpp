// CREATE TABLE, CREATE INDEX, DROP INDEX and DROP TABLE through a session
// over a real database, the production router and the SQLite executor; and
// the same changes made on the engine beside the session.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/table_column_addition.h"
#include "core/include/ddl/table_drop.h"
#include "core/include/ddl/table_creation.h"
#include "fault/include/testing.h"
#include "core/include/database/catalog_access.h"
#include "query/src/ddl/create_table.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/ddl/ddl_session_fixture.h"
#include "query/tests/ddl/ddl_test_support.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

using ddl::test::DdlStatements;
using ddl::test::rows_of;

using Names = std::vector<std::string>;

// Runs in three stages: rows and a check on the new table, refusals and flags read from the
// catalog, then a stored row read again through a newly opened database and session.
TEST_F(DdlStatements, ACreatedTableTakesRowsAndSurvivesAReopen) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a INT NOT NULL, s TEXT, CHECK (a > 0))");
    ok("INSERT INTO t VALUES (1, 5, 'x'), (2, 7, NULL)");
    EXPECT_EQ(shown("SELECT id, a FROM t ORDER BY id"), "1,5 | 2,7");
    // The 0 breaks a > 0. The clause was given no name, so it is reported under the generated
    // check_1.
    EXPECT_EQ(shown("INSERT INTO t VALUES (3, 0, 'y')"),
              "error: rerazuder error: invalid argument: CHECK constraint 'check_1' failed");
    EXPECT_EQ(shown("CREATE TABLE t (id INT)"),
              "error: rerazuder error: invalid argument: table t already exists or is being built");
    // IF NOT EXISTS does not read the definition.
    ok("CREATE TABLE IF NOT EXISTS t (x FLOAT4)");
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    ASSERT_EQ(schema->columns.size(), 3u);
    // The key has 0x02 without the nullable bit, the NOT NULL column has no bits, and the plain
    // TEXT column has 0x01.
    EXPECT_EQ(schema->columns[0].flags.bits, 0x02u);
    EXPECT_EQ(schema->columns[1].flags.bits, 0x00u);
    EXPECT_EQ(schema->columns[2].flags.bits, 0x01u);
    // Published whole: no building table is left behind.
    for (const std::string& name : core::catalog_entry_names(*db())) EXPECT_EQ(name.find("__rerazuder"), std::string::npos);

    const std::string root = scratch_.dir.at("db");
    // The session and the fixture's own pointer are let go before the same directory is opened
    // again, so the row read at the end comes from storage and not from these earlier objects.
    session_.reset();
    scratch_.db.reset();
    auto reopened = core::open_database_at(root, {});
    ASSERT_TRUE(reopened) << reopened.error().message();
    scratch_.db = *reopened;
    // Called by hand to replace session_ with one over the reopened database.
    SetUp();
    EXPECT_EQ(shown("SELECT s FROM t WHERE id = 1"), "x");
}

// Tables made, changed and dropped on the engine, not by the session's
// SQL, after the session ran a statement: the next statement sees them as
// the catalog holds them, and no cached plan or result of before answers.
TEST_F(DdlStatements, TheNextStatementSeesTablesChangedBesideTheSession) {
    using providers::test::column;
    using providers::test::type;
    create("a", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "v", type(core::TypeKind::Int64))});
    ok("INSERT INTO a VALUES (1, 10)");
    EXPECT_EQ(shown("SELECT * FROM a"), "1,10");
    // Asked before b exists, so that the session has a chance to remember the failure; the same
    // text must answer 0 once the engine has made b.
    EXPECT_EQ(shown("SELECT count(*) FROM b"), "error: sqlite error: table b not found");

    create("b", {column(1, "id", type(core::TypeKind::Int64), true)});
    EXPECT_EQ(shown("SELECT count(*) FROM b"), "0");

    // No default is given, so the row inserted earlier reads null in c. A plan kept from the first
    // SELECT * would still return two columns.
    auto added = core::add_table_column(*db(), "a", "c", type(core::TypeKind::Int64), core::ColumnFlags{core::ColumnFlags::kNullable},
                                        std::nullopt);
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(shown("SELECT * FROM a"), "1,10,null");

    auto dropped = core::drop_table(*db(), "b", false);
    ASSERT_TRUE(dropped) << dropped.error().message();
    // This text was answered with 0 above, so a kept result would show up here as 0 instead of the
    // error.
    EXPECT_EQ(shown("SELECT count(*) FROM b"), "error: sqlite error: table b not found");
    // The session's own DDL after the engine's still registers its table.
    ok("CREATE TABLE b (id BIGINT PRIMARY KEY, s TEXT)");
    // The new b has a second column that the dropped one lacked, so the row shows that the earlier
    // shape is gone.
    ok("INSERT INTO b VALUES (1, 'x')");
    EXPECT_EQ(shown("SELECT * FROM b"), "1,x");
}

// The database as the session reads it, with a hook run once before the
// lookup of one table: another thread's DDL landing between the read of
// the live tables and that lookup.
class HookedSource final : public SessionSource {
public:
    explicit HookedSource(std::shared_ptr<SessionSource> inner) : inner_(std::move(inner)) {}

    // Forwards to inner_, as do the other overrides except table_handle, which may run the hook
    // first.
    std::optional<core::Principal> current_principal() override { return inner_->current_principal(); }
    bool require_auth() override { return inner_->require_auth(); }
    std::optional<core::Principal> resolve_principal(const core::Principal& principal) override {
        return inner_->resolve_principal(principal);
    }
    std::vector<std::string> live_table_names() override { return inner_->live_table_names(); }
    core::Result<core::TableHandle> table_handle(std::string_view name) override {
        // Emptied before it is called, so the hook runs once even if its own work leads back to
        // this lookup. A test can also tell from the empty function that the lookup took place.
        if (name == hooked && before_lookup) std::exchange(before_lookup, nullptr)();
        return inner_->table_handle(name);
    }
    std::vector<std::string> external_table_names() override { return inner_->external_table_names(); }
    std::uint64_t data_version() override { return inner_->data_version(); }
    std::uint64_t security_generation() override { return inner_->security_generation(); }
    std::optional<std::uint64_t> catalog_generation() override { return inner_->catalog_generation(); }
    LiveTableShapes live_table_shapes() override { return inner_->live_table_shapes(); }
    bool has_security_entries() override { return inner_->has_security_entries(); }
    void release_transaction_locks(std::uint64_t owner) override { inner_->release_transaction_locks(owner); }
    std::shared_ptr<core::Database> database() override { return inner_->database(); }

    std::string hooked;
    std::function<void()> before_lookup;

private:
    std::shared_ptr<SessionSource> inner_;
};

// A table dropped by another thread after the session read the live tables
// but before it looked that table up: a statement not naming it runs, one
// naming it finds no such table; whether the session knew it before or not.
TEST_F(DdlStatements, ATableDroppedWhileTheSessionMatchesTheCatalogFailsNoOtherStatement) {
    using providers::test::column;
    using providers::test::type;
    // The wrapper shares ownership of the real source, which therefore lives on after the
    // session's pointer is replaced.
    auto hooked = std::make_shared<HookedSource>(session_->source);
    session_->source = hooked;
    create("a", {column(1, "id", type(core::TypeKind::Int64), true)});
    ok("INSERT INTO a VALUES (1)");
    // Arms the drop for the session's next lookup of name. The name is captured by value because
    // the parameter may be gone by the time the hook runs.
    const auto drop = [&](const std::string& name) {
        hooked->hooked = name;
        hooked->before_lookup = [this, name] {
            auto dropped = core::drop_table(*db(), name, false);
            ASSERT_TRUE(dropped) << dropped.error().message();
        };
    };

    // New to the session.
    create("b", {column(1, "id", type(core::TypeKind::Int64), true)});
    // b exists when the session lists the live tables and is dropped as the session looks it up.
    // The next statement names a alone, so it has to succeed.
    drop("b");
    EXPECT_EQ(shown("SELECT * FROM a"), "1");
    // An empty hook proves that the lookup happened and the drop was started; without this the
    // SELECT could pass with no race at all.
    EXPECT_FALSE(hooked->before_lookup);
    EXPECT_EQ(shown("SELECT count(*) FROM b"), "error: sqlite error: table b not found");

    // Known to the session, then changed.
    create("c", {column(1, "id", type(core::TypeKind::Int64), true)});
    // Makes c known to the session. Changing its shape afterwards gives the session a reason to
    // look it up again, and that lookup is where the drop lands.
    EXPECT_EQ(shown("SELECT count(*) FROM c"), "0");
    auto added = core::add_table_column(*db(), "c", "v", type(core::TypeKind::Int64),
                                        core::ColumnFlags{core::ColumnFlags::kNullable}, std::nullopt);
    ASSERT_TRUE(added) << added.error().message();
    drop("c");
    EXPECT_EQ(shown("SELECT * FROM a"), "1");
    EXPECT_FALSE(hooked->before_lookup);
    EXPECT_EQ(shown("SELECT count(*) FROM c"), "error: sqlite error: table c not found");
}

TEST_F(DdlStatements, CreateTableRefusesWhatCoreDoesNotHold) {
    // TTL lengths are bounded: 106752 days is 9,223,372,800 seconds, and in nanoseconds that
    // passes the largest signed 64-bit value, about 9,223,372,036 seconds, while one day fewer
    // would fit. TTL column names are matched with their case, so At does not find at. The cases
    // share the name r, so a table left by one would disturb the next.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE TABLE r (a INT, b INT, PRIMARY KEY (a, b))",
         "schema error: RerazudER core supports a single-column primary key"},
        {"CREATE TABLE r (a TEXT, PRIMARY KEY (lower(a)))",
         "schema error: index expressions are not supported, got lower(a)"},
        {"CREATE TABLE r (a INT, UNIQUE (a))",
         "schema error: UNIQUE, FOREIGN KEY, and SPATIAL constraints are not enforced by core SQL DDL; use "
         "RerazudER Kit for those constraints"},
        // The key clauses come before the columns.
        {"CREATE TABLE r (a FLOAT4, FOREIGN KEY (a) REFERENCES p (id))",
         "schema error: UNIQUE, FOREIGN KEY, and SPATIAL constraints are not enforced by core SQL DDL; use "
         "RerazudER Kit for those constraints"},
        {"CREATE TABLE r (a INT, SPATIAL INDEX sp (a))",
         "schema error: UNIQUE, FOREIGN KEY, and SPATIAL constraints are not enforced by core SQL DDL; use "
         "RerazudER Kit for those constraints"},
        {"CREATE TABLE r (a INT REFERENCES p (id))",
         "schema error: column UNIQUE and REFERENCES constraints are provided by RerazudER Kit, not core SQL DDL"},
        {"CREATE TABLE r (a INT, CHECK (a > 0) NOT ENFORCED)",
         "schema error: NOT ENFORCED CHECK constraints are not supported"},
        {"CREATE TABLE r (a INT CHECK (a > 0) NOT ENFORCED)",
         "schema error: NOT ENFORCED CHECK constraints are not supported"},
        {"CREATE TABLE r (a INT DEFAULT random())", "schema error: unsupported DEFAULT function: random"},
        {"CREATE TABLE r (s TEXT, CHECK (length(s) > 0))", "schema error: unsupported CHECK expression: length(s)"},
        {"CREATE TABLE r (a INT, CHECK (x > 0))", "schema error: CHECK references unknown column x"},
        {"CREATE TABLE r (a INT, b DOUBLE PRECISION, c FLOAT4)", "schema error: unsupported column type: float4"},
        {"CREATE TABLE r (a INT, CHECK (a ~ '('))", "rerazuder error: invalid argument: invalid regex pattern: "},
        {"CREATE TABLE r (a INT PRIMARY KEY, b INT, PRIMARY KEY (b))",
         "rerazuder error: schema error: schema may contain at most one primary key column"},
        {"CREATE TABLE r (a INT AUTO_INCREMENT)",
         "rerazuder error: schema error: AUTO_INCREMENT column 'a' must also be the primary key"},
        {"CREATE TABLE r (a INT, INDEX ix USING gist (a))", "schema error: unsupported index type: gist"},
        {"CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '106752 days'", "schema error: TTL duration is too large"},
        {"CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '7d'", "schema error: invalid TTL duration '7d'"},
        {"CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '1 month'",
         "schema error: unsupported TTL duration unit month"},
        {"CREATE TABLE r (at INT) TTL_COLUMN at TTL '1 day'", "schema error: TTL column at must be TIMESTAMP"},
        {"CREATE TABLE r (at TIMESTAMP) TTL_COLUMN At TTL '1 day'", "schema error: unknown TTL column At"},
        {"CREATE TABLE r AS SELECT NULL AS a", "schema error: CREATE TABLE AS SELECT inferred a NULL primary key"},
        {"CREATE TABLE r AS (SELECT 1 AS a) TTL_COLUMN a TTL '1 s'",
         "schema error: CREATE TABLE AS SELECT does not support TTL_COLUMN"},
        {"CREATE TABLE s.r (a INT)", "schema error: only unqualified object names are supported: s.r"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string shown_text = shown(text);
        // Compares a prefix: 7 is the length of "error: ", and whatever follows the expected text
        // is left out. The regex case needs this, since its expected text stops before the detail
        // of the pattern error.
        EXPECT_EQ(shown_text.substr(0, 7 + std::string(expected).size()), std::string("error: ") + expected) << text;
    }
    // Nothing was left behind, building tables included.
    EXPECT_TRUE(core::catalog_entry_names(*db()).empty());
    // Asks the engine by name as well as listing the catalog, so a table left under r would be
    // found either way.
    EXPECT_FALSE(core::table_id_by_name(db()->core(), "r"));
}

TEST_F(DdlStatements, ChecksAreNamedAndTtlIsSet) {
    ok("CREATE TABLE t (a INT, b INT, c INT CHECK (c < 9), CHECK (a > 0), CONSTRAINT c2 CHECK (b > 0), "
       "at TIMESTAMP) TTL_COLUMN at TTL '30 days'");
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    Names checks;
    for (const core::CheckConstraint& check : schema->constraints.checks) {
        checks.push_back(check.name + "#" + std::to_string(check.id));
    }
    // Table checks are numbered before column checks: a > 0 takes 1, c2 takes 2, and the check on
    // c takes 3 although it is written first. Named checks use up a number too. An unnamed one
    // becomes check_ and the number, with the column's name between them for a column check.
    EXPECT_EQ(checks, (Names{"check_1#1", "c2#2", "check_c_3#3"}));
    // a and b pass their checks; 10 < 9 is false, so the column's check is the one reported.
    EXPECT_EQ(shown("INSERT INTO t (a, b, c) VALUES (1, 1, 10)"),
              "error: rerazuder error: invalid argument: CHECK constraint 'check_c_3' failed");
    // The lock is a temporary that lives until the end of this statement; ttl is a copy and can be
    // read after the release.
    const auto ttl = core::lock_table(handle("t")).table().counters().ttl;
    ASSERT_TRUE(ttl);
    // a, b, c and at are numbered 1 to 4; the checks between them take no column id.
    EXPECT_EQ(ttl->column_id, 4u);
    // 30 days of 86,400 seconds make 2,592,000 seconds, here in nanoseconds.
    EXPECT_EQ(ttl->duration_nanos, 2'592'000'000'000'000u);
    // The parser reads the syntax it refuses only later.
    ok("CREATE TABLE u (id INTEGER PRIMARY KEY AUTO_INCREMENT, name VARCHAR(255) NOT NULL COLLATE nocase DEFAULT 'x' "
       "COMMENT 'n', e ENUM('a', 'b' = 1), d DOUBLE PRECISION, cv CHARACTER VARYING(20), "
       "INDEX iu (name) USING btree, FULLTEXT (cv))");
    // The unnamed FULLTEXT clause gets fulltext_idx, listed after iu as in the statement.
    EXPECT_EQ(index_names("u"), (Names{"iu", "fulltext_idx"}));
}

TEST_F(DdlStatements, IndexesComeInFamiliesNamedAfterTheStatement) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a INT, s TEXT, email TEXT)");
    ok("INSERT INTO t VALUES (1, 10, 'x', 'e1'), (2, 20, 'y', 'e2')");
    ok("CREATE INDEX i ON t (a, s)");
    // One index is made per column: the first takes the statement's name and later ones add their
    // column, so (a, s) gives i and i_s.
    EXPECT_EQ(index_names("t"), (Names{"i", "i_s"}));
    // An index over rows already present answers at once.
    EXPECT_EQ(shown("SELECT id FROM t WHERE a = 20"), "2");
    EXPECT_EQ(shown("CREATE INDEX i ON t (email)"), "error: schema error: index i already exists on t");
    // The existing name settles the matter before the rest is judged: gist, the unknown column and
    // the text value for m pass here, though the cases below refuse such things.
    ok("CREATE INDEX IF NOT EXISTS i ON t USING gist (nosuch) WITH (m = 'x')");
    ok("CREATE INDEX ON t (email)");
    // Without a name the index is called idx_ followed by its column.
    EXPECT_EQ(index_names("t"), (Names{"i", "i_s", "idx_email"}));
    ok("DROP INDEX i");
    // Dropping i takes i_s with it. idx_email also starts with i but not with i_, so it stays.
    EXPECT_EQ(index_names("t"), (Names{"idx_email"}));
    ok("CREATE INDEX o_a ON t USING brin (a) WITH (epsilon = 8) WHERE a > 1");
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    // USING brin gives the learned range kind, and the WHERE text is kept with the index.
    EXPECT_EQ(schema->indexes.back().kind, core::IndexKind::LearnedRange);
    EXPECT_EQ(schema->indexes.back().predicate, std::optional<std::string>("a > 1"));
    ok("DROP INDEX o_a ON t");
    EXPECT_EQ(shown("DROP INDEX o_a ON t"), "error: schema error: index o_a does not exist on t");
    ok("DROP INDEX IF EXISTS o_a ON t");

    // idx_email has to go first: a new index named idx would take it into its family, which is
    // refused, as m and m_a show further down.
    ok("DROP INDEX idx_email");
    ok("CREATE INDEX idx ON t (id)");
    // Run in order on one table. The last case succeeds and leaves j and j_s for the checks that
    // follow.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE INDEX g ON t USING gist (a)", "schema error: unsupported index type: gist"},
        {"CREATE UNIQUE INDEX u ON nosuch (a)",
         "schema error: CREATE UNIQUE INDEX is not supported by core SQL; use RerazudER Kit unique constraints"},
        {"CREATE INDEX h ON t USING hnsw (a) WITH (quantization = 'product')",
         "schema error: quantization = 'product' requires num_subvectors"},
        {"CREATE INDEX h ON t USING hnsw (a) WITH (m = '32')", "schema error: index option m must be an integer"},
        {"CREATE INDEX h ON t (A)", "schema error: unknown index column A"},
        {"CREATE INDEX h ON t (lower(s))", "schema error: index expressions are not supported, got lower(s)"},
        {"CREATE INDEX h ON nosuch (a)", "rerazuder error: not found: table nosuch not found"},
        {"CREATE INDEX h ON s.t (a)", "schema error: only unqualified object names are supported: s.t"},
        {"DROP INDEX nosuch", "schema error: DROP INDEX nosuch requires ON <table> when the index cannot be resolved"},
        {"DROP INDEX IF EXISTS nosuch",
         "schema error: DROP INDEX nosuch requires ON <table> when the index cannot be resolved"},
        {"DROP INDEX a, b ON t CASCADE", "schema error: index a does not exist on t"},
        // A default name may not join a user's family.
        {"CREATE INDEX ON t (email)",
         "schema error: index idx_email would fall under DROP INDEX idx on t; choose another name"},
        {"CREATE INDEX idx_ ON t (a)", "schema error: index idx_ would fall under DROP INDEX idx on t; choose another name"},
        {"CREATE INDEX j ON t (a, s) WHERE a > 1", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(shown(text), *expected ? std::string("error: ") + expected : "ok") << text;
    }
    // Nor take an existing index into its own.
    ok("CREATE INDEX m_a ON t (a)");
    EXPECT_EQ(shown("CREATE INDEX m ON t (s)"),
              "error: schema error: index m_a would fall under DROP INDEX m on t; choose another name");
    // Names that only share a beginning are no family.
    ok("CREATE INDEX id ON t (a, email)");
    // idx does not start with id_, and id_email does not start with idx_, so the two families stay
    // apart.
    EXPECT_EQ(index_names("t"), (Names{"idx", "j", "j_s", "m_a", "id", "id_email"}));
    auto with_predicate = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(with_predicate);
    // Position 2 is j_s, so the predicate reached the second index of the family and not just the
    // one named j.
    EXPECT_EQ(with_predicate->indexes[2].predicate, std::optional<std::string>("a > 1"));
}

TEST_F(DdlStatements, DropIndexResolvesItsTableOrAsksForOne) {
    ok("CREATE TABLE t (a INT, b INT)");
    ok("CREATE TABLE u (a INT)");
    ok("CREATE INDEX i ON t (a, b)");
    ok("CREATE INDEX i ON u (a)");
    // Both t and u have an i, so the name alone does not settle the table.
    EXPECT_EQ(shown("DROP INDEX i"),
              "error: schema error: DROP INDEX i requires ON <table> when the index cannot be resolved");
    ok("DROP INDEX i ON u");
    EXPECT_EQ(index_names("u"), Names{});
    EXPECT_EQ(shown("DROP INDEX I ON t"), "error: schema error: index I does not exist on t");
    ok("CREATE INDEX j ON t (a)");
    // j's drop stands and is reported with the failure.
    auto partly = run("DROP INDEX j, nosuch ON t");
    ASSERT_FALSE(partly);
    // Built from last_, since the query id and the epoch are known only after the run. The count
    // is 1 because j's drop had committed by itself when nosuch failed.
    EXPECT_EQ(to_string(partly.error()), query_prefix() +
                                             "commit outcome: committed=true, committed_statements=1, "
                                             "last_commit_epoch=Some(" +
                                             std::to_string(*last_->control->commit_progress().fields.last_commit_epoch) +
                                             "): schema error: index nosuch does not exist on t");
    EXPECT_EQ(index_names("t"), (Names{"i", "i_b"}));
    // Clauses core has no use for are read and ignored.
    ok("CREATE INDEX CONCURRENTLY c ON t (a DESC NULLS FIRST) USING btree INCLUDE (b) NULLS NOT DISTINCT");
    EXPECT_EQ(index_names("t"), (Names{"i", "i_b", "c"}));
}

TEST_F(DdlStatements, DropTableByNameInOrder) {
    ok("CREATE TABLE a (x INT)");
    ok("CREATE TABLE b (x INT)");
    // Nothing was committed before this failure, so it is the plain error without a commit
    // outcome.
    EXPECT_EQ(shown("DROP TABLE nosuch"), "error: schema error: table nosuch not found");
    ok("DROP TABLE IF EXISTS nosuch");
    // Names are dropped left to right and the first failure ends the statement: a is gone, nosuch
    // fails and b stays.
    auto partly = run("DROP TABLE a, nosuch, b");
    ASSERT_FALSE(partly);
    EXPECT_TRUE(partly.error().is(QueryError::Kind::CommitOutcome)) << to_string(partly.error());
    EXPECT_NE(to_string(partly.error()).find("committed=true"), std::string::npos);
    EXPECT_NE(to_string(partly.error()).find(": schema error: table nosuch not found"), std::string::npos);
    EXPECT_EQ(core::catalog_entry_names(*db()), Names{"b"});
    EXPECT_EQ(shown("SELECT x FROM a"), "error: sqlite error: table a not found");
    ok("DROP TABLE b");
    EXPECT_EQ(shown("SELECT x FROM b"), "error: sqlite error: table b not found");
    // A dropped name can be created again.
    ok("CREATE TABLE a (y TEXT)");
    ok("INSERT INTO a VALUES ('z')");
    // Selects y, which the dropped a did not have, so an old registration could not answer.
    EXPECT_EQ(shown("SELECT y FROM a"), "z");
}

TEST_F(DdlStatements, AnIndexFamilyCutShortSaysWhatCommitted) {
    ok("CREATE TABLE t (a INT, b INT)");
    fault::testing::InjectionScope faults;
    const RegisteredQuery* running = nullptr;
    // The query does not exist until run() registers it, so the hook picks it up there for the
    // callback to cancel.
    before_run = [&](const RegisteredQuery& query) { running = &query; };
    // The first index published, the statement is cancelled before the next.
    auto cancel = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) {
        running->control->request_cancel(core::CancellationReason::ClientRequest);
    });
    // Set to act on one publication: i on a is in place when the cancellation is requested, and
    // i_b is not yet made.
    fault::testing::arm("index.publish.after", fault::CallbackAction{cancel}, 1);
    auto cut = run("CREATE INDEX i ON t (a, b)");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::CommitOutcome)) << to_string(cut.error());
    EXPECT_NE(to_string(cut.error()).find("commit outcome: committed=true, committed_statements=1"),
              std::string::npos)
        << to_string(cut.error());
    EXPECT_EQ(index_names("t"), Names{"i"});
    // The part that committed keeps its name, so repeating the statement is refused rather than
    // completing the family.
    EXPECT_EQ(shown("CREATE INDEX i ON t (a, b)"), "error: schema error: index i already exists on t");

    // The same for a family dropped in part.
    ok("CREATE INDEX k ON t (b, a)");
    // Dropping an index passes the same point as creating one, so the family of k and k_a is cut
    // after k.
    fault::testing::arm("index.publish.after", fault::CallbackAction{cancel}, 1);
    auto dropped = run("DROP INDEX k ON t");
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is(QueryError::Kind::CommitOutcome)) << to_string(dropped.error());
    EXPECT_EQ(index_names("t"), (Names{"i", "k_a"}));
}

TEST_F(DdlStatements, APublicationStoppedShortSaysWhatCommitted) {
    fault::testing::InjectionScope faults;
    const RegisteredQuery* running = nullptr;
    before_run = [&](const RegisteredQuery& query) { running = &query; };
    // Cancelled while the building table is made: nothing is published and
    // the building table is gone.
    auto cancel = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) {
        running->control->request_cancel(core::CancellationReason::ClientRequest);
    });
    fault::testing::arm("catalog.publish.before", fault::CallbackAction{cancel}, 1);
    auto cancelled = run("CREATE TABLE t (a INT)");
    ASSERT_FALSE(cancelled);
    // Plain cancellation and not CommitOutcome, because nothing had been committed when it took
    // effect.
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled)) << to_string(cancelled.error());
    EXPECT_FALSE(last_->control->commit_progress().fields.committed);
    // The building table is named after the query id, so its name can be worked out once the query
    // has run.
    const std::string building = "__rerazuder_ctas_build_" + query_id_to_string(last_->control->query_id());
    // Trying to drop it is the probe: NotFound says that the cancelled statement left no building
    // table.
    auto gone = core::drop_ctas_building_table(*db(), building);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is(core::ErrorKind::NotFound)) << gone.error().message();
    EXPECT_FALSE(core::table_id_by_name(db()->core(), "t"));

    // The publication durable, its catalog file not written: committed. The
    // building table's own catalog file is written first.
    auto fail_next = std::make_shared<const std::function<void(std::string_view)>>(
        [](std::string_view point) { fault::testing::arm(std::string(point), fault::FailAction{}, 1); });
    // The first pass through the point, for the building table, runs the callback, which arms a
    // failure for the next pass. That next pass belongs to the publication of u, so the failure
    // falls there and not on the building step.
    fault::testing::arm("catalog.publish.before", fault::CallbackAction{fail_next}, 1);
    auto durable = run("CREATE TABLE u (a INT)");
    ASSERT_FALSE(durable);
    // Either kind is accepted, but the text must report the commit in both cases.
    EXPECT_TRUE(durable.error().is(QueryError::Kind::CommitOutcome) ||
                durable.error().is(QueryError::Kind::OutcomeUnknown))
        << to_string(durable.error());
    EXPECT_NE(to_string(durable.error()).find("committed=true"), std::string::npos) << to_string(durable.error());
    // The failure does not undo the publication: the engine still finds u by name.
    EXPECT_TRUE(core::table_id_by_name(db()->core(), "u"));
}

// An executor that accepts functions and external tables but refuses to register a table, which
// makes the step after publication fail. Planning fails as well, so no query can be run with it.
class FailingRegistration final : public SqlExecutor {
public:
    QueryResult<void> register_session_functions() override { return {}; }
    QueryResult<void> register_table(const std::string& name, const core::TableHandle&) override {
        return fail(QueryError::query_engine("no room for " + name));
    }
    QueryResult<void> register_external_table(const std::string&) override { return {}; }
    QueryResult<std::shared_ptr<PlannedQuery>> plan_statement(std::string_view) override {
        return fail(QueryError::query_engine("no plans"));
    }
    void invalidate_plan_cache() override {}
};

TEST(DdlCreateTable, ARegistrationFailingAfterPublicationReportsTheCommit) {
    test::ScratchDatabase scratch;
    test::SessionFixture f;
    f.session->executor = std::make_shared<FailingRegistration>();
    auto query = f.add();
    // run_create_table is called directly here, so the query is moved to Executing by hand; each
    // transition names the state it starts from.
    ASSERT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    ASSERT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
    const auto create = ddl::test::create_table("CREATE TABLE t (a INT)");
    auto created = ddl::run_create_table(*f.session, *scratch.db, create, std::nullopt, query);
    ASSERT_FALSE(created);
    // The table is already published when registration fails, so the error has to carry the commit
    // along with the cause.
    EXPECT_TRUE(created.error().is(QueryError::Kind::CommitOutcome)) << to_string(created.error());
    EXPECT_NE(to_string(created.error()).find("committed=true"), std::string::npos) << to_string(created.error());
    EXPECT_NE(to_string(created.error()).find("no room for t"), std::string::npos) << to_string(created.error());
    // The table stays in the engine although the session's executor did not take it.
    EXPECT_TRUE(core::table_id_by_name(scratch.db->core(), "t"));
}

}  // namespace
}  // namespace rerazuder::query
