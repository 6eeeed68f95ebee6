#include "query/src/providers/engine_scan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/include/ddl/catalog_commands.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/security/principal.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/security/user_accounts.h"
#include "core/include/security/user_entry.h"
#include "core/include/reads/minhash_index.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/conditions.h"
#include "core/include/database/catalog_access.h"
#include "query/tests/providers/ir_builders.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Scanned {
    std::string rows;  // shown(), batches joined by " / "
    std::string display;
    std::size_t batches = 0;
};

QueryResult<Scanned> run_scan(const EngineTable& table, const EngineScanRequest& request,
                              ExecutionReadPoint& read_point, SourceCounter& counter) {
    auto plan = scan_engine_table(table, request, read_point, counter);
    if (!plan) return fail(std::move(plan.error()));
    Scanned out;
    out.display = (*plan)->display();
    auto stream = (*plan)->execute(0, nullptr);
    if (!stream) return fail(std::move(stream.error()));
    while (true) {
        auto batch = (*stream)->next();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) break;
        if (out.batches > 0) out.rows += " / ";
        out.rows += (*batch)->num_columns() == 0 ? std::to_string((*batch)->num_rows()) + " rows" : shown(**batch);
        ++out.batches;
    }
    return out;
}

std::string text_of(const QueryResult<Scanned>& scanned) {
    if (!scanned) return "error: " + to_string(scanned.error());
    return scanned->rows;
}

// t: id Int64 primary key (1), owner Bytes (2), secret Bytes (3), score
// Int64 (4), tiny Int16 (5); ten rows, id 1..10, owner alice for odd ids and
// bob for even ones, score = 10 * id.
class EngineScanTest : public ProviderDatabase {
protected:
    void SetUp() override {
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "owner", type(core::TypeKind::Bytes)),
                     column(3, "secret", type(core::TypeKind::Bytes)), column(4, "score", type(core::TypeKind::Int64)),
                     column(5, "tiny", type(core::TypeKind::Int16))});
        std::vector<std::vector<core::Cell>> rows;
        for (std::int64_t id = 1; id <= 10; ++id) {
            rows.push_back({cell(1, core::Value::int64(id)), cell(2, text(id % 2 == 1 ? "alice" : "bob")),
                            cell(3, text("k" + std::to_string(id))), cell(4, core::Value::int64(10 * id)),
                            cell(5, core::Value::int64(id))});
        }
        insert("t", std::move(rows));
    }

    std::shared_ptr<const EngineTable> session_table(std::optional<core::Principal> principal = std::nullopt) {
        auto table = EngineTable::create(handle("t"), db(), "t", std::move(principal));
        EXPECT_TRUE(table.has_value());
        return *table;
    }

    static SourceCounter counter(std::uint64_t max_rows = 1'000'000, std::uint64_t max_bytes = 67'108'864) {
        return SourceCounter(SqlLimits{max_rows, max_bytes}, std::nullopt);
    }

    static core::QueryCondition pk(std::int64_t id) {
        return core::QueryCondition{core::QueryCondition::Pk{core::value_key_bytes(core::Value::int64(id))}};
    }
    static core::QueryCondition score_range(std::int64_t lo, std::int64_t hi) {
        return core::QueryCondition{core::QueryCondition::Range{4, lo, hi}};
    }

    core::Principal principal_of(const std::string& name) {
        std::optional<core::Principal> out;
        db()->core().catalog().read([&](const core::Catalog& catalog) {
            for (const core::UserEntry& user : catalog.users) {
                if (user.username == name) out = core::build_principal(user, catalog.roles);
            }
        });
        EXPECT_TRUE(out.has_value()) << name;
        return out.value_or(core::Principal{});
    }

    ExecutionReadPoint read_point_;
};

