/*
 * Runs hand-written SQL through the executor over in-memory relations that SQLite reads as virtual
 * tables, and checks what comes back. Each test builds its own Bridge, registers a relation, names
 * its table in the SQL by catalog serial, and sends a single-scan translation through prepare and
 * execute. In these statements ?1 is matched against the table's rz$ref column, and the test's own
 * values follow from ?2. The tests cover rows, order, batch sizes and limits, then errors,
 * cancellation, deadlines and the reuse of prepared statements. Relations carry hooks and
 * counters, such as on_open and opens, by which a test sees or steers the scan while it runs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "query/src/session/query_control.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/src/sqlite/step_loop.h"
#include "query/tests/sqlite/test_relation.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using test::field;

// One executor with a registered query to run under. The registry is declared before the query
// because the query's initialiser calls it, and members are initialised in declaration order.
struct Bridge {
    test::RegistryFixture registry;
    RegisteredQuery query = registry.add_id(test::id_of(1));
    std::shared_ptr<SqliteExecutor> executor = SqliteExecutor::open({}).value();
    std::vector<std::string> prepared;

    // The hook appends to this object's own list through the captured this pointer, so a Bridge
    // has to stay where it was built. Tests compare the list's size before and after a run to
    // count new statements.
    Bridge() {
        executor->connection().set_prepare_hook([this](std::string_view sql) { prepared.emplace_back(sql); });
    }

    // Registers the relation and returns its catalog entry, which supplies the serial for the
    // table name. The name is copied first because the pointer is moved away by the registration.
    const binder::CatalogEntry& add(std::shared_ptr<test::MemoryRelation> relation) {
        const std::string name = relation->name();
        EXPECT_TRUE(executor->register_relation(std::move(relation)).has_value());
        return *executor->catalog().find_exact(name);
    }

    // Prepares and executes in one call. A prepare error is returned in the same result as an
    // execution error, so a test need not care at which stage a statement failed. The plan is
    // wrapped in a new PlannedQuery on each call.
    QueryResult<RecordBatches> run(translate::Translation translation, SqlLimits limits = {}) {
        auto plan = executor->prepare(std::move(translation));
        if (!plan) return fail(std::move(plan.error()));
        return executor->execute(PlannedQuery(*plan), query, limits);
    }
};

// The table's name as SQLite knows it: serial 3 gives temp."rz$t3". The relation's own name plays
// no part in it.
std::string table(const binder::CatalogEntry& entry) { return fmt::format("temp.\"rz$t{}\"", entry.serial); }

// Rows with ids from 0 to rows - 1 and names n0, n1 and so on, handed out in batches of
// batch_rows. The name is NULL where the id leaves 3 on division by 7, as for 3, 10 and 17.
std::shared_ptr<test::MemoryRelation> numbers(std::size_t rows, std::size_t batch_rows = 1000) {
    plan::Schema schema = test::schema_of({field("id", plan::int64_type()), field("name", plan::utf8_type())});
    std::vector<std::optional<std::string>> names;
    for (std::size_t i = 0; i < rows; ++i) names.push_back(i % 7 == 3 ? std::nullopt : std::optional(fmt::format("n{}", i)));
    return std::make_shared<test::MemoryRelation>(
        "numbers", schema, std::vector<arrow::ArrayRef>{test::int64_column(0, rows), test::text_column(names)},
        batch_rows);
}

// Adds up the rows of all batches, so a test can check a total without depending on how the rows
// were split.
std::size_t total_rows(const RecordBatches& batches) {
    std::size_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    return rows;
}

TEST(RzTable, ProjectionAndFiltersCrossTheVtab) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(2500, 300));
    // The SQL selects c1 before c0, so the output schema lists name before id, the reverse of the
    // table. The bound 2490 keeps ten of the 2500 rows, ids 2490 to 2499.
    auto translation = test::single_scan(
        entry, fmt::format("SELECT r0.c1, r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1 AND r0.c0 >= ?2 ORDER BY r0.c0 DESC",
                           table(entry)),
        {0, 1}, test::schema_of({field("name", plan::utf8_type()), field("id", plan::int64_type())}),
        {plan::Value{std::int64_t{2490}}});
    auto result = bridge.run(std::move(translation));
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    ASSERT_EQ(result->size(), 1u);
    // Descending order puts id 2499 in row 0, 2495 in row 4 and 2490 in row 9, which is where the
    // checks below look.
    const arrow::RecordBatch& batch = *(*result)[0];
    ASSERT_EQ(batch.num_rows(), 10u);
    EXPECT_EQ(batch.schema()->field(0).name, "name");
    EXPECT_EQ(batch.column(0)->type(), arrow::ArrowType::utf8());
    EXPECT_EQ(batch.column(1)->type(), arrow::ArrowType::int64());
    EXPECT_EQ(batch.column(1)->values<std::int64_t>()[0], 2499);
    EXPECT_EQ(batch.column(0)->text(0), "n2499");
    // 2495 % 7 == 3: a null name.
    EXPECT_TRUE(batch.column(0)->is_null(4));
    EXPECT_EQ(batch.column(1)->values<std::int64_t>()[9], 2490);
}

// Rows with NULLs, NaN (which crosses as NULL), both zeros, infinities,
// ties, texts whose bytes order otherwise than their letters and integer
// keys with NULLs, and integer and real keys without NULLs but with ties
// (both zeros among them), over batches of 7 rows; c0 numbers the rows.
std::shared_ptr<test::MemoryRelation> mixed_keys() {
    // Forty rows repeat the ten reals four times and the six texts more than six times, so the
    // sort keys have many ties.
    constexpr std::size_t kRows = 40;
    const double reals[] = {0, std::nan(""), -0.0, 0.0, 1.5, -INFINITY, INFINITY, 1.5, 0, -3};
    // SQLite's default collation compares bytes: "B" comes before "a", and the two-byte last
    // letter of the alphabet here comes after "b".
    const char* const texts[] = {nullptr, "b", "a", "\xc3\xa9", "ab", "B"};
    arrow::Float64Builder f;
    arrow::Int64Builder k;
    arrow::Int64Builder g;
    arrow::Float64Builder r;
    std::vector<std::optional<std::string>> names;
    for (std::size_t i = 0; i < kRows; ++i) {
        if (i % 10 == 0) {
            f.append_null();
        } else {
            // Rows 8, 18, 28 and 38 get 2, 4.5, 7 and 9.5 in place of the table's entry, so that
            // some reals occur only once.
            f.append(i % 10 == 8 ? static_cast<double>(i) / 4 : reals[i % 10]);
        }
        if (i % 4 == 3) {
            k.append_null();
        } else {
            // The cast comes before the subtraction: the remainder is unsigned, and 0 - 2 would
            // wrap round to a huge number. The keys run from -2 to 2; row 1 gives 7 % 5 - 2 = 0.
            k.append(static_cast<std::int64_t>(i * 7 % 5) - 2);
        }
        g.append(static_cast<std::int64_t>(i % 4));
        // Every fifth row holds negative zero and the others 0.5, 1, 1.5 or 2, so each value
        // occurs eight times.
        r.append(i % 5 == 0 ? -0.0 : static_cast<double>(i % 5) / 2);
        names.push_back(texts[i % 6] == nullptr ? std::nullopt : std::optional<std::string>(texts[i % 6]));
    }
    // The fields must stand in the same order as the arrays below. The tests address them by
    // position: c1 is f, c2 name, c3 k, c4 g and c5 r.
    plan::Schema schema = test::schema_of({field("seq", plan::int64_type()), field("f", plan::float64_type()),
                                           field("name", plan::utf8_type()), field("k", plan::int64_type()),
                                           field("g", plan::int64_type()), field("r", plan::float64_type())});
    return std::make_shared<test::MemoryRelation>(
        "mixed", schema,
        std::vector<arrow::ArrayRef>{test::int64_column(0, kRows), f.finish(), test::text_column(names), k.finish(),
                                     g.finish(), r.finish()},
        7);
}

// The first column of every row, in order.
std::string first_column(const RecordBatches& batches) {
    // Reads the raw Int64 values without looking at nulls, so the first column must be an Int64
    // column with no NULLs, as seq is.
    std::string out;
    for (const auto& batch : batches) {
        for (std::size_t row = 0; row < batch->num_rows(); ++row) {
            out += std::to_string(batch->column(0)->values<std::int64_t>()[row]) + " ";
        }
    }
    return out;
}

// Runs each ordering twice, once as the vtab delivers it and once as SQLite sorts it, and compares
// the row numbers. Rows with equal keys count too: they must come out in the same sequence on both
// sides.
TEST(RzTable, AnOrderByOfItsColumnsIsReadInTheOrderSqliteSortsTo) {
    Bridge bridge;
    const auto& entry = bridge.add(mixed_keys());
    // The keys are kept apart from the tail so that a prefix can be put before each key, while
    // LIMIT and OFFSET are added unchanged.
    struct Case {
        std::vector<std::string> keys;
        const char* tail;
    };
    // The limits range from none of the 40 rows to 38 of them, and the offsets make the reader
    // pass over rows before the first one returned. Single keys, mixed directions and the rz$n
    // columns are all tried.
    const Case cases[] = {
        {{"c1"}, ""},
        {{"c1 DESC"}, ""},
        {{"c2", "c1 DESC"}, ""},
        {{"c3 DESC", "c2"}, ""},
        {{"\"rz$n1\" DESC", "c1 DESC"}, ""},
        {{"\"rz$n3\"", "c3 DESC", "c1"}, ""},
        {{"c2 DESC"}, " LIMIT 5 OFFSET 3"},
        {{"c1"}, " LIMIT 7"},
        {{"c3", "c0 DESC"}, " LIMIT 38"},
        {{"c3"}, " LIMIT 0"},
        {{"c4"}, ""},
        {{"c4 DESC"}, " LIMIT 11"},
        {{"c5 DESC"}, ""},
        {{"c5"}, " LIMIT 9 OFFSET 2"},
        {{"\"rz$n5\" DESC", "c5 DESC"}, ""},
        {{"c4 DESC", "c5"}, ""},
    };
    // With the keys c2 and c1 DESC, the prefix "r0." gives "r0.c2, r0.c1 DESC" and "+r0." gives
    // "+r0.c2, +r0.c1 DESC". The two texts differ in nothing else.
    const auto text = [&](const Case& c, const char* prefix) {
        std::string keys;
        for (const std::string& key : c.keys) keys += (keys.empty() ? "" : ", ") + std::string(prefix) + key;
        return fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1 ORDER BY {}{}", table(entry), keys,
                           c.tail);
    };
    const plan::Schema output = test::schema_of({field("seq", plan::int64_type())});
    for (const Case& c : cases) {
        // A unary plus hides the column from the vtab: SQLite sorts the rows itself.
        const std::string read = text(c, "r0.");
        const std::string sorted = text(c, "+r0.");
        auto in_order = bridge.run(test::single_scan(entry, read, {0, 1, 2, 3, 4, 5}, output));
        ASSERT_TRUE(in_order.has_value()) << read << ": " << to_string(in_order.error());
        auto by_sqlite = bridge.run(test::single_scan(entry, sorted, {0, 1, 2, 3, 4, 5}, output));
        ASSERT_TRUE(by_sqlite.has_value()) << sorted << ": " << to_string(by_sqlite.error());
        // Equal rows alone would not show who did the sorting, so the plan is examined as well.
        EXPECT_EQ(first_column(*in_order), first_column(*by_sqlite)) << read;
        // The vtab took the order: SQLite's plan sorts nothing.
        sqlite3_stmt* plan = nullptr;
        // EXPLAIN QUERY PLAN only describes the statement and does not run the scan, so ?1 can
        // stay unbound.
        ASSERT_EQ(sqlite3_prepare_v2(bridge.executor->connection().db(), ("EXPLAIN QUERY PLAN " + read).c_str(), -1,
                                     &plan, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(bridge.executor->connection().db());
        // Column 3 of each plan row is its description. SQLite reports a sort of its own there as
        // a temporary B-TREE, so the word must not occur.
        std::string lines;
        while (sqlite3_step(plan) == SQLITE_ROW) lines += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        // Finalised before the check and on every turn of the loop, so no statement is left open
        // on the executor's connection.
        sqlite3_finalize(plan);
        EXPECT_EQ(lines.find("B-TREE"), std::string::npos) << read << ": " << lines;
    }
}

// Runs one text with two bounds: 1,000,000 lets every id through and -1 lets none through.
TEST(RzTable, BatchesHold8192RowsAndAnEmptyResultCarriesItsSchema) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(20'000, 4096));
    const std::string sql = fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1 AND r0.c0 < ?2", table(entry));
    const plan::Schema out{{field("id", plan::int64_type())}};
    auto all = bridge.run(test::single_scan(entry, sql, {0}, out, {plan::Value{std::int64_t{1'000'000}}}));
    ASSERT_TRUE(all.has_value()) << to_string(all.error());
    // 20,000 rows fill two batches of 8192 and leave 3616 for the third. The relation itself hands
    // out 4096 rows at a time, so result batches do not follow the source's batches.
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0]->num_rows(), 8192u);
    EXPECT_EQ((*all)[1]->num_rows(), 8192u);
    EXPECT_EQ((*all)[2]->num_rows(), 20'000u - 2 * 8192u);

    auto none = bridge.run(test::single_scan(entry, sql, {0}, out, {plan::Value{std::int64_t{-1}}}));
    ASSERT_TRUE(none.has_value()) << to_string(none.error());
    // No rows still means one batch, not an empty list, so a caller can read the column names and
    // types from it.
    ASSERT_EQ(none->size(), 1u);
    EXPECT_EQ((*none)[0]->num_rows(), 0u);
    ASSERT_EQ((*none)[0]->schema()->size(), 1u);
    EXPECT_EQ((*none)[0]->schema()->field(0).name, "id");
}

// Sets the limit first below the row count and then exactly at it, with the same statement.
TEST(RzTable, TheFirstRowOverMaxRowsArrivesAlone) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(10'500, 4096));
    const std::string sql = fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry));
    SqlLimits limits;
    limits.max_rows = 10'000;
    auto over = bridge.run(test::single_scan(entry, sql, {0}, test::schema_of({field("id", plan::int64_type())})), limits);
    ASSERT_FALSE(over.has_value());
    ASSERT_TRUE(over.error().is(QueryError::Kind::ResultLimitExceeded)) << to_string(over.error());
    // The message says 10001 and not 10500: the count stops at the first row past the limit and
    // does not run on to the end of a batch or of the table.
    EXPECT_EQ(over.error().as<ResultLimitExceeded>()->message, "SQL collected row limit exceeded (10001 > 10000)");

    // A result of exactly max_rows rows is within the limit.
    limits.max_rows = 10'500;
    auto exact = bridge.run(test::single_scan(entry, sql, {0}, test::schema_of({field("id", plan::int64_type())})), limits);
    ASSERT_TRUE(exact.has_value()) << to_string(exact.error());
    EXPECT_EQ(total_rows(*exact), 10'500u);
}

// A spec filtered again in the same execution replays its first pass: the
// relation is read once however often SQLite's loop comes back to it.
TEST(RzTable, ARepeatedFilterReplaysTheFirstPass) {
    // SQLite keeps the left side of a CROSS JOIN as the outer loop, so the three rows of x make it
    // come back to the table three times.
    Bridge bridge;
    auto relation = numbers(3000, 700);
    // Kept to read the open counter after the run; the relation outlives it because the test still
    // holds its own pointer.
    auto* raw = relation.get();
    const auto& entry = bridge.add(relation);
    const std::string sql = fmt::format(
        "SELECT count(*), sum(r0.c0) FROM (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) AS x "
        "CROSS JOIN {} AS r0 WHERE r0.\"rz$ref\" = ?1",
        table(entry));
    auto result =
        bridge.run(test::single_scan(entry, sql, {0}, test::schema_of({field("n", plan::int64_type()), field("s", plan::int64_type())})));
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    // Three passes over 3000 rows count 9000, and the ids sum to 3 * 4498500 = 13495500. A replay
    // that lost or repeated rows would change one of the two.
    EXPECT_EQ((*result)[0]->column(0)->values<std::int64_t>()[0], 9000);
    EXPECT_EQ((*result)[0]->column(1)->values<std::int64_t>()[0], 3 * (2999 * 3000 / 2));
    EXPECT_EQ(raw->opens.load(), 1);
    // The next execution reads again.
    (void)bridge.run(test::single_scan(entry, sql, {0}, test::schema_of({field("n", plan::int64_type()), field("s", plan::int64_type())})));
    // The replay belongs to one execution: a second run opens the relation once more, so the
    // counter goes from 1 to 2.
    EXPECT_EQ(raw->opens.load(), 2);
}

// The relation raises an error with a kind and message of its own in the middle of a scan. Both
// must survive the way through SQLite, which itself passes on only a result code and a text.
TEST(RzTable, AnErrorRaisedInAVtabCallbackArrivesUnchanged) {
    Bridge bridge;
    auto relation = numbers(5000, 1000);
    relation->fail_at = 2;
    relation->failure = [] {
        ResultLimitExceeded limit;
        limit.message = "SQL source row limit exceeded";
        return QueryError::of(limit);
    };
    const auto& entry = bridge.add(relation);
    auto result = bridge.run(test::single_scan(
        entry, fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry)), {0},
        test::schema_of({field("id", plan::int64_type())})));
    ASSERT_FALSE(result.has_value());
    // The kind is asserted first because the next line dereferences what as returns for that kind.
    ASSERT_TRUE(result.error().is(QueryError::Kind::ResultLimitExceeded)) << to_string(result.error());
    EXPECT_EQ(result.error().as<ResultLimitExceeded>()->message, "SQL source row limit exceeded");
}

// SQLite lets any column hold any kind of value, so the declared output type is checked against
// each value that arrives. A mismatch fails the statement and is not converted.
TEST(RzTable, AResultValueOfAnotherKindFailsTheStatement) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(10));
    struct Case {
        const char* expression;
        plan::DataType declared;
        const char* message;
    };
    // The filter c0 = 1 leaves one row, so the values are n1, 1.5, 1 and 1000. The product is an
    // integer as declared but exceeds 127, the largest Int8, and the blob has one byte where 16
    // are declared.
    const Case cases[] = {
        {"r0.c1", plan::int64_type(), "result column x expects Int64, got TEXT"},
        {"r0.c0 + 0.5", plan::int64_type(), "result column x expects Int64, got REAL"},
        {"r0.c0", plan::utf8_type(), "result column x expects Utf8, got INTEGER"},
        {"r0.c0 * 1000", plan::DataType::int8(), "result column x value 1000 is out of range for Int8"},
        {"x'00'", plan::DataType::fixed_size_binary(16), "result column x expects FixedSizeBinary(16), got BLOB"},
    };
    for (const Case& c : cases) {
        auto result = bridge.run(test::single_scan(
            entry,
            fmt::format("SELECT {} FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1 AND r0.c0 = 1", c.expression, table(entry)),
            {0, 1}, test::schema_of({field("x", c.declared)})));
        ASSERT_FALSE(result.has_value()) << c.expression;
        EXPECT_EQ(to_string(result.error()), std::string("sqlite error: ") + c.message) << c.expression;
    }
}

// Checks that the names a user sees in an error are not the ones made up for SQLite.
TEST(RzTable, SqliteMessagesAreDemangled) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(10));
    auto translation = test::single_scan(
        entry, fmt::format("SELECT r0.c7 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry)), {0},
        test::schema_of({field("x", plan::int64_type())}));
    // The pair maps the text in SQLite's message to the name to show, so "no such column: r0.c7"
    // becomes "no such column: n.missing".
    translation.demangling = {{"r0.c7", "n.missing"}};
    auto result = bridge.run(std::move(translation));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()), "sqlite error: no such column: n.missing");

    // This statement brings no pair for its unknown name, and the internal rz$ prefix must still
    // be kept out of the message.
    auto hidden = bridge.run(test::single_scan(
        entry, fmt::format("SELECT \"rz$m9\".c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry)), {0},
        test::schema_of({field("x", plan::int64_type())})));
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(to_string(hidden.error()).find("rz$"), std::string::npos) << to_string(hidden.error());
}

// Cancellation from another thread ends a long join at the next progress
// poll or vtab checkpoint, with the checkpoint's own error.
TEST(RzTable, ALongJoinCancelledFromAnotherThreadEndsQueryCancelled) {
    // The join would yield 200,000 * 2 * 200,000 = 80 billion rows, so it cannot finish before the
    // cancellation arrives.
    Bridge bridge;
    auto relation = numbers(200'000, 8192);
    // Atomic because the scan sets it while the other thread polls it.
    std::atomic<bool> scanning{false};
    relation->on_open = [&] { scanning = true; };
    const auto& entry = bridge.add(relation);
    // Waits until the relation has been opened, so the request meets a running statement and not
    // one that has yet to start.
    std::thread canceller([&] {
        while (!scanning) std::this_thread::yield();
        bridge.query.control->request_cancel(core::CancellationReason::ClientRequest);
    });
    auto result = bridge.run(test::single_scan(
        entry,
        fmt::format("SELECT count(*) FROM {0} AS r0 CROSS JOIN (SELECT 1 AS k UNION ALL SELECT 2) AS a "
                    "CROSS JOIN {0} AS r1 WHERE r0.\"rz$ref\" = ?1 AND r1.\"rz$ref\" = ?1",
                    table(entry)),
        {0}, test::schema_of({field("n", plan::int64_type())})));
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is(QueryError::Kind::QueryCancelled)) << to_string(result.error());
    EXPECT_EQ(result.error().as<QueryCancelled>()->reason, core::CancellationReason::ClientRequest);
}

// The registry's clock is moved by hand, 10 ms past a timeout of 5 ms, so the test neither sleeps
// nor depends on the machine's speed. Preparing still succeeds; it is the execution that reports
// the deadline.
TEST(RzTable, APassedDeadlineEndsTheStatementDeadlineExceeded) {
    Bridge bridge;
    const auto& entry = bridge.add(numbers(100));
    RegisteredQuery timed = bridge.registry.add_timeout(std::chrono::milliseconds(5));
    bridge.registry.clock->advance(std::chrono::milliseconds(10));
    auto plan = bridge.executor->prepare(test::single_scan(
        entry, fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry)), {0},
        test::schema_of({field("id", plan::int64_type())})));
    ASSERT_TRUE(plan.has_value());
    auto result = bridge.executor->execute(PlannedQuery(*plan), timed, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(QueryError::Kind::DeadlineExceeded)) << to_string(result.error());
}

// A statement already stepping (an outer execution's) is not shared: the
// inner run prepares its own and both see their own rows.
TEST(RzTable, ABusyStatementIsNotShared) {
    // The relation's on_open hook runs the same plan again from within the outer scan, at a moment
    // when the plan's statement is in mid-step.
    Bridge bridge;
    auto relation = numbers(50);
    const auto& entry = bridge.add(relation);
    auto plan = bridge.executor->prepare(test::single_scan(
        entry, fmt::format("SELECT r0.c0 FROM {} AS r0 WHERE r0.\"rz$ref\" = ?1", table(entry)), {0},
        test::schema_of({field("id", plan::int64_type())})));
    ASSERT_TRUE(plan.has_value());
    bool entered = false;
    // The optional tells an inner run that never happened from one that failed; the checks below
    // look at the two separately.
    std::optional<QueryResult<RecordBatches>> inner;
    // The inner run opens the relation too and so calls this hook again. The flag is set before
    // that run, otherwise the hook would call itself without end.
    relation->on_open = [&] {
        if (entered) return;
        entered = true;
        inner.emplace(bridge.executor->execute(PlannedQuery(*plan), bridge.query, {}));
    };
    // Taken after prepare, so the difference counts only what the executions prepare: none for the
    // outer run and one for the inner.
    const std::size_t prepared_before = bridge.prepared.size();
    auto outer = bridge.executor->execute(PlannedQuery(*plan), bridge.query, {});
    ASSERT_TRUE(outer.has_value()) << to_string(outer.error());
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE(inner->has_value()) << to_string(inner->error());
    EXPECT_EQ(total_rows(*outer), 50u);
    EXPECT_EQ(total_rows(**inner), 50u);
    EXPECT_EQ(bridge.prepared.size(), prepared_before + 1);
    // Unshared again, the cached statement serves without preparing.
    relation->on_open = nullptr;
    ASSERT_TRUE(bridge.executor->execute(PlannedQuery(*plan), bridge.query, {}).has_value());
    // The count has not moved since the inner run, so this third execution prepared nothing.
    EXPECT_EQ(bridge.prepared.size(), prepared_before + 1);
}

}  // namespace
}  // namespace rerazuder::query

namespace rerazuder::query {
namespace {

// An executor built without external-table providers registers none.
TEST(RzTable, AnExternalTableNeedsTheExecutorsProviders) {
    // The Bridge opens its executor with default options. The refused registration must also leave
    // no entry in the catalog, or a later statement could find a table that cannot be read.
    Bridge bridge;
    auto registered = bridge.executor->register_external_table("ext");
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(to_string(registered.error()), "rerazuder error: external table providers are not available");
    EXPECT_EQ(bridge.executor->catalog().find_exact("ext"), nullptr);
}

}  // namespace
}  // namespace rerazuder::query
