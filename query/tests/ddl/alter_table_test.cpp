// ALTER TABLE through a session over a real database: the one-operation
// rule, columns added and dropped by the rebuild, column rewrites with their
// commit hooks, constraints and index families, renames, and a rebuild that
// keeps the rows a writer commits meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/include/ddl/building_tables.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/upserts.h"
#include "core/include/database/catalog_access.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/ddl/column_rewrite.h"
#include "query/src/ddl/table_rebuild.h"
#include "query/tests/ddl/ddl_session_fixture.h"

namespace rerazuder::query {
namespace {

using ddl::test::DdlStatements;
using Names = std::vector<std::string>;

// Fixture for the cases below. Its helpers read the resolved schema straight from the catalog, not
// through SQL, so a case can check ids, flags and names that a query result would not show.
class AlterTable : public DdlStatements {
protected:
    // Names come back in schema order, which lets a case check column layout as well as presence.
    // If the table does not resolve, the expectation fails and the list is empty, so the caller's
    // own comparison still runs.
    std::vector<std::string> column_names(const std::string& table) {
        auto schema = resolve_table_entry(*db(), table);
        EXPECT_TRUE(schema) << to_string(schema.error());
        std::vector<std::string> names;
        if (schema) {
            for (const core::ColumnDef& column : schema->columns) names.push_back(column.name);
        }
        return names;
    }
    // Returns a copy, because the resolved schema dies with this call. A missing column fails the
    // expectation and yields a default ColumnDef rather than a null dereference, so the case
    // carries on to its remaining checks.
    core::ColumnDef column_of(const std::string& table, const std::string& name) {
        auto schema = resolve_table_entry(*db(), table);
        EXPECT_TRUE(schema);
        const core::ColumnDef* found = schema ? core::find_column(*schema, name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found ? *found : core::ColumnDef{};
    }
public:
    // Rows committed through the engine, as another connection would.
    void insert_through_engine(const std::string& table, std::int64_t id) {
        // Begins, stages and commits directly on the engine, bypassing the session and its
        // observer. The row carries a cell for column id 1 only, so the table's first column must
        // be its BIGINT key. An ASSERT here leaves just this helper, not the calling case.
        core::CoreTransaction txn = core::begin_checked_transaction(db(), std::nullopt);
        std::vector<std::vector<core::Cell>> rows = {{core::Cell{1, core::Value::int64(id)}}};
        auto staged = core::stage_inserts(txn, table, std::move(rows));
        ASSERT_TRUE(staged) << staged.error().message();
        auto committed = core::commit_transaction(txn, nullptr);
        ASSERT_TRUE(committed) << committed.error().message();
    }
};

TEST_F(AlterTable, OneOperationAndItsRefusalsChangeNothing) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT)");
    ok("INSERT INTO t VALUES (1, 10), (2, NULL)");
    struct Case {
        std::string sql;
        std::string error;
    };
    // Each statement is paired with its exact message after the common "error: schema error: "
    // prefix. They run one after another on the same table, so the layout and row checks after the
    // loop cover all the refusals together.
    const std::vector<Case> cases = {
        {"ALTER TABLE t ADD COLUMN c INT, DROP COLUMN a", "ALTER TABLE currently supports one operation per statement"},
        {"ALTER TABLE s.t ADD COLUMN c INT", "only unqualified object names are supported: s.t"},
        {"ALTER TABLE t ADD COLUMN a INT", "column a already exists"},
        {"ALTER TABLE t DROP COLUMN nosuch", "column nosuch does not exist"},
        {"ALTER TABLE t OWNER TO u", "unsupported ALTER TABLE operation: OWNER TO u"},
        {"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (id)",
         "adding primary keys after table creation is not supported: CONSTRAINT pk PRIMARY KEY (id)"},
        {"ALTER TABLE t ADD UNIQUE (a)",
         "UNIQUE and FOREIGN KEY enforcement is provided by RerazudER Kit, not core SQL DDL"},
        {"ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0) NOT ENFORCED",
         "NOT ENFORCED CHECK constraints are not supported"},
        {"ALTER TABLE t DROP CONSTRAINT nosuch", "constraint/index nosuch does not exist"},
        {"ALTER TABLE t DROP INDEX nosuch", "index nosuch does not exist on t"},
        {"ALTER TABLE t ALTER COLUMN nosuch SET NOT NULL", "unknown column nosuch"},
        {"ALTER TABLE t ALTER COLUMN a ADD GENERATED ALWAYS AS IDENTITY",
         "unsupported ALTER COLUMN operation: ADD GENERATED ALWAYS AS IDENTITY"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.sql), "error: schema error: " + c.error) << c.sql;
    }
    // The first case asked for both an ADD and a DROP. Finding id and a here shows that neither
    // half was applied before the statement was refused.
    EXPECT_EQ(column_names("t"), (Names{"id", "a"}));
    EXPECT_EQ(shown("SELECT id, a FROM t ORDER BY id"), "1,10 | 2,null");
    // The no-ops.
    ok("ALTER TABLE t ADD COLUMN IF NOT EXISTS a INT");
    ok("ALTER TABLE t DROP CONSTRAINT IF EXISTS nosuch");
    // Renaming a table to its own name succeeds; it is not reported as a clash with an existing
    // table.
    ok("ALTER TABLE t RENAME TO t");
    EXPECT_EQ(column_names("t"), (Names{"id", "a"}));
}