TEST_F(EngineScanTest, ReadsExactlyTheProjectionOrOnlyTheCount) {
    auto table = session_table();
    SourceCounter limits = counter();
    auto count = run_scan(*table, EngineScanRequest{{}, {}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(count.has_value()) << to_string(count.error());
    EXPECT_EQ(count->rows, "10 rows");
    EXPECT_EQ(count->display, "TervaneScanExec: mode=rows(10), batch_rows=65536");

    auto projected = run_scan(*table, EngineScanRequest{{3, 0}, {score_range(30, 50)}, std::nullopt}, read_point_,
                              limits);
    ASSERT_TRUE(projected.has_value()) << to_string(projected.error());
    EXPECT_EQ(projected->rows, "30,3 | 40,4 | 50,5");
    EXPECT_EQ(projected->display, "TervaneScanExec: mode=batch(3), batch_rows=65536");
}

// A conjunct judged once and then again with other values in its literals
// (as a plan shared by texts that differ only in literals asks) gets the
// class a fresh judgment of the new values gives, values that no condition
// can hold included.
TEST_F(EngineScanTest, AConjunctJudgedAgainWithOtherValuesGetsTheClassAFreshJudgmentGives) {
    const DataType i64 = of(plan::TypeKind::Int64);
    const DataType bytes = of(plan::TypeKind::Binary);
    struct Case {
        const char* label;
        Expr first;
        Expr other;
    };
    std::vector<Case> cases;
    cases.push_back({"key", eq(col(0, i64), int_lit(1)), eq(col(0, i64), int_lit(7))});
    cases.push_back({"key null", eq(col(0, i64), int_lit(1)), eq(col(0, i64), null_lit(i64))});
    cases.push_back({"narrow", eq(col(4, i64), int_lit(1)), eq(col(4, i64), int_lit(70'000))});
    cases.push_back({"range", binary(plan::BinaryOp::Gt, col(3, i64), int_lit(10)),
                     binary(plan::BinaryOp::Gt, col(3, i64), int_lit(kMax))});
    cases.push_back({"bytes", eq(col(1, bytes), text_lit("alice")), eq(col(1, bytes), text_lit("bob"))});
    cases.push_back({"between", between(col(0, i64), int_lit(2), int_lit(4)),
                     between(col(0, i64), int_lit(4), int_lit(2))});
    cases.push_back({"unsupported", binary(plan::BinaryOp::NotEq, col(0, i64), int_lit(1)),
                     binary(plan::BinaryOp::NotEq, col(0, i64), int_lit(2))});
    const auto table = session_table();
    for (const Case& c : cases) {
        const binder::FilterClass was = table->classify(c.first, 0);
        EXPECT_EQ(table->reclassify(c.other, 0, was), table->classify(c.other, 0)) << c.label;
    }
}

TEST_F(EngineScanTest, AnUnsupportedColumnTypeFailsOnlyWhenProjected) {
    auto table = session_table();
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{0}, {pk(2)}, std::nullopt}, read_point_, limits)), "2");
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{4}, {pk(2)}, std::nullopt}, read_point_, limits)),
              "error: arrow error: unsupported column type Int16 for SQL projection");
}

TEST_F(EngineScanTest, ConditionsPreselectSoAPointQueryReadsOneRow) {
    auto table = session_table();
    // One source row allowed: the whole table fails at its second row, the
    // point query reads only its own.
    SourceCounter point = counter(1);
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{0, 3}, {pk(7)}, std::nullopt}, read_point_, point)),
              "7,70");
    SourceCounter whole = counter(1);
    auto scanned = run_scan(*table, EngineScanRequest{{0, 3}, {}, std::nullopt}, read_point_, whole);
    ASSERT_FALSE(scanned.has_value());
    ASSERT_TRUE(scanned.error().is(QueryError::Kind::Core));
    EXPECT_EQ(to_string(scanned.error()), to_string(QueryError::core(core::Error::resource_limit_exceeded(
                                              "SQL source rows", 2, 1))));
    EXPECT_EQ(whole.rows(), 2u);  // stopped at the row that crossed

    SourceCounter none = counter();
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{0}, {score_range(kMax, std::numeric_limits<std::int64_t>::min())},
                                                         std::nullopt},
                               read_point_, none)),
              "");
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{0}, {pk(7), score_range(0, 60)}, std::nullopt},
                               read_point_, none)),
              "");
}

