/*
 * Runs migration lists and single migration ops against databases made in scratch directories,
 * then compares the schema the kit holds, the engine's own tables and catalog, and the rows of the
 * record table. A test normally sets the target schema with replace_schema before it runs ops,
 * because the ops look up columns, indexes and constraints there and not in the op itself. The
 * first fixture seeds table t and mostly passes a recording double for SQL, column and routine
 * work; the later fixtures use the real services. Failures come from the double, from armed fault
 * points, or from a child process killed at a publication step. After such a cut the root is
 * reopened and the same list is run again, so the later tests depend on closing one database
 * handle before opening the next on the same path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "core/include/catalog.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "fault/include/testing.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/migration_driver.h"
#include "kit/src/db/migration_ops.h"
#include "kit/src/db/migration_services.h"
#include "kit/src/db/sql_worker.h"
#include "query/include/arrow.h"
#include "kit/tests/kit_write_schema.h"

namespace rerazuder::kit {
namespace {

using testing::column;
using testing::keyed;
using testing::nullable;
using testing::object;
using testing::shown;
namespace json = platform::json;

// Records every statement and routine call; fails a statement once when
// asked to.
class RecordingServices final : public MigrationServices {
public:
    // Mutable because the interface's methods are const. A statement failed through fail_once is
    // not added, so after a retry it appears here once, from the retry.
    mutable std::vector<std::string> calls;
    // Matched against the whole statement text, so an entry has to equal the SQL exactly as the op
    // produces it.
    mutable std::set<std::string> fail_once;

    KitResult<void> run_sql(KitDatabase&, const std::string& sql, bool fresh) const override {
        // The erase both tests and disarms: with fail_once = {"s3"} the first run of s3 removes
        // the entry and fails, and the second finds nothing to erase and succeeds.
        if (fail_once.erase(sql) > 0) return kit_fail(KitError::with_message(KitErrorKind::Storage, "statement failed"));
        // The suffix makes the fresh flag visible in the log, so a test can tell which ops ask for
        // a new SQL session.
        calls.push_back(sql + (fresh ? " +session" : ""));
        return {};
    }
    KitResult<void> add_column(KitDatabase&, const std::string& table, const std::string& column, core::TypeId type,
                               core::ColumnFlags flags) const override {
        // Logs the request and leaves the engine's table as it is. The type is reduced to bytes or
        // other, and the flags to their raw bits, so a nullable text column c shows as "add t.c
        // bytes flags 1".
        calls.push_back("add " + table + "." + column + (type.kind() == core::TypeKind::Bytes ? " bytes" : " other") +
                        " flags " + std::to_string(flags.bits));
        return {};
    }
    KitResult<void> put_trigger(KitDatabase&, const json::JsonValue&, bool replace) const override {
        // The definition is not looked at, which lets a test pass an op whose trigger was left
        // empty.
        calls.push_back(replace ? "replace trigger" : "create trigger");
        return {};
    }
    KitResult<void> put_procedure(KitDatabase&, const json::JsonValue&, bool replace) const override {
        calls.push_back(replace ? "replace procedure" : "create procedure");
        return {};
    }
    // The engine refuses the drop; the op goes on.
    KitResult<KitResult<void>> drop_trigger(KitDatabase&, const std::string& name) const override {
        calls.push_back("drop trigger " + name);
        // The outer result succeeds and the inner one carries the engine's refusal. Returning the
        // error on the outer level instead would stop the list of ops.
        return KitResult<void>(kit_fail(KitError::with_message(KitErrorKind::Integrity, "no such trigger")));
    }
    KitResult<KitResult<void>> drop_procedure(KitDatabase&, const std::string& name) const override {
        calls.push_back("drop procedure " + name);
        // Here the inner result succeeds, so with drop_trigger the double covers both inner
        // outcomes.
        return KitResult<void>();
    }
};

// The statement travels in the op's name field; that is the text the services receive and the text
// fail_once has to match.
MigrationOp raw_sql(std::string sql) {
    MigrationOp op;
    op.kind = MigrationOpKind::RawSql;
    op.name = std::move(sql);
    return op;
}

// For ops aimed at something inside a table. The kind decides whether member is read as a column,
// an index, a unique constraint or a foreign key.
MigrationOp member_op(MigrationOpKind kind, std::string table, std::string member) {
    MigrationOp op;
    op.kind = kind;
    op.table = std::move(table);
    op.member = std::move(member);
    return op;
}

// With no ops given the migration runs nothing but is still recorded, which is enough for tests
// about versions and names.
Migration migration(int64_t version, std::string name, std::vector<MigrationOp> ops = {}) {
    return Migration{version, std::move(name), std::move(ops)};
}

// t(id, c) in the engine; the target schema may drop c or index t.
Schema t_schema(bool with_c, std::vector<Index> t_indexes = {}) {
    // Column ids are fixed by hand: id is 1, c is 2 and v is 3 whether or not c is present.
    // Dropping c therefore does not renumber v, and the two schemas stay comparable by id.
    std::vector<Column> columns = {column(1, "id")};
    if (with_c) columns.push_back(nullable(column(2, "c", StorageType::Text)));
    columns.push_back(nullable(column(3, "v")));
    Table p = keyed(1, "p", {column(1, "i")});
    Table c = keyed(2, "c", {column(1, "id"), nullable(column(2, "p_id"))});
    // The parent column is p.i, not a column called id, so a guard key or an error text that shows
    // "i" comes from the foreign key's own parent column.
    c.foreign_keys = {testing::foreign_key("fk", {"p_id"}, "p", OnDeleteAction::Restrict, {"i"})};
    Table users = keyed(3, "users", {column(1, "id"), nullable(column(2, "email", StorageType::Text))});
    users.unique_constraints = {UniqueConstraint{"u_email", {"email"}}};
    Table t = keyed(4, "t", columns);
    t.indexes = std::move(t_indexes);
    auto schema = Schema::from_tables({t, p, c, users});
    // A helper that returns a value cannot use ASSERT, so a bad schema marks the test failed and
    // an empty Schema is returned to let the caller go on.
    EXPECT_TRUE(schema) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

// Starts with c present in both the engine and the kit's schema. Tests that drop or rename c swap
// the kit's schema first and leave the engine to the op under test.
class KitMigrationTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(t_schema(true));
        // A fatal failure in SetUp keeps the test body from running, so the bodies can dereference
        // db_ without checking it.
        ASSERT_TRUE(db_);
        commit_rows(*db_, "t", {R"({"id": 1, "c": "x", "v": 10})", R"({"id": 2, "c": "y", "v": 20})"});
    }

    // Scans the record table directly, at a read point taken anew on each call, so it sees what
    // the last run committed and exposes the raw columns.
    std::vector<core::Row> recorded() {
        auto at = core::current_read_point(db_->engine()->core());
        EXPECT_TRUE(at);
        auto rows = db_->scan_rows(kSchemaMigrationsTable, *at);
        EXPECT_TRUE(rows) << rows.error().text();
        return rows.value_or(std::vector<core::Row>{});
    }

    std::vector<std::string> engine_columns(std::string_view table) {
        auto handle = core::table_handle(*db_->engine(), table);
        EXPECT_TRUE(handle);
        std::vector<std::string> names;
        if (!handle) return names;
        // The schema is reached through the guard, so the names are copied out as strings while
        // the lock is held and stay valid after it is released.
        core::TableLockGuard guard = core::lock_table(*handle);
        for (const core::ColumnDef& def : guard.table().schema().columns) names.push_back(def.name);
        return names;
    }

    // Rows are rendered by the kit's current schema, not the engine's. When the kit's schema lacks
    // c but the engine still has it, the text shows id and v alone, so pair this with
    // engine_columns to see what is stored.
    std::vector<std::string> committed(std::string_view table) {
        KitTransaction txn = db_->begin();
        auto read = txn.table_rows(table);
        // Rollback consumes the transaction, hence the move. It comes before the result is
        // checked, so a failed read does not leave the transaction open.
        std::move(txn).rollback();
        EXPECT_TRUE(read) << read.error().text();
        return read ? shown(*read) : std::vector<std::string>{};
    }

    std::shared_ptr<KitDatabase> db_;
    RecordingServices services_;
};

TEST_F(KitMigrationTest, AppliesInVersionOrderAndRecordsEach) {
    // Listed as 3, 1, 2 on purpose for the test: the expected calls "s2", "s3" can only come from
    // sorting by version, and version 1 has no ops, so it leaves no call.
    const std::vector<Migration> list = {migration(3, "three", {raw_sql("s3")}), migration(1, "init"),
                                         migration(2, "two", {raw_sql("s2")})};
    ASSERT_TRUE(migrate_database(*db_, list, services_));
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"s2", "s3"}));
    const std::vector<core::Row> rows = recorded();
    // Three rows for two calls: the migration without ops is recorded like the others.
    ASSERT_EQ(rows.size(), 3u);
    std::set<int64_t> versions;
    for (const core::Row& row : rows) {
        // Versions sit in column 1, counting from 0. They are gathered in a set because the order
        // of the scan is not part of what is checked.
        versions.insert(row.columns.at(1).as_int64());
        EXPECT_EQ(row_text(row, 5), "0.64.14");
        EXPECT_EQ(row_text(row, 6), "applied");
        // The text in column 4 differs from run to run, so its length is checked and not its
        // content.
        EXPECT_EQ(row_text(row, 4)->size(), 20u);
        if (row.columns.at(1).as_int64() == 1) {
            // A literal for the migration named "init" with no ops. A change in how column 3 is
            // produced shows up here, even if writing and comparing changed together.
            EXPECT_EQ(row_text(row, 3), "6408373a4372a2c49859db2a4548ea43308e5ba7dd3609998ca376606cf09757");
            EXPECT_EQ(row_text(row, 2), "init");
        }
    }
    EXPECT_EQ(versions, (std::set<int64_t>{1, 2, 3}));

    // A rerun writes nothing.
    ASSERT_TRUE(migrate_database(*db_, list, services_));
    // Still the two calls of the first run: no op ran again.
    EXPECT_EQ(services_.calls.size(), 2u);
    EXPECT_EQ(recorded().size(), 3u);
}

// Each migration is recorded right after its ops: a rerun after the third
// fails applies only the third.
TEST_F(KitMigrationTest, RerunAfterAFailureStartsAtTheFailedMigration) {
    const std::vector<Migration> list = {migration(1, "one", {raw_sql("s1")}), migration(2, "two", {raw_sql("s2")}),
                                         migration(3, "three", {raw_sql("s3")})};
    // Arms one failure, so the same list can be run twice without touching the double in between.
    services_.fail_once = {"s3"};
    auto failed = migrate_database(*db_, list, services_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "storage error: statement failed");
    // Migrations 1 and 2 were recorded before 3 failed, and the failure did not take their records
    // back.
    EXPECT_EQ(recorded().size(), 2u);
    ASSERT_TRUE(migrate_database(*db_, list, services_));
    // s1 and s2 come from the first run and s3 from the second. A rerun that began at the start
    // would give s1 and s2 twice.
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(KitMigrationTest, PassedOverMigrationsMustBeTheRecordedOnes) {
    // Leaves a gap at version 2 and makes 3 the highest recorded version, so lists that contain 1
    // or 2 have those versions passed over.
    ASSERT_TRUE(migrate_database(*db_, {migration(1, "one"), migration(3, "three")}, services_));
    // Version names the migration expected in the error, not the last one in the list.
    struct Case {
        std::vector<Migration> list;
        std::string version;
    };
    // In the first list version 1 is recorded under another name. In the second, version 2 lies
    // below the recorded 3 but was never recorded. Both end with a valid version 4, which must not
    // run either.
    const std::vector<Case> refused = {
        {{migration(1, "one changed"), migration(4, "four", {raw_sql("s4")})}, "1"},
        {{migration(2, "never"), migration(4, "four", {raw_sql("s4")})}, "2"},
    };
    for (const Case& c : refused) {
        auto result = migrate_database(*db_, c.list, services_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, KitErrorKind::Migration);
        // The space after the number matters: without it "migration 1" would also match a message
        // about migration 10.
        EXPECT_TRUE(result.error().message.starts_with("migration " + c.version + " ")) << result.error().text();
    }
    // The passed-over entries are checked before any op runs, so s4 never reaches the services.
    EXPECT_TRUE(services_.calls.empty());
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(KitMigrationTest, OpRefusals) {
    struct Case {
        MigrationOp op;
        std::string text;
    };
    // The kit's schema is still the one from SetUp, with c in it and without ix or u. That is why
    // dropping c is refused: the drop is only accepted once the target schema no longer has the
    // column.
    const std::vector<Case> refused = {
        {member_op(MigrationOpKind::DropColumn, "t", "c"), "migration error: drop_column: target schema still contains t.c"},
        {member_op(MigrationOpKind::DropColumn, "nope", "c"), "migration error: drop_column: table nope not found in schema"},
        {member_op(MigrationOpKind::AddIndex, "t", "ix"), "migration error: add_index: index ix not found on table t in schema"},
        {member_op(MigrationOpKind::AddUnique, "t", "u"), "migration error: add_unique: unique constraint u not found on table t"},
        {member_op(MigrationOpKind::AlterColumn, "t", "zz"), "migration error: column t.zz not found in current or target schema"},
    };
    for (const Case& c : refused) {
        auto result = apply_migration_ops(*db_, {c.op}, services_);
        // An unexpected success is turned into text, so the mismatch prints beside the expected
        // refusal.
        EXPECT_EQ(result ? std::string("(succeeded)") : result.error().text(), c.text);
    }
    // The refusals came before any change: the engine still has the three columns in their first
    // order.
    EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "c", "v"}));
}

TEST_F(KitMigrationTest, ForeignKeyBackfill) {
    commit_rows(*db_, "p", {R"({"i": 1})"});
    // Children 1 and 2 point at parent 1, and child 3 has no p_id. A null reference needs no
    // parent and adds nothing to a count.
    commit_rows(*db_, "c", {R"({"id": 1, "p_id": 1})", R"({"id": 2, "p_id": 1})", R"({"id": 3})"});
    ASSERT_TRUE(apply_migration_ops(*db_, {member_op(MigrationOpKind::AddForeignKey, "c", "fk")}, services_));
    // The repeat shows that the backfill sets the count from the rows and does not add to it: two
    // children give 2 after both runs, where adding would give 4.
    ASSERT_TRUE(apply_migration_ops(*db_, {member_op(MigrationOpKind::AddForeignKey, "c", "fk")}, services_));
    auto guards = db_->scan_rows(kRowGuardsTable, *core::current_read_point(db_->engine()->core()));
    ASSERT_TRUE(guards);
    ASSERT_EQ(guards->size(), 1u);
    // The key names the parent side: table p, column i, value 1. One parent that is referred to
    // gives one guard row, however many children it has.
    EXPECT_EQ(row_text(guards->front(), 1), "rg:p:i:1");
    // Column 4 holds the number of children that refer to the parent, here rows 1 and 2.
    EXPECT_EQ(guards->front().columns.at(4).as_int64(), 2);

    // Parent 7 does not exist. The fixture's commit lets this row in, so the backfill is what has
    // to find it.
    commit_rows(*db_, "c", {R"({"id": 4, "p_id": 7})"});
    auto orphan = apply_migration_ops(*db_, {member_op(MigrationOpKind::AddForeignKey, "c", "fk")}, services_);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "foreign key violation: fk references missing parent p(i:7)");
}

TEST_F(KitMigrationTest, UniqueBackfillAndDrop) {
    // User 3 has no email, and the backfill must accept it beside the two distinct values.
    commit_rows(*db_, "users", {R"({"id": 1, "email": "a"})", R"({"id": 2, "email": "b"})", R"({"id": 3})"});
    ASSERT_TRUE(apply_migration_ops(*db_, {member_op(MigrationOpKind::AddUnique, "users", "u_email")}, services_));
    KitTransaction txn = db_->begin();
    // The value "a" belongs to user 1, committed before the op ran. The refusal comes from insert
    // itself, not from the commit.
    EXPECT_EQ(txn.insert("users", object(R"({"id": 9, "email": "a"})")).error().text(),
              "duplicate key: unique constraint u_email on users");
    std::move(txn).rollback();
    ASSERT_TRUE(apply_migration_ops(*db_, {member_op(MigrationOpKind::DropUnique, "users", "u_email")}, services_));
    KitTransaction after = db_->begin();
    // The very insert refused above now passes, and committing it leaves users 1 and 9 both with
    // "a".
    EXPECT_TRUE(after.insert("users", object(R"({"id": 9, "email": "a"})")));
    ASSERT_TRUE(std::move(after).commit());
    // Adding the constraint again meets that pair. The backfill reports existing rows as a
    // migration error, unlike the duplicate key error that an insert gets.
    auto clash = apply_migration_ops(*db_, {member_op(MigrationOpKind::AddUnique, "users", "u_email")}, services_);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().text(), "migration error: cannot add unique constraint u_email on users: existing rows violate it");
}

// An added index is built over the rows where they are: the table keeps
// its id (a rebuild would put a new table in its place), a repeat finds the
// index already there, and a failed build leaves no index behind.
TEST_F(KitMigrationTest, AddIndexBuildsOnlyTheIndex) {
    Index by_cv;
    by_cv.name = "by_cv";
    by_cv.columns = {"c", "v"};
    // The op carries just the index name; its columns are read from this schema. Without the swap
    // the op would fail with "index by_cv not found on table t in schema".
    db_->replace_schema(t_schema(true, {by_cv}));
    auto engine_indexes = [&] {
        auto handle = core::table_handle(*db_->engine(), "t");
        EXPECT_TRUE(handle);
        std::vector<std::string> names;
        if (!handle) return names;
        core::TableLockGuard guard = core::lock_table(*handle);
        for (const core::IndexDef& def : guard.table().schema().indexes) names.push_back(def.name);
        return names;
    };
    const std::vector<MigrationOp> add = {member_op(MigrationOpKind::AddIndex, "t", "by_cv")};
    {
        // The scope ends with this block and takes the armed fault with it, so the next run of the
        // same op goes through.
        fault::testing::InjectionScope scope;
        fault::testing::arm("index.publish.before", fault::FailAction{});
        ASSERT_FALSE(apply_migration_ops(*db_, add, services_));
        EXPECT_EQ(engine_indexes(), std::vector<std::string>{});
    }
    // Taken before the build that succeeds, so a table put in place of t would show as a different
    // id afterwards.
    const auto table_id = core::table_id_by_name(db_->engine()->core(), "t");
    ASSERT_TRUE(table_id);
    ASSERT_TRUE(apply_migration_ops(*db_, add, services_));
    // An index over two columns is held by the engine as one index per column, named after the
    // index and the column: by_cv over c and v gives by_cv_c and by_cv_v.
    EXPECT_EQ(engine_indexes(), (std::vector<std::string>{"by_cv_c", "by_cv_v"}));
    EXPECT_EQ(core::table_id_by_name(db_->engine()->core(), "t").value_or(0), *table_id);
    ASSERT_TRUE(apply_migration_ops(*db_, add, services_));
    // Still two names, so the repeat neither added a second pair nor failed on the existing one.
    EXPECT_EQ(engine_indexes(), (std::vector<std::string>{"by_cv_c", "by_cv_v"}));
    EXPECT_EQ(committed("t"), (std::vector<std::string>{R"({"id":1,"c":"x","v":10})", R"({"id":2,"c":"y","v":20})"}));
}

TEST_F(KitMigrationTest, DropColumnRebuildsTheTableWhole) {
    // The op needs a target schema without c. The engine's table keeps c until the migration has
    // run.
    db_->replace_schema(t_schema(false));
    ASSERT_TRUE(migrate_database(*db_, {migration(1, "drop c", {member_op(MigrationOpKind::DropColumn, "t", "c")})},
                                 services_));
    EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "v"}));
    EXPECT_EQ(committed("t"), (std::vector<std::string>{R"({"id":1,"v":10})", R"({"id":2,"v":20})"}));
    // Written and read back as the schema file.
    auto reopened_schema = db_->schema().table("t");
    ASSERT_NE(reopened_schema, nullptr);
    EXPECT_EQ(reopened_schema->column("c"), nullptr);
}

// Whichever step fails, the old table stays whole and no rebuilding table
// is left behind.
TEST_F(KitMigrationTest, FailedRebuildLeavesOneWholeTable) {
    // The kit's schema is ahead of the engine for the whole loop, which is why the expectations
    // inside it differ between engine_columns and committed.
    db_->replace_schema(t_schema(false));
    const std::vector<MigrationOp> drop = {member_op(MigrationOpKind::DropColumn, "t", "c")};
    // The points are tried one at a time, on the same database. Each pass thus also starts from
    // what the failure before it left.
    for (const char* point : {"kit.rebuild.create", "kit.rebuild.copy", "kit.rebuild.replace"}) {
        // Declared inside the loop so the point armed in one pass is gone before the next one arms
        // its own.
        fault::testing::InjectionScope scope;
        fault::testing::arm(point, fault::FailAction{});
        auto failed = apply_migration_ops(*db_, drop, services_);
        ASSERT_FALSE(failed) << point;
        EXPECT_EQ(failed.error().text(), std::string("storage error: injected fault at `") + point + "`");
        EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "c", "v"})) << point;
        // The rebuild fills a table under a building name before it replaces the old one. The name
        // is made from a prefix, the table's name and a number, and must be free again after a
        // failure.
        const std::string leftover = std::string(core::kBuildingTablePrefix) + "kit_rebuild_t_0";
        EXPECT_FALSE(core::building_table_id_by_name(db_->engine()->core(), leftover)) << point;
        // The rows print without c because they are rendered by the kit's schema; the line on
        // engine_columns shows that the engine still holds it.
        EXPECT_EQ(committed("t"), (std::vector<std::string>{R"({"id":1,"v":10})", R"({"id":2,"v":20})"})) << point;
    }
    // After three failures the same op succeeds with no cleanup in between.
    ASSERT_TRUE(apply_migration_ops(*db_, drop, services_));
    EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "v"}));
}

// A commit between the read of the rows and the replacement would be lost.
TEST_F(KitMigrationTest, RebuildRefusesATableThatTookCommits) {
    db_->replace_schema(t_schema(false));
    fault::testing::InjectionScope scope;
    // Runs inside the migration at the moment just before the replacement, when the rows have
    // already been copied. An ASSERT in here leaves the callback and not the test.
    auto writer = std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view) {
        // Disarmed first, so the callback runs once and nothing after it stops at this point
        // again.
        fault::testing::disarm("kit.rebuild.replace");
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.stage_insert_row("t", object(R"({"id": 3, "v": 30})")));
        ASSERT_TRUE(std::move(txn).commit());
    });
    fault::testing::arm("kit.rebuild.replace", fault::CallbackAction{writer});
    auto refused = apply_migration_ops(*db_, {member_op(MigrationOpKind::DropColumn, "t", "c")}, services_);
    ASSERT_FALSE(refused);
    // The kind is Conflict, not Storage or Migration: the table changed underneath the rebuild.
    EXPECT_EQ(refused.error().kind, KitErrorKind::Conflict) << refused.error().text();
    EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "c", "v"}));
    // The two seeded rows and the writer's row 3. A rebuild that went through would have kept only
    // the two it had read.
    EXPECT_EQ(committed("t").size(), 3u);
}

TEST_F(KitMigrationTest, TableOpsAndAlterColumn) {
    // The target schema renames c (same id) and adds a table the engine lacks.
    Schema target = t_schema(true);
    std::vector<Table> tables = target.tables();
    for (Table& table : tables) {
        // Position 1 is c in this schema. Its id stays 2, and that id is what ties the new name to
        // the engine's column.
        if (table.name == "t") table.columns[1].name = "c2";
    }
    // Id 9 keeps clear of the ids 1 to 4 used by t_schema.
    Table extra = keyed(9, "extra", {column(1, "id")});
    tables.push_back(extra);
    auto renamed = Schema::from_tables(std::move(tables));
    ASSERT_TRUE(renamed);
    db_->replace_schema(std::move(*renamed));
    MigrationOp create;
    create.kind = MigrationOpKind::CreateTable;
    create.name = "extra";
    // The second create finds the table there and succeeds. The alter op names the column by its
    // old name, c; it is missing from the target schema by that name, and its id leads to c2.
    ASSERT_TRUE(apply_migration_ops(*db_, {create, create, member_op(MigrationOpKind::AlterColumn, "t", "c")}, services_));
    EXPECT_EQ(engine_columns("t"), (std::vector<std::string>{"id", "c2", "v"}));
    EXPECT_EQ(engine_columns("extra"), (std::vector<std::string>{"id"}));
    // The values x and y are kept under the new name, so the rename did not drop the column and
    // add another.
    EXPECT_EQ(committed("t"), (std::vector<std::string>{R"({"id":1,"c2":"x","v":10})", R"({"id":2,"c2":"y","v":20})"}));

    // Dropping a table clears its unique keys; a second drop still succeeds.
    KitTransaction txn = db_->begin();
    // Puts a unique key for "a" into the key table, so the check after the drop has something to
    // find if the keys were left.
    ASSERT_TRUE(txn.insert("users", object(R"({"id": 1, "email": "a"})")));
    ASSERT_TRUE(std::move(txn).commit());
    MigrationOp drop;
    drop.kind = MigrationOpKind::DropTable;
    drop.name = "users";
    ASSERT_TRUE(apply_migration_ops(*db_, {drop, drop}, services_));
    EXPECT_FALSE(core::table_id_by_name(db_->engine()->core(), "users"));
    auto keys = db_->scan_rows(kUniqueKeysTable, *core::current_read_point(db_->engine()->core()));
    ASSERT_TRUE(keys);
    // The whole key table can be checked because users is the one table in this schema with a
    // unique constraint.
    EXPECT_TRUE(keys->empty());
}

TEST_F(KitMigrationTest, SeamsAndTheirDoubles) {
    // Left without a definition: neither the unavailable services nor the recording double reads
    // it.
    MigrationOp trigger;
    trigger.kind = MigrationOpKind::CreateTrigger;
    MigrationOp drop_procedure;
    drop_procedure.kind = MigrationOpKind::DropProcedure;
    drop_procedure.name = "p1";
    MigrationOp drop_trigger;
    drop_trigger.kind = MigrationOpKind::DropTrigger;
    drop_trigger.name = "g1";
    MigrationOp view;
    view.kind = MigrationOpKind::CreateView;
    // The quote inside the name is deliberate input: in the statement it must come out doubled, as
    // "v""1", or the identifier would end early.
    view.view = ViewSpec{"v\"1", "SELECT 1"};
    MigrationOp vtable;
    vtable.kind = MigrationOpKind::CreateVirtualTable;
    // With an empty argument list the statement ends after the module name, with no parentheses.
    vtable.virtual_table = VirtualTableSpec{"vt", "fts", {}};
    db_->replace_schema(t_schema(true));
    // The op holds just the names. The type and flags logged for c are taken from the target
    // schema.
    const MigrationOp add = member_op(MigrationOpKind::AddColumn, "t", "c");

    struct Case {
        MigrationOp op;
        std::string refusal;
    };
    const std::vector<Case> seams = {
        {raw_sql("SELECT 1"), "unsupported feature: SQL statements are not available"},
        {add, "unsupported feature: adding a column is not available"},
        {trigger, "unsupported feature: stored triggers are not available"},
        {drop_trigger, "unsupported feature: stored triggers are not available"},
        {drop_procedure, "unsupported feature: stored procedures are not available"},
    };
    for (const Case& c : seams) {
        // Ops are run singly, since the first refusal would end a list and hide the others.
        auto refused = apply_migration_ops(*db_, {c.op}, unavailable_migration_services());
        EXPECT_EQ(refused ? std::string("(succeeded)") : refused.error().text(), c.refusal);
    }
    // One list for all seven ops. The inner refusal that the double returns for the trigger drop
    // must not stop it, and the entries after "drop trigger g1" show that it did not.
    ASSERT_TRUE(apply_migration_ops(*db_, {raw_sql("SELECT 1"), add, trigger, drop_trigger, drop_procedure, view, vtable},
                                    services_));
    // The virtual table statement is the one that asks for a fresh session; the view and the plain
    // statement run in the session at hand.
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"SELECT 1", "add t.c bytes flags 1", "create trigger",
                                                         "drop trigger g1", "drop procedure p1",
                                                         R"(CREATE VIEW "v""1" AS SELECT 1)",
                                                         R"(CREATE VIRTUAL TABLE "vt" USING "fts" +session)"}));
    // Production migrations run their SQL on the worker; a statement that
    // fails fails the migration, which is not recorded.
    auto production = db_->migrate({migration(1, "sql", {raw_sql("SELECT 1")})});
    ASSERT_TRUE(production) << production.error().text();
    auto failing = db_->migrate({migration(2, "bad sql", {raw_sql("SELEC 1")})});
    ASSERT_FALSE(failing);
    auto applied = read_applied_migrations(*db_);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->back().version, 1);
    // Version 2 is used again with another name and statement. That is accepted only because the
    // failed try left no record to compare with.
    auto retried = db_->migrate({migration(2, "good sql", {raw_sql("SELECT 2")})});
    EXPECT_TRUE(retried) << retried.error().text();
}

// The virtual-table ops run their statements: no module is registered here,
// so the create reaches the module registry's refusal and is not recorded,
// while dropping a missing name succeeds.
TEST_F(KitMigrationTest, VirtualTableOpsRunTheirStatements) {
    MigrationOp create;
    create.kind = MigrationOpKind::CreateVirtualTable;
    // Written with a capital, while the refusal below says fts: the module name is lowered before
    // it is looked up.
    create.virtual_table = VirtualTableSpec{"vt", "Fts", {"body"}};
    auto refused = db_->migrate({migration(1, "vtable", {create})});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("external table module fts is not registered"), std::string::npos)
        << refused.error().text();
    MigrationOp drop;
    drop.kind = MigrationOpKind::DropVirtualTable;
    drop.name = "vt";
    // Version 1 is still free since the refused create left no record, and the table name was
    // never made, so this is a drop of something missing.
    auto dropped = db_->migrate({migration(1, "drop vtable", {drop})});
    EXPECT_TRUE(dropped) << dropped.error().text();
    auto applied = read_applied_migrations(*db_);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->size(), 1u);
    EXPECT_EQ(applied->back().name, "drop vtable");
}

}  // namespace
}  // namespace rerazuder::kit

namespace rerazuder::kit {
namespace {

// Has no seeded database: its tests create their own, because they need different starting schemas
// and some reopen a root by path.
class KitMigrationColumns : public testing::KitDatabaseFixture {};

// The engine adds the column; the kit writes it and SQL reads it back. The
// SQL session replaced after the change keeps the views made before it.
TEST_F(KitMigrationColumns, AddColumnReachesTheEngineAndViewsSurviveTheNewSession) {
    auto db = create_db(t_schema(false));
    ASSERT_TRUE(db);
    commit_rows(*db, "t", {R"({"id": 1, "v": 10})"});
    const MigrationServices& services = kit_migration_services();
    // Made before the column is added, since a view made afterwards would not show whether the new
    // session takes over earlier ones.
    ASSERT_TRUE(services.run_sql(*db, "CREATE VIEW tv AS SELECT id FROM t", false));
    db->replace_schema(t_schema(true));
    auto added = migrate_database(*db, {migration(1, "add c", {member_op(MigrationOpKind::AddColumn, "t", "c")})},
                                  services);
    ASSERT_TRUE(added) << added.error().text();
    // Goes through the kit with the new column filled, so the read below proves that the kit and
    // the SQL session agree on where c is.
    commit_rows(*db, "t", {R"({"id": 2, "c": "z", "v": 20})"});
    auto read = run_sql_statement_on_worker(*db, "SELECT c FROM t WHERE id = 2");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0]->num_rows(), 1u);
    auto through_view = run_sql_statement_on_worker(*db, "SELECT id FROM tv");
    ASSERT_TRUE(through_view) << through_view.error().text();
    ASSERT_EQ(through_view->size(), 1u);
    // Two rows: the view was carried over and also sees row 2, written after the session was
    // replaced.
    EXPECT_EQ((*through_view)[0]->num_rows(), 2u);
}

// An add finds the engine's column of that name there: the same column is
// taken over with its id, another one is refused.
TEST_F(KitMigrationColumns, AddColumnTakesOverOnlyTheSameColumn) {
    const MigrationServices& services = kit_migration_services();
    auto db = create_db(t_schema(true));
    ASSERT_TRUE(db);
    const std::vector<Migration> add = {migration(1, "add c", {member_op(MigrationOpKind::AddColumn, "t", "c")})};
    Schema other = t_schema(true);
    std::vector<Table> tables = other.tables();
    for (Table& table : tables) {
        // The engine holds c as text, so asking for the same name as an integer column makes the
        // two differ.
        if (table.name == "t") table.columns[1].storage_type = StorageType::Int64;
    }
    auto differs = Schema::from_tables(std::move(tables));
    ASSERT_TRUE(differs);
    db->replace_schema(std::move(*differs));
    auto refused = migrate_database(*db, add, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "validation error: column c already exists");

    // The refused add changed nothing, so putting the matching definition back is enough for the
    // same migration to succeed.
    db->replace_schema(t_schema(true));
    auto same = migrate_database(*db, add, services);
    ASSERT_TRUE(same) << same.error().text();
    ASSERT_NE(db->schema().table("t"), nullptr);
    // The id is the engine's 2 from creation. A second id for c would leave the kit and the engine
    // addressing different columns.
    EXPECT_EQ(db->schema().table("t")->column("c")->id, 2u);
    commit_rows(*db, "t", {R"({"id": 1, "c": "x", "v": 10})"});
    auto read = run_sql_statement_on_worker(*db, "SELECT c FROM t WHERE c = 'x'");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0]->num_rows(), 1u);
}

// s(id, v), later with c (the id the engine gives the next column) and an
// index on v.
Schema s_schema(bool migrated) {
    // v has id 3, leaving 2 unused. The engine's next id is therefore 4, one above the highest,
    // and not 3 as a count of the columns would suggest; c below must use that 4.
    Table s = keyed(1, "s", {column(1, "id"), nullable(column(3, "v"))});
    if (migrated) {
        s.columns.push_back(nullable(column(4, "c", StorageType::Text)));
        Index by_v;
        by_v.name = "by_v";
        by_v.columns = {"v"};
        s.indexes = {by_v};
    }
    auto schema = Schema::from_tables({s});
    EXPECT_TRUE(schema) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

// What the schema file, the engine and the records say after a reopen.
struct MigratedState {
    std::set<int64_t> recorded;
    bool kit_column = false;
    bool kit_index = false;
    bool engine_column = false;
    bool engine_index = false;
    // Starts true and is cleared by the first mismatch, unlike the flags above, which start false
    // and are set when something is found.
    bool ids_agree = true;
};

// Looks at table s alone. If the table is missing on either side the test is marked failed and the
// fields not yet filled keep their defaults.
MigratedState migrated_state(KitDatabase& db) {
    MigratedState state;
    auto applied = read_applied_migrations(db);
    EXPECT_TRUE(applied) << applied.error().text();
    for (const AppliedMigration& entry : applied.value_or(std::vector<AppliedMigration>{})) {
        state.recorded.insert(entry.version);
    }
    const Table* kit_table = db.schema().table("s");
    EXPECT_NE(kit_table, nullptr);
    if (kit_table == nullptr) return state;
    state.kit_column = kit_table->column("c") != nullptr;
    for (const Index& index : kit_table->indexes) state.kit_index = state.kit_index || index.name == "by_v";
    auto handle = core::table_handle(*db.engine(), "s");
    EXPECT_TRUE(handle);
    if (!handle) return state;
    core::TableLockGuard guard = core::lock_table(*handle);
    for (const core::ColumnDef& def : guard.table().schema().columns) {
        state.engine_column = state.engine_column || def.name == "c";
        // A column the kit does not know yet is skipped: a cut may leave the engine's column ahead
        // of the schema file, and that is not an id mismatch.
        const Column* kit_column = kit_table->column(def.name);
        if (kit_column != nullptr && kit_column->id != def.id) state.ids_agree = false;
    }
    for (const core::IndexDef& def : guard.table().schema().indexes) {
        // A prefix match, because the engine names its index after the index and the column: by_v
        // over v becomes by_v_v.
        state.engine_index = state.engine_index || def.name.starts_with("by_v");
    }
    return state;
}

// Makes a root with `make`, runs `work` on it in a child killed at each step
// of each of its publications in turn, and hands every killed root to
// `check` under a trace naming the kill. Returns how many were killed. The
// roots are named `prefix` and a count, so calls sharing a directory give
// different prefixes.
int check_each_killed_root(const testing::ScratchDir& dir, const std::function<void(const std::string&)>& make,
                           const std::function<void(KitDatabase&)>& work,
                           const std::function<void(const std::string&)>& check,
                           const std::string& prefix = "killed-") {
    int cases = 0;
    // Counted apart from cases: the last root of each step is made but not killed, and it still
    // needs a name of its own.
    int roots = 0;
    for (core::PublishStep step : testing::kEveryPublishStep) {
        // No upper limit is needed, as the loop ends at the first run that finishes. If the work
        // publishes 5 times, publications 1 to 5 are killed, the sixth is never reached, and one
        // step gives 5 cases and 6 roots.
        for (int publication = 1;; ++publication) {
            const std::string path = dir.at(prefix + std::to_string(roots++));
            make(path);
            // An ASSERT inside make only leaves make, so the failure is asked for here. It also
            // ends the loop after a fatal failure in an earlier check.
            if (::testing::Test::HasFatalFailure()) return cases;
            const bool killed = testing::killed_at_publish_step(step, publication, [&] {
                // The child opens the root itself, so the parent holds no handle on it when check
                // opens the same path.
                auto db = KitDatabase::open(path);
                if (db) work(**db);
            });
            if (!killed) break;
            ++cases;
            SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(step)) + " of publication " +
                         std::to_string(publication));
            check(path);
        }
    }
    return cases;
}

// A migrate killed at any step of any of its publications (the added
// column's, the record table's, the index's, the schema file's) leaves a
// root whose schema file holds every recorded migration's change, and the
// same run again (target schema set, same list) finishes it: the schema
// file, the engine and the records agree, and the added column takes rows
// after a reopen. The index first has the record table made beside it.
TEST_F(KitMigrationColumns, MigrateKilledAtAnyPublicationIsOneRerunAwayFromTheWholeMigration) {
    const Migration add_c = migration(1, "add c", {member_op(MigrationOpKind::AddColumn, "s", "c")});
    const Migration index_v = migration(2, "index v", {member_op(MigrationOpKind::AddIndex, "s", "by_v")});
    // The same op under version 1. Migrations run in version order, so reordering the list alone
    // would not make the index come first.
    Migration index_first = index_v;
    index_first.version = 1;
    Migration add_after = add_c;
    add_after.version = 2;
    const auto make = [&](const std::string& path) {
        // The handle closes when make returns, which leaves the path free for the child.
        auto created = KitDatabase::create(path, s_schema(false));
        ASSERT_TRUE(created) << created.error().text();
        commit_rows(**created, "s", {R"({"id": 1, "v": 10})"});
    };
    int cases = 0;
    for (const bool column_first : {true, false}) {
        SCOPED_TRACE(column_first ? "column first" : "index first");
        const std::vector<Migration> list = column_first ? std::vector<Migration>{add_c, index_v}
                                                         : std::vector<Migration>{index_first, add_after};
        // The same change carries a different version in the two orders, and the checks on
        // recorded versions need to know which.
        const int64_t column_version = column_first ? 1 : 2;
        const int64_t index_version = column_first ? 2 : 1;
        // The result of migrate is dropped because a killed child never reports one; a run that
        // does finish tells the loop above to go on to the next step.
        const auto work = [&](KitDatabase& db) {
            db.replace_schema(s_schema(true));
            (void)db.migrate(list);
        };
        const auto check = [&](const std::string& path) {
            {
                auto db = KitDatabase::open(path);
                ASSERT_TRUE(db) << db.error().text();
                const MigratedState killed_state = migrated_state(**db);
                // Checked in one direction: a recorded version must have its change, but a change
                // without a record is a normal state after a kill, and the rerun handles it.
                if (killed_state.recorded.contains(column_version)) {
                    EXPECT_TRUE(killed_state.kit_column);
                }
                if (killed_state.recorded.contains(index_version)) {
                    EXPECT_TRUE(killed_state.kit_index);
                }
                // The first schema file to name the index comes once the
                // index is durable (with the column first, the column's
                // migration already writes the whole target schema).
                if (!column_first && killed_state.kit_index) {
                    EXPECT_TRUE(killed_state.engine_index);
                }
                EXPECT_TRUE(killed_state.ids_agree);
                (*db)->replace_schema(s_schema(true));
                // The target schema has to be set again after the open, because the one set in the
                // killed child may never have reached the schema file.
                auto rerun = (*db)->migrate(list);
                ASSERT_TRUE(rerun) << rerun.error().text();
            }
            // The block above has closed its handle, so this state is read from what is on disk
            // and not from memory.
            auto db = KitDatabase::open(path);
            ASSERT_TRUE(db) << db.error().text();
            const MigratedState state = migrated_state(**db);
            EXPECT_EQ(state.recorded, (std::set<int64_t>{1, 2}));
            EXPECT_TRUE(state.kit_column && state.kit_index && state.engine_column && state.engine_index &&
                        state.ids_agree);
            commit_rows(**db, "s", {R"({"id": 2, "v": 20, "c": "z"})"});
            // Resets the database pointer held in the result, closing the root before it is opened
            // again.
            db->reset();
            auto reopened = KitDatabase::open(path);
            ASSERT_TRUE(reopened) << reopened.error().text();
            KitTransaction txn = (*reopened)->begin();
            auto rows = txn.table_rows("s");
            std::move(txn).rollback();
            ASSERT_TRUE(rows) << rows.error().text();
            // Row 1 was written before c existed and reads as null there, while row 2 keeps the
            // value given after the rerun.
            EXPECT_EQ(shown(*rows),
                      (std::vector<std::string>{R"({"id":1,"v":10,"c":null})", R"({"id":2,"v":20,"c":"z"})"}));
        };
        cases += check_each_killed_root(dir_, make, work, check, column_first ? "column-first-" : "index-first-");
    }
    // The column's and the index's table files and catalog, the record
    // table and the schema file are among the publications killed, in
    // either order.
    EXPECT_GE(cases, 2 * 4 * 12);
}

// A first migration that ends by building an index makes the record table
// and publishes the schema file in that index's own commit: stopped while
// the table is laid out, it leaves none of the three (nor the table's
// directory, whose id the rerun takes), and the rerun makes them and the
// record in two commits in all, the index's and the record's.
TEST_F(KitMigrationColumns, AnIndexEndingTheFirstMigrationMakesTheRecordTableInItsCommit) {
    const std::string path = dir_.at("index-commit");
    {
        auto created = KitDatabase::create(path, s_schema(false));
        ASSERT_TRUE(created) << created.error().text();
        commit_rows(**created, "s", {R"({"id": 1, "v": 10})"});
    }
    const Migration index_v = migration(1, "index v", {member_op(MigrationOpKind::AddIndex, "s", "by_v")});
    // Set inside the loop and used after it: the rerun must give the record table this same id.
    std::optional<std::uint64_t> next_id;
    for (const char* point : {"table.create.schema_file", "table.create.manifest"}) {
        SCOPED_TRACE(point);
        {
            auto db = KitDatabase::open(path);
            ASSERT_TRUE(db) << db.error().text();
            (*db)->replace_schema(s_schema(true));
            (*db)->engine()->core().catalog().read([&](const core::Catalog& catalog) {
                // Read before the migration starts, so it is the id the next table made will be
                // given.
                next_id = catalog.next_table_id;
            });
            fault::testing::InjectionScope scope;
            fault::testing::arm(point, fault::FailAction{});
            EXPECT_FALSE((*db)->migrate({index_v}));
            // The failed commit must leave no trace in the open engine either, not only on disk.
            EXPECT_FALSE(core::table_id_by_name((*db)->engine()->core(), kSchemaMigrationsTable));
        }
        // The table's files live in a directory named by its id. It is looked for after the handle
        // is closed, and one left behind would stand in the way of the rerun that takes the id
        // again.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path) / "tables" / std::to_string(*next_id)));
        auto reopened = KitDatabase::open(path);
        ASSERT_TRUE(reopened) << reopened.error().text();
        const MigratedState state = migrated_state(**reopened);
        EXPECT_TRUE(state.recorded.empty());
        EXPECT_FALSE(state.kit_index);
        EXPECT_FALSE(state.engine_index);
    }
    {
        auto db = KitDatabase::open(path);
        ASSERT_TRUE(db) << db.error().text();
        (*db)->replace_schema(s_schema(true));
        // Taken after the open and the schema swap, so the difference counts the commits of the
        // migration alone.
        const std::uint64_t before = (*db)->engine()->core().data_version();
        auto ran = (*db)->migrate({index_v});
        ASSERT_TRUE(ran) << ran.error().text();
        // One commit holds the index, the record table and the schema file, and the second adds
        // the record. A record table made on its own would make it 3.
        EXPECT_EQ((*db)->engine()->core().data_version(), before + 2);
        // The two stopped runs used up no id.
        EXPECT_EQ(core::table_id_by_name((*db)->engine()->core(), kSchemaMigrationsTable).value_or(0), *next_id);
    }
    auto reopened = KitDatabase::open(path);
    ASSERT_TRUE(reopened) << reopened.error().text();
    const MigratedState state = migrated_state(**reopened);
    EXPECT_EQ(state.recorded, (std::set<int64_t>{1}));
    EXPECT_TRUE(state.kit_index && state.engine_index && state.ids_agree);
}

// The SQL session a first migration's added column opens knows the record
// table, which was made before it.
TEST_F(KitMigrationColumns, RecordsReadThroughSqlAfterAFirstMigrationAddsAColumn) {
    auto db = create_db(t_schema(false));
    ASSERT_TRUE(db);
    db->replace_schema(t_schema(true));
    auto ran = migrate_database(*db, {migration(1, "add c", {member_op(MigrationOpKind::AddColumn, "t", "c")})},
                                kit_migration_services());
    ASSERT_TRUE(ran) << ran.error().text();
    // Reads the table by name through SQL, which works only if the session replaced for the new
    // column was built with the record table already in place.
    auto read = run_sql_statement_on_worker(*db, "SELECT version FROM __kit_schema_migrations");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0]->num_rows(), 1u);
}

}  // namespace
}  // namespace rerazuder::kit

namespace rerazuder::kit {
namespace {

class KitMigrationRerun : public testing::KitDatabaseFixture {};

// orders(id, qty) and log(id, v), which the trigger and procedure name.
Schema routine_schema() {
    // The definitions below refer to columns by id: 2 is qty in orders and v in log.
    Table orders = keyed(1, "orders", {column(1, "id"), nullable(column(2, "qty"))});
    Table log = keyed(2, "log", {column(1, "id"), nullable(column(2, "v"))});
    auto schema = Schema::from_tables({orders, log});
    EXPECT_TRUE(schema) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

// The parameter is both declared and returned under the given name, so procedure_op("n") and
// procedure_op("m") are valid procedures with the same name and different definitions.
MigrationOp procedure_op(std::string_view param) {
    MigrationOp op;
    op.kind = MigrationOpKind::CreateProcedure;
    op.procedure.json = testing::value(
        R"({"name":"echo","version":1,"mode":"read_only","params":[{"name":")" + std::string(param) +
        R"(","ty":{"kind":"int64"},"nullable":false}],"body":{"steps":[],"return_value":{"kind":"param","value":")" +
        std::string(param) + R"("}},"checksum":"","created_epoch":0,"updated_epoch":0})");
    return op;
}

// On the event it inserts into log a row whose v (id 2) takes the old qty (id 2) of the orders
// row. Update and delete both have an old row, so one program is valid for either and the two
// triggers differ in the event alone.
MigrationOp trigger_op(std::string_view event) {
    MigrationOp op;
    op.kind = MigrationOpKind::CreateTrigger;
    op.trigger.json = testing::value(
        R"({"name":"audit","version":1,"target":{"kind":"table","name":"orders"},"timing":"after","event":")" +
        std::string(event) +
        R"(","update_of":[],"target_columns":[],"program":{"steps":[{"kind":"insert","table":"log","cells":)"
        R"([{"column_id":2,"value":{"kind":"old_column","value":2}}]}]},"enabled":true,"checksum":"",)"
        R"("created_epoch":0,"updated_epoch":0})");
    return op;
}

// The name is fixed to docs, so two calls clash on the name and differ by module or arguments.
MigrationOp virtual_table_op(std::string module, std::vector<std::string> args) {
    MigrationOp op;
    op.kind = MigrationOpKind::CreateVirtualTable;
    op.virtual_table = VirtualTableSpec{"docs", std::move(module), std::move(args)};
    return op;
}

MigrationOp view_op(std::string sql) {
    MigrationOp op;
    op.kind = MigrationOpKind::CreateView;
    op.view = ViewSpec{"recent", std::move(sql)};
    return op;
}

// How many of the named object the engine holds.
std::size_t stored_count(const KitDatabase& db, MigrationOpKind kind, const std::string& name) {
    // A snapshot, so the lists are walked without holding a lock on the live catalog.
    const core::Catalog catalog = core::catalog_snapshot(*db.engine());
    std::size_t count = 0;
    switch (kind) {
        case MigrationOpKind::CreateProcedure:
            // The comparison adds 0 or 1. Counting on to the end, and not stopping at the first
            // match, is what exposes an object stored twice.
            for (const core::ProcedureEntry& entry : catalog.procedures) count += entry.procedure.name == name;
            break;
        case MigrationOpKind::CreateTrigger:
            for (const core::TriggerEntry& entry : catalog.triggers) count += entry.trigger.name == name;
            break;
        case MigrationOpKind::CreateVirtualTable:
            for (const core::ExternalTableEntry& entry : catalog.external_tables) {
                count += core::external_table_name(entry) == name;
            }
            break;
        // Kinds not listed give 0, so a test that passes one fails its count of 1.
        default: break;
    }
    return count;
}

// A migrate cut short after its create op and before its record leaves the
// object made and the migration pending. The same run again finishes it: the
// object is there once and the migration recorded. An object of the name
// made with another definition still refuses the create.
TEST_F(KitMigrationRerun, CreateOpsFindTheirOwnObjectAndRefuseAnother) {
    struct Case {
        std::string label;
        std::string name;
        MigrationOp op;
        MigrationOp other;
        std::string refusal;
    };
    // The last two rows cover the ways a virtual table can differ: by its arguments under one
    // module, and by the module itself with no arguments. The mixed case of Fts_Docs also puts the
    // lowered module name to the comparison.
    const std::vector<Case> cases = {
        {"procedure", "echo", procedure_op("n"), procedure_op("m"), "procedure echo already exists"},
        {"trigger", "audit", trigger_op("update"), trigger_op("delete"), "trigger audit already exists"},
        {"virtual table", "docs", virtual_table_op("fts_docs", {"tokenizer=ascii"}),
         virtual_table_op("fts_docs", {"tokenizer=simple"}), "table \"docs\" already exists"},
        {"virtual table module", "docs", virtual_table_op("Fts_Docs", {}), virtual_table_op("kv_store", {}),
         "table \"docs\" already exists"},
    };
    int roots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MigrationOpKind kind = c.op.kind;
        for (const bool same : {true, false}) {
            const std::string path = dir_.at("rerun-" + std::to_string(roots++));
            {
                auto created = KitDatabase::create(path, routine_schema());
                ASSERT_TRUE(created) << created.error().text();
                // Applying the op outside a migration makes the object and writes no record, the
                // same state as a migrate cut between the two.
                auto made = apply_migration_ops(**created, {c.op}, kit_migration_services());
                ASSERT_TRUE(made) << made.error().text();
            }
            auto db = KitDatabase::open(path);
            ASSERT_TRUE(db) << db.error().text();
            // The version and label are the same for both variants; only the definition decides
            // whether the create is taken as done or refused.
            auto rerun = (*db)->migrate({migration(1, c.label, {same ? c.op : c.other})});
            auto applied = read_applied_migrations(**db);
            ASSERT_TRUE(applied) << applied.error().text();
            if (same) {
                EXPECT_TRUE(rerun) << rerun.error().text();
                EXPECT_EQ(applied->size(), 1u);
            } else {
                ASSERT_FALSE(rerun);
                EXPECT_NE(rerun.error().text().find(c.refusal), std::string::npos) << rerun.error().text();
                // A refused create must not be recorded, or a later run would pass over a change
                // that was never made.
                EXPECT_TRUE(applied->empty());
            }
            // One in both variants: the matching rerun made no second object, and the refused one
            // did not remove the first.
            EXPECT_EQ(stored_count(**db, kind, c.name), 1u);
        }
    }
}

// Views live in the SQL session: one made before the cut is gone after the
// reopen, and within a session a create of the name replaces it, so a rerun
// succeeds either way and the view answers with the definition run last.
TEST_F(KitMigrationRerun, ViewOpsRerunInTheirSession) {
    auto db = create_db(routine_schema());
    ASSERT_TRUE(db);
    // The quantities 5 and 7 lie on either side of the filter qty > 6 used below, so the row count
    // tells which definition is answering.
    commit_rows(*db, "orders", {R"({"id": 1, "qty": 5})", R"({"id": 2, "qty": 7})"});
    ASSERT_TRUE(apply_migration_ops(*db, {view_op("SELECT id FROM orders")}, kit_migration_services()));
    auto rerun = db->migrate({migration(1, "view", {view_op("SELECT id FROM orders WHERE qty > 6")})});
    ASSERT_TRUE(rerun) << rerun.error().text();
    auto read = run_sql_statement_on_worker(*db, "SELECT id FROM recent");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    // Only order 2 has a quantity above 6. The first definition would give 2 rows.
    EXPECT_EQ((*read)[0]->num_rows(), 1u);
    // Closes the root before its path is opened again, and ends the SQL session together with its
    // view.
    db.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    // The record of version 1 outlives the session and the view does not, so a recorded view
    // migration is no promise that the view exists.
    EXPECT_FALSE(run_sql_statement_on_worker(**reopened, "SELECT id FROM recent"));
    // Version 1 repeats what was recorded and is passed over, so its view is not made again.
    // Version 2 is what creates it, and without the filter both orders come back.
    auto again = (*reopened)->migrate({migration(1, "view", {view_op("SELECT id FROM orders WHERE qty > 6")}),
                                       migration(2, "view again", {view_op("SELECT id FROM orders")})});
    ASSERT_TRUE(again) << again.error().text();
    auto all = run_sql_statement_on_worker(**reopened, "SELECT id FROM recent");
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0]->num_rows(), 2u);
}

// One migration making a procedure, a trigger and a virtual table, killed at
// any step of any of its publications: the same run again succeeds, records
// the migration, and each object is there once.
TEST_F(KitMigrationRerun, CreateOpsKilledAtAnyPublicationAreOneRerunAwayFromTheMigration) {
    // All three creates share one migration, so a kill can leave some objects made, others missing
    // and no record. The rerun then has to recognise its own objects one by one.
    const std::vector<Migration> list = {
        migration(1, "routines", {procedure_op("n"), trigger_op("update"),
                                  virtual_table_op("fts_docs", {"tokenizer=ascii"})})};
    const auto make = [&](const std::string& path) {
        auto created = KitDatabase::create(path, routine_schema());
        ASSERT_TRUE(created) << created.error().text();
    };
    const auto check = [&](const std::string& path) {
        {
            auto db = KitDatabase::open(path);
            ASSERT_TRUE(db) << db.error().text();
            // Nothing is asked of the killed state itself; what counts is that the same list
            // succeeds from wherever it stopped.
            auto rerun = (*db)->migrate(list);
            ASSERT_TRUE(rerun) << rerun.error().text();
        }
        auto db = KitDatabase::open(path);
        ASSERT_TRUE(db) << db.error().text();
        auto applied = read_applied_migrations(**db);
        ASSERT_TRUE(applied) << applied.error().text();
        // One record even when the kill came after the record was written, in which case the rerun
        // has nothing left to do.
        EXPECT_EQ(applied->size(), 1u);
        EXPECT_EQ(stored_count(**db, MigrationOpKind::CreateProcedure, "echo"), 1u);
        EXPECT_EQ(stored_count(**db, MigrationOpKind::CreateTrigger, "audit"), 1u);
        EXPECT_EQ(stored_count(**db, MigrationOpKind::CreateVirtualTable, "docs"), 1u);
    };
    const int cases = check_each_killed_root(dir_, make, [&](KitDatabase& db) { (void)db.migrate(list); }, check);
    // Each object's catalog change, the record table and the record are
    // among the publications killed.
    EXPECT_GE(cases, 4 * 5);
}

}  // namespace
}  // namespace rerazuder::kit