TEST_F(AlterTable, ColumnsAddedAndDroppedKeepEveryRow) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT, b BIGINT)");
    ok("CREATE INDEX ib ON t (b)");
    ok("INSERT INTO t VALUES (1, 10, 100), (2, NULL, 200), (3, 30, NULL)");
    ok("ALTER TABLE t ADD COLUMN c INT");
    // Column ids 1 to 3 belong to id, a and b, so the added column takes 4. Rows are stored by
    // column id, which is why the id matters and not just the position.
    EXPECT_EQ(column_of("t", "c").id, 4);
    EXPECT_EQ(shown("SELECT id, a, b, c FROM t ORDER BY id"), "1,10,100,null | 2,null,200,null | 3,30,null,null");
    ok("ALTER TABLE t DROP COLUMN b");
    EXPECT_EQ(column_names("t"), (Names{"id", "a", "c"}));
    // Index ib covered only b, so it goes away with the column instead of being left pointing at
    // an id the schema no longer has.
    EXPECT_EQ(index_names("t"), Names{});
    EXPECT_EQ(shown("SELECT id, a FROM t ORDER BY id"), "1,10 | 2,null | 3,30");
    // A rebuild with nothing to drop still rebuilds, the layout unchanged.
    ok("ALTER TABLE t DROP COLUMN IF EXISTS nosuch");
    EXPECT_EQ(column_names("t"), (Names{"id", "a", "c"}));
    // Three values now match id, a and c. The insert shows that the rebuilt table takes writes
    // under its new layout, bringing the three kept rows to four.
    ok("INSERT INTO t VALUES (4, 40, 4)");
    EXPECT_EQ(shown("SELECT count(*) FROM t"), "4");
}

TEST_F(AlterTable, ColumnRewritesTouchOnlyWhatTheyName) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT, b BIGINT)");
    ok("INSERT INTO t VALUES (1, 10, NULL)");
    // The whole flag word is saved, not just the nullable bit. Comparing it after each rewrite
    // shows that SET NOT NULL clears that one bit and DROP NOT NULL restores exactly the earlier
    // word.
    const std::uint32_t before = column_of("t", "a").flags.bits;
    ok("ALTER TABLE t ALTER COLUMN a SET NOT NULL");
    EXPECT_EQ(column_of("t", "a").flags.bits, before & ~core::ColumnFlags::kNullable);
    ok("ALTER TABLE t ALTER COLUMN a DROP NOT NULL");
    EXPECT_EQ(column_of("t", "a").flags.bits, before);
    // Row 1 holds NULL in b and b has no default to fill it with, so the rewrite must fail and
    // leave the column nullable.
    EXPECT_NE(shown("ALTER TABLE t ALTER COLUMN b SET NOT NULL").find("error: "), std::string::npos);
    EXPECT_TRUE(column_of("t", "b").flags.nullable());
    ok("ALTER TABLE t ALTER COLUMN b SET DEFAULT 5");
    EXPECT_TRUE(column_of("t", "b").default_value.has_value());
    ok("ALTER TABLE t ALTER COLUMN b DROP DEFAULT");
    EXPECT_FALSE(column_of("t", "b").default_value.has_value());
    ok("ALTER TABLE t RENAME COLUMN a TO z");
    EXPECT_EQ(column_names("t"), (Names{"id", "z", "b"}));
    EXPECT_EQ(shown("SELECT z FROM t"), "10");
}