TEST_F(EngineScanTest, SourceLimitsFailAsTheStatementsLimitInsideAStatement) {
    auto table = session_table();
    query::test::RegistryFixture registry;
    RegisteredQuery query = registry.add();
    SourceCounter rows(SqlLimits{3, 67'108'864}, query);
    auto over = run_scan(*table, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, rows);
    ASSERT_FALSE(over.has_value());
    ASSERT_TRUE(over.error().is(QueryError::Kind::ResultLimitExceeded));
    EXPECT_EQ(over.error().as<ResultLimitExceeded>()->message, "SQL source row limit exceeded (4 > 3)");

    // Each row of one Int64 cell counts 8 bytes: the third crosses 20.
    SourceCounter bytes(SqlLimits{100, 20}, query);
    auto heavy = run_scan(*table, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, bytes);
    ASSERT_FALSE(heavy.has_value());
    ASSERT_TRUE(heavy.error().is(QueryError::Kind::ResultLimitExceeded));
    EXPECT_EQ(heavy.error().as<ResultLimitExceeded>()->message, "SQL source row memory limit exceeded (24 > 20 bytes)");

    SourceCounter outside(SqlLimits{100, 20}, std::nullopt);
    auto engine = run_scan(*table, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, outside);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(to_string(engine.error()), to_string(QueryError::core(core::Error::resource_limit_exceeded(
                                             "SQL source row bytes", 24, 20))));
}

TEST_F(EngineScanTest, EveryScanOfAnExecutionReadsAtItsFirstReadPoint) {
    create("u", {column(1, "k", type(core::TypeKind::Int64), true)});
    insert("u", {{cell(1, core::Value::int64(1))}});
    auto t = session_table();
    auto u = EngineTable::create(handle("u"), db(), "u", std::nullopt);
    ASSERT_TRUE(u.has_value());
    SourceCounter limits = counter();
    // The first scan fixes the execution's read point.
    EXPECT_EQ(text_of(run_scan(*t, EngineScanRequest{{}, {}, std::nullopt}, read_point_, limits)), "10 rows");
    insert("u", {{cell(1, core::Value::int64(2))}});
    EXPECT_EQ(text_of(run_scan(**u, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, limits)), "1");
    ExecutionReadPoint next_execution;
    EXPECT_EQ(text_of(run_scan(**u, EngineScanRequest{{0}, {}, std::nullopt}, next_execution, limits)), "1 | 2");
}

TEST_F(EngineScanTest, AMinHashSearchIsAnsweredByItsRetriever) {
    // The engine answers a MinHash condition from the column's index: the
    // rows sharing the query's members, none for a member no row holds.
    core::IndexDef minhash;
    minhash.name = "by_tag";
    minhash.column_id = 2;
    minhash.kind = core::IndexKind::MinHash;
    create("tagged", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "tag", type(core::TypeKind::Bytes))},
           {minhash});
    insert("tagged", {{cell(1, core::Value::int64(1)), cell(2, text("[\"a\"]"))}});
    auto table = EngineTable::create(handle("tagged"), db(), "tagged", std::nullopt);
    ASSERT_TRUE(table.has_value());
    SourceCounter limits = counter();
    const core::QueryCondition tag{
        core::QueryCondition::MinHashSimilar{2, {core::index::minhash_string_member_hash("a")}, 3}};
    EXPECT_EQ(text_of(run_scan(**table, EngineScanRequest{{0}, {tag}, std::nullopt}, read_point_, limits)), "1");
    const core::QueryCondition other{core::QueryCondition::MinHashSimilar{2, {11}, 3}};
    EXPECT_EQ(text_of(run_scan(**table, EngineScanRequest{{0}, {other}, std::nullopt}, read_point_, limits)), "");
}

TEST_F(EngineScanTest, ABitmapEqualityIsAnsweredFromTheBitmapIndex) {
    core::IndexDef bitmap;
    bitmap.name = "by_tag";
    bitmap.column_id = 2;
    bitmap.kind = core::IndexKind::Bitmap;
    create("tagged", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "tag", type(core::TypeKind::Bytes))},
           {bitmap});
    insert("tagged", {{cell(1, core::Value::int64(1)), cell(2, text("a"))}});
    insert("tagged", {{cell(1, core::Value::int64(2)), cell(2, text("b"))}});
    auto table = EngineTable::create(handle("tagged"), db(), "tagged", std::nullopt);
    ASSERT_TRUE(table.has_value());
    SourceCounter limits = counter();
    const core::QueryCondition tag{core::QueryCondition::BitmapEq{2, core::value_key_bytes(text("b"))}};
    EXPECT_EQ(text_of(run_scan(**table, EngineScanRequest{{0}, {tag}, std::nullopt}, read_point_, limits)), "2");
}