TEST_F(AlterTable, ConstraintsIndexesAndRenames) {
    // The two unnamed checks take the first two places in the constraint list. The ones added
    // later therefore land at indexes 2 and 3, and the unnamed one gets id 3 and the generated
    // name check_3.
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT, b BIGINT, CHECK (a < 100), CHECK (b < 100))");
    ok("INSERT INTO t VALUES (1, 10, 20)");
    ok("ALTER TABLE t ADD CHECK (a > 0)");
    ok("ALTER TABLE t ADD CONSTRAINT pos CHECK (b > 0)");
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    ASSERT_EQ(schema->constraints.checks.size(), 4u);
    EXPECT_EQ(schema->constraints.checks[2].id, 3);
    EXPECT_EQ(schema->constraints.checks[2].name, "check_3");
    EXPECT_EQ(schema->constraints.checks[3].name, "pos");
    // Only the added rule can refuse this row: a = -1 passes a < 100 but breaks a > 0, while b = 5
    // satisfies both checks on b. The message names the generated constraint.
    EXPECT_NE(shown("INSERT INTO t VALUES (2, -1, 5)").find("CHECK constraint 'check_3' failed"), std::string::npos);

    ok("ALTER TABLE t ADD INDEX (a)");
    ok("ALTER TABLE t ADD INDEX ix (a, b)");
    // An index over (a, b) appears as two entries, ix and ix_b, while the unnamed index on a is
    // called idx_a. Dropping ix below must remove its whole family and leave idx_a, although both
    // cover a.
    EXPECT_EQ(index_names("t"), (Names{"idx_a", "ix", "ix_b"}));
    ok("ALTER TABLE t DROP CONSTRAINT ix");
    EXPECT_EQ(index_names("t"), Names{"idx_a"});
    // Each index change is a commit of the statement.
    EXPECT_EQ(last_->control->commit_progress().fields.committed_statements, 1u);
    EXPECT_TRUE(last_->control->commit_progress().fields.committed);
    ok("ALTER TABLE t DROP INDEX idx_a");
    EXPECT_EQ(index_names("t"), Names{});

    ok("ALTER TABLE t RENAME TO s");
    EXPECT_EQ(shown("SELECT id FROM s"), "1");
    EXPECT_NE(shown("SELECT id FROM t").find("table t not found"), std::string::npos);
    // This prefix is the one building tables carry, as in the name used by the staging case
    // further down. A user table allowed to take it could be mistaken for a half-built one.
    EXPECT_NE(shown("ALTER TABLE s RENAME TO __rerazuder_ctas_build_x").find("namespace is reserved"),
              std::string::npos);
    ok("ALTER TABLE s ENABLE ROW LEVEL SECURITY");
    // Enabling twice is accepted and must not add a second entry; the list below holds s once, so
    // a single DISABLE empties it.
    ok("ALTER TABLE s ENABLE ROW LEVEL SECURITY");
    EXPECT_EQ(core::security_catalog(*db()).rls_tables, Names{"s"});
    ok("ALTER TABLE s DISABLE ROW LEVEL SECURITY");
    EXPECT_TRUE(core::security_catalog(*db()).rls_tables.empty());
}

// Observer events of a column rewrite, and the commit it records.
class EventLog final : public core::SqlExecutionObserver {
public:
    // Keeps only the three codes the case compares, so other events raised by the same statement
    // do not disturb the expected list.
    void notify(std::uint8_t event) override {
        if (event == 7 || event == 8 || event == 10) events.push_back(event);
    }
    std::vector<std::uint8_t> events;
};

TEST_F(AlterTable, AColumnRewriteReportsItsCommit) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT DEFAULT 1)");
    ok("INSERT INTO t VALUES (1, NULL)");
    auto log = std::make_shared<EventLog>();
    session_->observer.install(log);
    // Row 1 holds NULL in a, yet this succeeds because the column has DEFAULT 1: the rewrite fills
    // the NULL from the default. The SELECT below reads 1 for that row, in contrast to the column
    // without a default, where the same statement fails.
    ok("ALTER TABLE t ALTER COLUMN a SET NOT NULL");
    EXPECT_EQ(log->events, (std::vector<std::uint8_t>{7, 8, 10}));
    const auto fields = last_->control->commit_progress().fields;
    EXPECT_TRUE(fields.committed);
    EXPECT_EQ(fields.committed_statements, 1u);
    EXPECT_TRUE(fields.last_commit_epoch.has_value());
    EXPECT_EQ(last_->control->state(), QueryState::Completed);
    EXPECT_EQ(shown("SELECT a FROM t"), "1");

    // Cancelled before the engine's commit point: nothing changes, only 7.
    log->events.clear();
    // The hook receives the registered query before the statement runs, so the cancellation
    // request is already pending when the rewrite starts.
    before_run = [](const RegisteredQuery& query) {
        query.control->request_cancel(core::CancellationReason::ClientRequest);
    };
    auto cancelled = run("ALTER TABLE t ALTER COLUMN a DROP NOT NULL");
    // Cleared straight away, since the hook would otherwise cancel whatever statement runs next.
    before_run = nullptr;
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled)) << to_string(cancelled.error());
    // The cancelled statement was DROP NOT NULL, so a column that is still not nullable shows the
    // rewrite left no trace.
    EXPECT_FALSE(column_of("t", "a").flags.nullable());
}

TEST_F(AlterTable, ACancellationPastTheCommitPointKeepsTheRecordedCommit) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT)");
    ok("INSERT INTO t VALUES (1, 10)");
    // Cancelled once the query is commit-critical: the rewrite commits, its
    // epoch is recorded, and whatever the statement then reports says so.
    class CancelAtTheFence final : public core::SqlExecutionObserver {
    public:
        // Event 8 marks the point where the query is commit-critical, so a request made here
        // arrives too late to stop the commit. The null test covers events raised before the hook
        // has supplied a query.
        void notify(std::uint8_t event) override {
            if (event == 8 && running != nullptr) running->control->request_cancel(core::CancellationReason::ClientRequest);
        }
        const RegisteredQuery* running = nullptr;
    };
    auto cancel = std::make_shared<CancelAtTheFence>();
    session_->observer.install(cancel);
    // The observer keeps a plain pointer and does not own the query. Both the observer and the
    // hook are removed right after the run, so a later statement cannot reach a finished query
    // through it.
    before_run = [&](const RegisteredQuery& query) { cancel->running = &query; };
    auto result = run("ALTER TABLE t ALTER COLUMN a SET NOT NULL");
    session_->observer.install(nullptr);
    before_run = nullptr;
    const auto fields = last_->control->commit_progress().fields;
    EXPECT_TRUE(fields.committed);
    EXPECT_TRUE(fields.last_commit_epoch.has_value());
    // Both outcomes are accepted, because the late request may or may not turn the result into an
    // error. If it does, the text must say committed=true, so that a client does not take the
    // cancellation to mean nothing happened.
    if (!result) {
        EXPECT_NE(to_string(result.error()).find("committed=true"), std::string::npos) << to_string(result.error());
    }
    EXPECT_FALSE(column_of("t", "a").flags.nullable());
}