TEST_F(EngineScanTest, AHistoricalTableReadsItsPinnedReadPointWithoutConditions) {
    auto pin = core::begin_snapshot(db()->core());
    ASSERT_TRUE(pin.has_value());
    const core::SnapshotStamp at = pin->read_point();
    insert("t", {{cell(1, core::Value::int64(11)), cell(2, text("carol"))}});
    auto historical = EngineTable::create_as_of(handle("t"),
                                                HistoricalRead{at, std::make_shared<core::SnapshotPin>(std::move(*pin))},
                                                TableBinding{"t", std::nullopt, db(), false}, "__tervane_as_of_1");
    ASSERT_TRUE(historical.has_value());
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(**historical, EngineScanRequest{{}, {}, std::nullopt}, read_point_, limits)),
              "10 rows");
    // A condition handed to it is not used: every row of the read point.
    auto scanned = run_scan(**historical, EngineScanRequest{{0}, {pk(3)}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(scanned->rows, "1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10");
    EXPECT_EQ(text_of(run_scan(*session_table(), EngineScanRequest{{}, {}, std::nullopt}, read_point_, limits)),
              "11 rows");
}

TEST_F(EngineScanTest, AnAttachedTableIsReadStraightFromTheEngine) {
    auto table = EngineTable::create_unbound(handle("t"), db(), "att_t");
    ASSERT_TRUE(table.has_value());
    SourceCounter limits = counter(1);  // the engine road counts no source rows
    auto count = run_scan(**table, EngineScanRequest{{}, {}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(count.has_value()) << to_string(count.error());
    EXPECT_EQ(count->rows, "10 rows");
    EXPECT_EQ(text_of(run_scan(**table, EngineScanRequest{{}, {score_range(25, 55)}, std::nullopt}, read_point_, limits)),
              "3 rows");
    auto rows = run_scan(**table, EngineScanRequest{{0, 3}, {score_range(25, 55)}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(rows.has_value()) << to_string(rows.error());
    EXPECT_EQ(rows->rows, "3,30 | 4,40 | 5,50");
    EXPECT_EQ(rows->display, "TervaneScanExec: mode=rows(3), batch_rows=65536");
    EXPECT_EQ(text_of(run_scan(**table, EngineScanRequest{{0}, {pk(8)}, std::nullopt}, read_point_, limits)), "8");

    // Rows that sit in a sorted run stream through a cursor, which applies
    // the LIKE prefilter.
    db()->set_spill_threshold(1);
    create("runs", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "owner", type(core::TypeKind::Bytes))});
    insert("runs", {{cell(1, core::Value::int64(1)), cell(2, text("alice"))},
                    {cell(1, core::Value::int64(2)), cell(2, text("bob"))},
                    {cell(1, core::Value::int64(3)), cell(2, text("alan"))}});
    auto runs = EngineTable::create_unbound(handle("runs"), db(), "att_runs");
    ASSERT_TRUE(runs.has_value());
    auto streamed = run_scan(**runs, EngineScanRequest{{0, 1}, {}, LikePrefilter{"al%", 1}}, read_point_, limits);
    ASSERT_TRUE(streamed.has_value()) << to_string(streamed.error());
    EXPECT_EQ(streamed->display, "TervaneScanExec: mode=cursor, batch_rows=65536");
    EXPECT_EQ(streamed->rows, "1,alice | 3,alan");
}

TEST_F(EngineScanTest, AMillionInt64RowsComeIn16Batches) {
    create("big", {column(1, "k", type(core::TypeKind::Int64), true)});
    // The rows stay in memory, however large the one transaction is.
    db()->set_spill_threshold(std::numeric_limits<std::uint64_t>::max());
    std::vector<std::vector<core::Cell>> rows;
    rows.reserve(1'000'000);
    for (std::int64_t k = 0; k < 1'000'000; ++k) rows.push_back({cell(1, core::Value::int64(k))});
    insert("big", std::move(rows));
    auto table = EngineTable::create_unbound(handle("big"), db(), "att_big");
    ASSERT_TRUE(table.has_value());
    SourceCounter limits = counter();
    auto plan = scan_engine_table(**table, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
    EXPECT_EQ((*plan)->display(), "TervaneScanExec: mode=rows(1000000), batch_rows=65536");
    auto stream = (*plan)->execute(0, nullptr);
    ASSERT_TRUE(stream.has_value());
    std::vector<std::size_t> sizes;
    std::int64_t next = 0;
    bool ordered = true;
    while (true) {
        auto batch = (*stream)->next();
        ASSERT_TRUE(batch.has_value()) << to_string(batch.error());
        if (!*batch) break;
        sizes.push_back((*batch)->num_rows());
        for (std::int64_t v : (*batch)->column(0)->values<std::int64_t>()) ordered = ordered && v == next++;
    }
    EXPECT_TRUE(ordered);
    ASSERT_EQ(sizes.size(), 16u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(sizes[i], 65'536u);
    EXPECT_EQ(sizes[15], 16'960u);
}

// The secured road reads in-memory rows one by one; they still arrive as
// whole batches, in row order, each within the batch limits.
TEST_F(EngineScanTest, RowsReadOneByOneComeInWholeBatches) {
    create("mem", {column(1, "k", type(core::TypeKind::Int64), true), column(2, "v", type(core::TypeKind::Bytes))});
    std::vector<std::vector<core::Cell>> rows;
    for (std::int64_t k = 0; k < 70'000; ++k) {
        std::vector<core::Cell> cells{cell(1, core::Value::int64(k))};
        if (k % 3 != 0) cells.push_back(cell(2, text(std::to_string(k))));
        rows.push_back(std::move(cells));
    }
    insert("mem", std::move(rows));
    auto table = EngineTable::create(handle("mem"), db(), "mem", std::nullopt);
    ASSERT_TRUE(table.has_value());
    SourceCounter limits = counter();
    auto plan = scan_engine_table(**table, EngineScanRequest{{1, 0}, {}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
    EXPECT_EQ((*plan)->display(), "TervaneScanExec: mode=batch(70000), batch_rows=65536");
    auto stream = (*plan)->execute(0, nullptr);
    ASSERT_TRUE(stream.has_value());
    std::vector<std::size_t> sizes;
    std::int64_t next = 0;
    bool right = true;
    while (true) {
        auto batch = (*stream)->next();
        ASSERT_TRUE(batch.has_value()) << to_string(batch.error());
        if (!*batch) break;
        sizes.push_back((*batch)->num_rows());
        const arrow::Array& v = *(*batch)->column(0);
        const auto keys = (*batch)->column(1)->values<std::int64_t>();
        for (std::size_t r = 0; r < keys.size(); ++r, ++next) {
            right = right && keys[r] == next;
            right = right && (next % 3 == 0 ? v.is_null(r) : v.text(r) == std::to_string(next));
        }
    }
    EXPECT_TRUE(right);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 4'464}));
    // An empty table still gives its one batch.
    create("none", {column(1, "k", type(core::TypeKind::Int64), true)});
    auto empty = EngineTable::create(handle("none"), db(), "none", std::nullopt);
    ASSERT_TRUE(empty.has_value());
    auto nothing = run_scan(**empty, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, limits);
    ASSERT_TRUE(nothing.has_value()) << to_string(nothing.error());
    EXPECT_EQ(nothing->batches, 1u);
    EXPECT_EQ(nothing->rows, "");
}

// bob reads id and owner only; alice reads everything; a policy shows each
// user the rows they own, and score is hidden (null) from everyone.
class SecuredScanTest : public EngineScanTest {
protected:
    void SetUp() override {
        EngineScanTest::SetUp();
        ASSERT_TRUE(core::create_user(*db(), "alice", "alice-pw").has_value());
        ASSERT_TRUE(core::create_user(*db(), "bob", "bob-pw").has_value());
        ASSERT_TRUE(core::create_role(*db(), "reader").has_value());
        ASSERT_TRUE(core::create_role(*db(), "partial").has_value());
        ASSERT_TRUE(core::grant_permission(*db(), "reader", core::Permission::select("t")).has_value());
        ASSERT_TRUE(
            core::grant_permission(*db(), "partial", core::Permission::select_columns("t", {"id", "owner", "score"}))
                .has_value());
        ASSERT_TRUE(core::grant_role(*db(), "alice", "reader").has_value());
        ASSERT_TRUE(core::grant_role(*db(), "bob", "partial").has_value());
    }

    // Rows 1..count of (id, owner, score): odd ids alice's, even bob's,
    // score ten times the id; readers may select them.
    void owned_rows(const std::string& table, std::int64_t count) {
        create(table, {column(1, "id", type(core::TypeKind::Int64), true), column(2, "owner", type(core::TypeKind::Bytes)),
                       column(3, "score", type(core::TypeKind::Int64))});
        std::vector<std::vector<core::Cell>> rows;
        for (std::int64_t id = 1; id <= count; ++id) {
            rows.push_back({cell(1, core::Value::int64(id)), cell(2, text(id % 2 == 1 ? "alice" : "bob")),
                            cell(3, core::Value::int64(10 * id))});
        }
        insert(table, std::move(rows));
        ASSERT_TRUE(core::grant_permission(*db(), "reader", core::Permission::select(table)).has_value());
    }

    // Each user sees the rows whose `owner` column names them, and `masked`
    // reads as null; the rules of every other table are dropped.
    void secure(const std::string& table = "t", std::uint16_t owner = 2, std::uint16_t masked = 4) {
        core::SecurityCatalog security;
        security.rls_tables = {table};
        core::RowPolicy own;
        own.name = "own_rows";
        own.table = table;
        own.command = core::PolicyCommand::Select;
        own.using_ = core::SecurityExpr::column_eq_current_user(owner);
        security.policies = {own};
        core::ColumnMask hidden;
        hidden.name = "score_hidden";
        hidden.table = table;
        hidden.column = masked;
        hidden.strategy = core::MaskStrategy::null();
        security.masks = {hidden};
        auto set = core::set_security_policy(*db(), std::move(security));
        ASSERT_TRUE(set.has_value()) << set.error().message();
    }
};

TEST_F(SecuredScanTest, ColumnAuthorizationCoversExactlyTheColumnsRead) {
    auto table = session_table(principal_of("bob"));
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(*table, EngineScanRequest{{0, 1}, {pk(2)}, std::nullopt}, read_point_, limits)),
              "2,bob");
    const std::string denied =
        text_of(run_scan(*table, EngineScanRequest{{0, 2}, {pk(2)}, std::nullopt}, read_point_, limits));
    EXPECT_NE(denied.find("error: "), std::string::npos) << denied;
    EXPECT_NE(denied.find("secret"), std::string::npos) << denied;
}

TEST_F(SecuredScanTest, PreselectionIsIntersectedWithRowSecurityAndNeverUsesAMaskedColumn) {
    secure();
    auto alice = session_table(principal_of("alice"));
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(*alice, EngineScanRequest{{0, 1}, {}, std::nullopt}, read_point_, limits)),
              "1,alice | 3,alice | 5,alice | 7,alice | 9,alice");
    // Row 2 is bob's: the key finds it, row security leaves it out.
    EXPECT_EQ(text_of(run_scan(*alice, EngineScanRequest{{0}, {pk(2)}, std::nullopt}, read_point_, limits)), "");
    EXPECT_EQ(text_of(run_scan(*alice, EngineScanRequest{{0}, {pk(3)}, std::nullopt}, read_point_, limits)), "3");
    // score is masked: a range on its raw values would tell them apart, so
    // it selects nothing here and every visible row comes back masked.
    EXPECT_EQ(text_of(run_scan(*alice, EngineScanRequest{{0, 3}, {score_range(30, 30)}, std::nullopt}, read_point_,
                               limits)),
              "1,null | 3,null | 5,null | 7,null | 9,null");
}

// AS OF reads through the same gates: a historical table under alice's
// principal shows her rows as they were, with the mask applied.
TEST_F(SecuredScanTest, TheHistoricalRoadKeepsRowSecurityAndMasks) {
    auto pin = core::begin_snapshot(db()->core());
    ASSERT_TRUE(pin.has_value());
    const core::SnapshotStamp at = pin->read_point();
    insert("t", {{cell(1, core::Value::int64(11)), cell(2, text("alice")), cell(3, text("k11")),
                  cell(4, core::Value::int64(110)), cell(5, core::Value::int64(11))}});
    secure();
    auto historical = EngineTable::create_as_of(
        handle("t"), HistoricalRead{at, std::make_shared<core::SnapshotPin>(std::move(*pin))},
        session_table_binding("t", db(), principal_of("alice")), "__tervane_as_of_7");
    ASSERT_TRUE(historical.has_value());
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(**historical, EngineScanRequest{{0, 1, 3}, {}, std::nullopt}, read_point_, limits)),
              "1,alice,null | 3,alice,null | 5,alice,null | 7,alice,null | 9,alice,null");
}

// Rows in a sorted run, without masks: the secured road streams native
// column batches of just the permitted, pre-selected rows, and counts the
// source limits as they arrive, Bytes cells at their length plus 4.
TEST_F(SecuredScanTest, RowsInARunStreamAsColumnsOfThePermittedRows) {
    db()->set_spill_threshold(1);
    owned_rows("r", 6);
    core::SecurityCatalog security;
    security.rls_tables = {"r"};
    core::RowPolicy own;
    own.name = "own_rows";
    own.table = "r";
    own.command = core::PolicyCommand::Select;
    own.using_ = core::SecurityExpr::column_eq_current_user(2);
    security.policies = {own};
    ASSERT_TRUE(core::set_security_policy(*db(), std::move(security)).has_value());
    auto alice = EngineTable::create(handle("r"), db(), "r", principal_of("alice"));
    ASSERT_TRUE(alice.has_value());
    const core::QueryCondition scores{core::QueryCondition::Range{3, 20, 50}};

    struct Case {
        EngineScanRequest request;
        const char* rows;
    };
    const Case cases[] = {
        {{{0, 2}, {}, std::nullopt}, "1,10 | 3,30 | 5,50"},
        {{{0}, {pk(2)}, std::nullopt}, ""},  // bob's row: the key finds it, row security leaves it out
        {{{0}, {pk(3)}, std::nullopt}, "3"},
        {{{2, 0}, {scores}, std::nullopt}, "30,3 | 50,5"},
        {{{}, {scores}, std::nullopt}, "2 rows"},
        {{{}, {}, std::nullopt}, "3 rows"},
    };
    for (const Case& c : cases) {
        SourceCounter limits = counter();
        auto scanned = run_scan(**alice, c.request, read_point_, limits);
        ASSERT_TRUE(scanned.has_value()) << to_string(scanned.error());
        EXPECT_EQ(scanned->rows, c.rows);
    }
    SourceCounter streamed = counter();
    auto full = run_scan(**alice, EngineScanRequest{{0, 1}, {}, std::nullopt}, read_point_, streamed);
    ASSERT_TRUE(full.has_value()) << to_string(full.error());
    EXPECT_EQ(full->display, "TervaneScanExec: mode=cursor, batch_rows=65536");
    EXPECT_EQ(streamed.rows(), 0u);  // the plan counts on its own copy as batches arrive

    SourceCounter two_rows = counter(2);
    auto over = run_scan(**alice, EngineScanRequest{{0}, {}, std::nullopt}, read_point_, two_rows);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(to_string(over.error()),
              to_string(QueryError::core(core::Error::resource_limit_exceeded("SQL source rows", 3, 2))));
    // id 8 bytes and "alice" 5 + 4 a row: the third row crosses 40.
    SourceCounter forty_bytes = counter(100, 40);
    auto heavy = run_scan(**alice, EngineScanRequest{{0, 1}, {}, std::nullopt}, read_point_, forty_bytes);
    ASSERT_FALSE(heavy.has_value());
    EXPECT_EQ(to_string(heavy.error()),
              to_string(QueryError::core(core::Error::resource_limit_exceeded("SQL source row bytes", 51, 40))));
}

// The rules of another table leave a table's scan whole, and rules set on
// it between two scans of the same relation bind the second at once.
TEST_F(SecuredScanTest, EachScanIsJudgedByTheRulesOfItsOwnTableAsTheyStand) {
    owned_rows("u", 4);
    secure();
    auto alice = EngineTable::create(handle("u"), db(), "u", principal_of("alice"));
    ASSERT_TRUE(alice.has_value());
    const EngineScanRequest every{{0, 1, 2}, {}, std::nullopt};
    const EngineScanRequest third{{0, 2}, {pk(3)}, std::nullopt};
    SourceCounter limits = counter();
    EXPECT_EQ(text_of(run_scan(**alice, every, read_point_, limits)),
              "1,alice,10 | 2,bob,20 | 3,alice,30 | 4,bob,40");
    EXPECT_EQ(text_of(run_scan(**alice, third, read_point_, limits)), "3,30");

    secure("u", 2, 3);
    EXPECT_EQ(text_of(run_scan(**alice, every, read_point_, limits)), "1,alice,null | 3,alice,null");
    EXPECT_EQ(text_of(run_scan(**alice, third, read_point_, limits)), "3,null");
}

}  // namespace
}  // namespace rerazuder::query::providers