TEST_F(AlterTable, ARebuildKeepsTheRowsAWriterCommitsDuringTheCopy) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, c BIGINT)");
    std::string values;
    // Builds "(0, 0), (1, 1), ..." up to 999 for one INSERT. A thousand rows exceed the 256-row
    // interval several times over, so the copy passes interrupt checks while rows are still left
    // to move.
    for (int i = 0; i < 1000; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    ok("INSERT INTO t VALUES " + values);

    // While the rows are copied (at each interrupt check, every 256 rows) a
    // writer on another thread commits a row; every acknowledged row must
    // be in the rebuilt table.
    class Writer final : public core::SqlExecutionObserver {
    public:
        explicit Writer(AlterTable& test) : test_(test) {}
        void notify(std::uint8_t event) override {
            // The limit of six keeps the writer from adding rows for as long as the rebuild keeps
            // checking for interrupts. Ids run from 100000 to 100005, well clear of the copied 0
            // to 999, so no insert can collide with an existing key.
            if (event != kEventInterruptCheck || written_.size() >= 6) return;
            const std::int64_t id = 100000 + static_cast<std::int64_t>(written_.size());
            // Joining at once holds the rebuild at this check until the row is committed, so every
            // recorded id was written in the middle of the rebuild. It also means written_ is not
            // touched by two threads.
            std::thread writer([&] { test_.insert_through_engine("t", id); });
            writer.join();
            written_.push_back(id);
        }
        std::vector<std::int64_t> written_;

    private:
        AlterTable& test_;
    };
    auto writer = std::make_shared<Writer>(*this);
    session_->observer.install(writer);
    ok("ALTER TABLE t DROP COLUMN c");
    // The observer holds a reference to the fixture and would write more rows on later interrupt
    // checks, so it comes off before the counting queries run.
    session_->observer.install(nullptr);
    ASSERT_EQ(writer->written_.size(), 6u);
    EXPECT_EQ(column_names("t"), Names{"id"});
    // 1000 original rows plus the 6 concurrent ones. A lost row would lower the count, and the
    // lookups by id that follow tell which one is missing.
    EXPECT_EQ(shown("SELECT count(*) FROM t"), "1006");
    for (std::int64_t id : writer->written_) {
        EXPECT_EQ(shown("SELECT id FROM t WHERE id = " + std::to_string(id)), std::to_string(id));
    }
}

TEST_F(AlterTable, ARebuildRefusesWhatSecurityDependsOn) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, owner BIGINT)");
    core::Schema without_owner;
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    without_owner = *schema;
    // Removes owner, the last column, whose id is 2. This is the schema a DROP COLUMN owner would
    // produce.
    without_owner.columns.pop_back();
    const core::SecurityExpr uses_owner = core::SecurityExpr::column_eq_current_user(2);
    // The reference to column 2 sits under an And beside an always-true branch, so the check has
    // to descend into both operands to find it. The bare expression against the full schema
    // passes.
    auto refused = ddl::check_policy_expr_columns(core::SecurityExpr::binary(core::SecurityExprKind::And,
                                                                              core::SecurityExpr::always_true(),
                                                                              uses_owner),
                                                  without_owner);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "schema error: cannot drop column 2: row policy depends on it");
    EXPECT_TRUE(ddl::check_policy_expr_columns(uses_owner, *schema));
}

TEST_F(AlterTable, BuildingRowsAreCutAt256RowsOrTheByteLimit) {
    ok("CREATE TABLE t (id BIGINT PRIMARY KEY, b BLOB)");
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    const std::string building = "__rerazuder_ctas_build_rebuild_test";
    ASSERT_TRUE(core::create_rebuilding_table(*db(), building, "t", "q", *schema));
    // Staging needs a registered query, which a normal statement would get from the session; here
    // one is registered by hand.
    auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
    ASSERT_TRUE(registered);
    ddl::PendingBuildingRows pending(*session_, *db(), building, *registered, "table rebuild staged row bytes");
    const auto row = [](std::int64_t id, std::size_t bytes) {
        return ddl::StagedRow{core::Cell{1, core::Value::int64(id)},
                              core::Cell{2, core::Value::bytes(std::vector<std::uint8_t>(bytes))}};
    };
    // Filling the buffer to 256 does not flush it. The next add writes those rows out first and
    // then holds only the new one, which is why pending goes from 256 to 1.
    for (std::int64_t id = 0; id < 256; ++id) ASSERT_TRUE(pending.add(row(id, 0)));
    EXPECT_EQ(pending.pending(), 256u);
    ASSERT_TRUE(pending.add(row(256, 0)));
    EXPECT_EQ(pending.pending(), 1u);
    // A row of exactly the limit fits alone; one byte more is refused.
    auto whole = pending.add(row(257, ddl::kStagedChunkBytes - 104));
    // The estimate is 48 bytes a cell plus the payload: 48 + 8 for the id and 48 + n for the blob,
    // so 104 + n. With n = limit - 104 the row weighs exactly 67108864. Row 256 had to be flushed
    // to make room, leaving this row alone.
    ASSERT_TRUE(whole) << to_string(whole.error());
    EXPECT_EQ(pending.pending(), 1u);
    auto over = pending.add(row(258, ddl::kStagedChunkBytes - 103));
    ASSERT_FALSE(over);
    EXPECT_EQ(to_string(over.error()),
              "rerazuder error: execution resource limit exceeded for table rebuild staged row bytes: requested "
              "67108865, limit 67108864");
    // A duplicate key rolls its whole transaction back.
    ddl::PendingBuildingRows again(*session_, *db(), building, *registered, "table rebuild staged row bytes");
    ASSERT_TRUE(again.add(row(900, 0)));
    ASSERT_TRUE(again.add(row(5, 0)));
    // Key 5 was already written by the first 256-row flush. Staging 900 again then succeeds, which
    // shows both that 900 was rolled back along with 5 and that the failed rows did not stay in
    // the buffer.
    EXPECT_FALSE(again.flush());
    ASSERT_TRUE(again.add(row(900, 0)));
    EXPECT_TRUE(again.flush());
    EXPECT_TRUE(core::drop_ctas_building_table(*db(), building));
}

TEST(BuildingRows, EstimatesAndProjection) {
    using core::Cell;
    using core::Value;
    // Three 8-byte scalars give 3 * (48 + 8) = 168. In the cases after it a null adds no payload,
    // 48 + 1000 + 48 = 1096, a boolean adds 1 byte and an embedding 4 bytes per element.
    EXPECT_EQ(ddl::estimate_staged_row_bytes({Cell{1, Value::int64(1)}, Cell{2, Value::int64(2)},
                                              Cell{3, Value::float64(3)}}),
              168u);
    EXPECT_EQ(ddl::estimate_staged_row_bytes({Cell{1, Value::bytes(std::vector<std::uint8_t>(1000))},
                                              Cell{2, Value::null()}}),
              1096u);
    EXPECT_EQ(ddl::estimate_staged_row_bytes({Cell{1, Value::boolean(true)}, Cell{2, Value::embedding({1, 2, 3})}}),
              2 * 48u + 1 + 12);
    EXPECT_EQ(ddl::estimate_staged_row_bytes({}), 0u);

    core::Row row;
    row.columns.emplace(1, Value::int64(7));
    row.columns.emplace(5, Value::int64(9));
    core::ColumnDef first;
    first.id = 1;
    core::ColumnDef missing;
    missing.id = 2;
    // Projection follows the requested column list, not the row. Id 5 is left out because nobody
    // asked for it, and id 2, absent from the row, becomes an explicit null cell so that each
    // output row has the same width.
    const ddl::StagedRow projected = ddl::project_row_by_column_id(row, {first, missing});
    ASSERT_EQ(projected.size(), 2u);
    EXPECT_EQ(projected[0], (Cell{1, Value::int64(7)}));
    EXPECT_EQ(projected[1], (Cell{2, Value::null()}));
}

}  // namespace
}  // namespace rerazuder::query
