// SQL statements through the kit: the worker, result collection under
// limits (every Arrow file read back by the tests' own IPC reader), errors
// with their commit progress, cancellation and status, and migrations'
// SQL.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kit/src/db/migration_services.h"
#include "kit/src/db/sql_errors.h"
#include "kit/src/db/sql_results.h"
#include "kit/src/db/sql_worker.h"
#include "kit/tests/arrow_ipc_reader.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/support/sql_cell_table.h"
#include "query/include/arrow.h"
#include "query/include/runtime/sql_thread.h"
#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_registry.h"
#include "query/include/session/query_states.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::kit {
namespace {

namespace arrow = query::arrow;
using testing::KitDatabaseFixture;
using testing::read_ipc_file;

// Runs SQL through the kit's worker and checks the rows, Arrow files, errors and statuses that
// come back. A statement is started, its worker joined and its batches collected; then it is
// closed as completed or failed, which settles the state that query_status reports. Many tests
// first install a session around the fixture's ScriptedPipeline, so the batches or errors are
// chosen by the test, and the others use the session the database opens by itself. This default
// byte limit is 64 MiB and shows up as 67108864 in expected messages.
constexpr std::uint64_t kDefaultBytes = 67'108'864;

// A pipeline whose statements the test writes.
class ScriptedPipeline final : public query::StatementPipeline {
public:
    using Body = std::function<query::QueryResult<query::RecordBatches>(const query::RegisteredQuery&)>;
    query::QueryResult<query::RecordBatches> run_sql_text(query::SqlSession&, std::string_view text,
                                                         const query::RegisteredQuery& query) override {
        // The text is recorded before the body runs, so a body that fails or throws still leaves
        // its statement in the list.
        texts.push_back(std::string(text));
        // Without a body the statement succeeds with no batches, which is how the tests play a DDL
        // statement.
        return body ? body(query) : query::RecordBatches{};
    }
    Body body;
    std::vector<std::string> texts;
};

// Counts upwards from `from`, so a cell's value tells its place: int_batch("n", 3, 2) holds 3 and
// 4.
std::shared_ptr<const arrow::RecordBatch> int_batch(std::string name, std::int64_t from, std::size_t rows) {
    arrow::Int64Builder values;
    for (std::size_t i = 0; i < rows; ++i) values.append(from + static_cast<std::int64_t>(i));
    auto batch = arrow::RecordBatch::make(arrow::make_schema({{std::move(name), arrow::ArrowType::int64()}}),
                                          {values.finish()});
    return std::make_shared<const arrow::RecordBatch>(std::move(batch.value()));
}

// The cells of a column as the IPC reader renders them, computed from the
// array directly.
std::vector<std::string> cells_of(const arrow::Array& a) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < a.length(); ++i) {
        // Nulls are settled before the type is looked at, since the value slot of a null cell
        // carries no meaning.
        if (a.is_null(i)) {
            out.push_back("null");
            continue;
        }
        switch (a.type().code()) {
            case arrow::TypeCode::Int64: out.push_back(std::to_string(a.values<std::int64_t>()[i])); break;
            case arrow::TypeCode::UInt64: out.push_back(std::to_string(a.values<std::uint64_t>()[i])); break;
            case arrow::TypeCode::Boolean: out.push_back(a.bool_value(i) ? "true" : "false"); break;
            case arrow::TypeCode::Utf8: out.push_back("\"" + std::string(a.text(i)) + "\""); break;
            case arrow::TypeCode::Float64: out.push_back(fmt::format("{}", a.values<double>()[i])); break;
            case arrow::TypeCode::FixedSizeList: {
                // Items are joined by commas without spaces, the first one without a comma: 1.5
                // and 0.5 give [1.5,0.5].
                std::string text = "[";
                const auto items = a.list_values(i);
                for (std::size_t k = 0; k < items.size(); ++k) text += (k ? "," : "") + fmt::format("{}", items[k]);
                out.push_back(text + "]");
                break;
            }
            // A type without a case renders as "?", so a column of a further type needs its own
            // case before its cells can be compared.
            default: out.push_back("?");
        }
    }
    return out;
}

// The fixture shares pipeline_ with the session it installs, so a test can change the body between
// statements without a new session. session_ stays null until use_scripted_session has run.
class KitSqlTest : public KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db();
        ASSERT_TRUE(db_);
    }

    // Puts a session with a scripted pipeline in the database's slot.
    void use_scripted_session() {
        // The session reads from the real engine but gets the unavailable executor: the scripted
        // pipeline gives the answers, so the statement texts are never executed.
        query::SessionParts parts;
        parts.source = query::database_session_source(db_->engine());
        parts.executor = query::unavailable_sql_executor();
        parts.pipeline = pipeline_;
        auto session = query::build_sql_session(std::move(parts), std::nullopt);
        ASSERT_TRUE(session) << query::to_string(session.error());
        session_ = *session;
        // This has to come before the test's first statement, or after the slot was emptied: a
        // session that is already installed stays, and the scripted one would go unused.
        db_->install_sql_session(std::make_shared<KitSqlSession>(session_));
    }
    void answer(query::RecordBatches batches) {
        // The batches are captured by value, so the answer outlives the caller's list and is given
        // again to each later statement until the body is replaced.
        pipeline_->body = [batches](const query::RegisteredQuery&) -> query::QueryResult<query::RecordBatches> {
            return batches;
        };
    }

    KitResult<std::vector<std::uint8_t>> arrow_of(const std::string& sql, std::uint64_t max_rows,
                                                  std::uint64_t max_bytes, query::QueryId* id = nullptr) {
        auto worker = start_sql_worker(*db_, sql, {});
        if (!worker) return kit_fail(worker.error());
        // The id is copied out before the collection, so the caller can look up the status of a
        // statement whose result was refused.
        if (id) *id = worker->query_id;
        return db_->sql_arrow(*worker, max_rows, max_bytes);
    }

    // A result collected as the binding drives it: `collect` gets the
    // finished statement's batches, control and limits.
    template <class Collect>
    auto collected_of(const std::string& sql, std::uint64_t max_rows, std::uint64_t max_bytes, Collect collect,
                      query::QueryId* id = nullptr) -> decltype(collect(query::RecordBatches{},
                                                                        std::declval<query::QueryControl&>(), 0, 0)) {
        // The order of steps matters. The batches are collected while the statement is still open,
        // and only then is it completed or failed. If it were completed right after the join, a
        // limit exceeded during collection could no longer make its state Failed, which the row
        // limit test expects.
        auto worker = start_sql_worker(*db_, sql, {});
        if (!worker) return kit_fail(worker.error());
        if (id) *id = worker->query_id;
        auto session = worker->session;
        auto finished = db_->join_sql_worker(*worker);
        if (!finished) return kit_fail(finished.error());
        auto collected = collect(finished->batches(), *finished->control(), max_rows, max_bytes);
        if (!collected) {
            // The collection's error settles the terminal state: a limit error leaves the
            // statement Failed, although its execution went well.
            finish_failed_sql_statement(*finished, collected.error());
            return collected;
        }
        // Completing can fail as well. The collected result is then dropped and the completion's
        // error returned in its place.
        if (auto done = complete_sql_statement(*session, *finished); !done) return kit_fail(done.error());
        return collected;
    }

    // The rows road as row objects.
    KitResult<std::vector<platform::json::JsonValue>> rows_of(const std::string& sql, std::uint64_t max_rows,
                                                              std::uint64_t max_bytes, query::QueryId* id = nullptr) {
        return collected_of(sql, max_rows, max_bytes, collect_sql_rows, id);
    }

    // The rows road's limits as sql_rows checks them, without the rows.
    KitResult<std::size_t> measured_of(const std::string& sql, std::uint64_t max_rows, std::uint64_t max_bytes) {
        return collected_of(sql, max_rows, max_bytes, measure_sql_rows);
    }

    std::optional<query::QueryStatus> status_of(const query::QueryId& id) {
        // A failed lookup is recorded as a test failure and then looks like an unknown id, an
        // empty optional. Callers dereference the result directly, so they must pass the id of a
        // statement that was started.
        auto status = db_->query_status(id);
        EXPECT_TRUE(status) << status.error().text();
        return status ? *status : std::nullopt;
    }

    std::shared_ptr<KitDatabase> db_;
    std::shared_ptr<ScriptedPipeline> pipeline_ = std::make_shared<ScriptedPipeline>();
    std::shared_ptr<query::SqlSession> session_;
};

std::string outcome_text(const KitResult<void>& result) { return result ? "ok" : result.error().text(); }

// Gives the rows as one JSON array. Its length less the two brackets is the size that the byte
// limit counts.
std::string texts(const std::vector<platform::json::JsonValue>& rows) {
    return platform::json::to_json_string(platform::json::JsonValue(platform::json::JsonArray(rows)));
}

// No scripted session is installed, so the slot starts empty and the first statement has to fill
// it. The IPC reader returns cells as text, hence the "1" expected from a 64-bit column.
TEST_F(KitSqlTest, SelectOneComesBackAsRowsAndAsAnArrowFile) {
    EXPECT_FALSE(db_->installed_sql_session());
    query::QueryId id{};
    auto rows = rows_of("SELECT 1 AS x", 10, kDefaultBytes, &id);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(texts(*rows), R"([{"x":1}])");
    ASSERT_TRUE(db_->installed_sql_session());
    EXPECT_EQ(status_of(id)->state, query::QueryState::Completed);

    auto file = arrow_of("SELECT 1 AS x", 10, kDefaultBytes, &id);
    ASSERT_TRUE(file) << file.error().text();
    const auto read = read_ipc_file(*file);
    ASSERT_EQ(read.fields.size(), 1u);
    EXPECT_EQ(read.fields[0].name, "x");
    EXPECT_EQ(read.fields[0].bit_width, 64);
    ASSERT_EQ(read.batches.size(), 1u);
    EXPECT_EQ(read.batches[0].columns, (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(status_of(id)->state, query::QueryState::Completed);

    // The shared session is the one every statement used.
    const auto session = db_->installed_sql_session();
    ASSERT_TRUE(run_sql_statement_on_worker(*db_, "SELECT 2 AS y"));
    EXPECT_EQ(db_->installed_sql_session(), session);
}

TEST_F(KitSqlTest, ExactlyTheRowLimitPassesAndOneMoreFailsOnBothRoads) {
    use_scripted_session();
    // The five rows come as batches of 3 and 2, so a limit of 4 is passed only by the total. A
    // check of each batch by itself would let both through.
    answer({int_batch("n", 0, 3), int_batch("n", 3, 2)});
    struct Case {
        std::uint64_t max_rows;
        bool ok;
    };
    for (const Case& c : {Case{5, true}, Case{4, false}}) {
        SCOPED_TRACE(c.max_rows);
        query::QueryId id{};
        auto rows = rows_of("q", c.max_rows, kDefaultBytes, &id);
        // The expected text is built after the run because the query id is not known earlier. It
        // names the limits that were given, not the size that was reached.
        const std::string expected_error = fmt::format(
            "query {} result limit exceeded: SQL result exceeds {} rows or 67108864 bytes",
            query::query_id_to_string(id), c.max_rows);
        EXPECT_EQ(rows ? std::to_string(rows->size()) : rows.error().text(), c.ok ? "5" : expected_error);
        EXPECT_EQ(status_of(id)->state, c.ok ? query::QueryState::Completed : query::QueryState::Failed);

        auto file = arrow_of("q", c.max_rows, kDefaultBytes, &id);
        if (c.ok) {
            ASSERT_TRUE(file) << file.error().text();
            const auto read = read_ipc_file(*file);
            ASSERT_EQ(read.batches.size(), 2u);
            EXPECT_EQ(read.batches[1].columns[0], (std::vector<std::string>{"3", "4"}));
        } else {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().kind, KitErrorKind::ResultLimitExceeded);
            EXPECT_EQ(file.error().max_rows, c.max_rows);
            // The error keeps the state in which it arose, while the result was being written out;
            // the status read afterwards has moved on to Failed.
            EXPECT_EQ(file.error().detail.server_state, "serializing");
            auto status = status_of(id);
            EXPECT_EQ(status->state, query::QueryState::Failed);
            EXPECT_EQ(status->terminal_error->code, "RESULT_LIMIT_EXCEEDED");
        }
    }
}

TEST_F(KitSqlTest, ArrowFilesHoldSlicesOfAtMost256RowsInOrder) {
    use_scripted_session();
    // One batch of 300 rows is cut into 256 and 44. The values equal the row numbers, so 256 and
    // 299 at the ends of the second slice show that the cut neither lost nor repeated a row.
    answer({int_batch("n", 0, 300)});
    auto file = arrow_of("q", 1'000'000, kDefaultBytes);
    ASSERT_TRUE(file) << file.error().text();
    const auto read = read_ipc_file(*file);
    ASSERT_EQ(read.batches.size(), 2u);
    EXPECT_EQ(read.batches[0].rows, 256);
    EXPECT_EQ(read.batches[1].rows, 44);
    EXPECT_EQ(read.batches[1].columns[0].front(), "256");
    EXPECT_EQ(read.batches[1].columns[0].back(), "299");
}

TEST_F(KitSqlTest, SlicesOffAByteBoundaryKeepTheirNullsAndValues) {
    // Five columns of 13 rows with nulls, cut at row 3: the bitmaps must be
    // re-packed, the text offsets rebased, the list children cut.
    arrow::Int64Builder ints;
    arrow::UInt64Builder big;
    arrow::BooleanBuilder flags;
    arrow::StringBuilder names;
    arrow::FixedSizeListBuilder vectors(2);
    for (int i = 0; i < 13; ++i) {
        // Rows 1, 4, 7 and 10 are null in i, s and v, while b is null in rows 0, 4, 8 and 12. The
        // two patterns differ, so a bitmap taken from the wrong column or shifted by a row shows
        // up.
        if (i % 3 == 1) {
            ints.append_null();
            names.append_null();
            vectors.append_null();
        } else {
            ints.append(i * 10);
            ASSERT_TRUE(names.append("n" + std::to_string(i)));
            const float v[2] = {static_cast<float>(i), 0.5f};
            vectors.append(v);
        }
        // The values count down from 2^64 - 1 and do not fit a signed 64-bit integer. Row 3 holds
        // 18446744073709551612.
        big.append(std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(i));
        if (i % 4 == 0) flags.append_null(); else flags.append(i % 2 == 0);
    }
    auto schema = arrow::make_schema({{"i", arrow::ArrowType::int64()},
                                      {"u", arrow::ArrowType::uint64()},
                                      {"b", arrow::ArrowType::boolean()},
                                      {"s", arrow::ArrowType::utf8()},
                                      {"v", arrow::ArrowType::fixed_size_list_float32(2)}});
    auto whole = arrow::RecordBatch::make(schema, {ints.finish(), big.finish(), flags.finish(), names.finish(),
                                                   vectors.finish()});
    ASSERT_TRUE(whole);
    // Rows 3 to 11 are kept. Their bits start at bit 3 and span two bytes of the source bitmap, so
    // copying whole bytes would put the nulls in the wrong rows.
    const arrow::RecordBatch slice = whole->slice(3, 9);
    use_scripted_session();
    answer({std::make_shared<const arrow::RecordBatch>(slice)});

    auto file = arrow_of("q", 100, kDefaultBytes);
    ASSERT_TRUE(file) << file.error().text();
    const auto read = read_ipc_file(*file);
    ASSERT_EQ(read.batches.size(), 1u);
    for (std::size_t c = 0; c < slice.num_columns(); ++c) {
        SCOPED_TRACE(c);
        // The expected cells are read from the slice through the array's own accessors, so they do
        // not depend on how the file was written.
        EXPECT_EQ(read.batches[0].columns[c], cells_of(*slice.column(c)));
    }

    // The rows road: unsigned values of 2^63 and above keep their value.
    auto rows = rows_of("q", 100, kDefaultBytes);
    ASSERT_TRUE(rows) << rows.error().text();
    // The first row is source row 3: odd, so b is false, and its list is given as a JSON string.
    // The second is source row 4, where both null patterns meet and only u has a value.
    EXPECT_EQ(platform::json::to_json_string((*rows)[0]),
              R"({"i":30,"u":18446744073709551612,"b":false,"s":"n3","v":"[3.0,0.5]"})");
    EXPECT_EQ(platform::json::to_json_string((*rows)[1]), R"({"i":null,"u":18446744073709551611,"b":null,"s":null,"v":null})");
}

TEST_F(KitSqlTest, RowBytesCountRowsAndCommasButNotBrackets) {
    // {"x":1234} is 10 bytes, {"x":123456} 12: with the comma, 23.
    use_scripted_session();
    arrow::Int64Builder values;
    values.append(1234);
    values.append(123456);
    auto batch = arrow::RecordBatch::make(arrow::make_schema({{"x", arrow::ArrowType::int64()}}), {values.finish()});
    answer({std::make_shared<const arrow::RecordBatch>(std::move(batch.value()))});
    auto fits = rows_of("q", 10, 23);
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(texts(*fits), R"([{"x":1234},{"x":123456}])");
    auto over = rows_of("q", 10, 22);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, KitErrorKind::ResultLimitExceeded);
    EXPECT_EQ(over.error().message, "SQL result exceeds 10 rows or 22 bytes");
}

TEST_F(KitSqlTest, RowsMeasuredInPlaceMeetTheLimitsWhereTheirObjectsDo) {
    // Row by row and then all rows of a column of every type: the bytes
    // counted without building the objects are the objects' text, so both
    // roads pass at that size and fail one byte or one row short of it.
    use_scripted_session();
    const auto table = testing::sql_cell_table();
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t r = 0; r < table->num_rows(); ++r) ranges.emplace_back(r, 1);
    ranges.emplace_back(0, table->num_rows());
    for (const auto& [from, count] : ranges) {
        SCOPED_TRACE(::testing::Message() << "rows " << from << " +" << count);
        answer({std::make_shared<const arrow::RecordBatch>(table->slice(from, count))});
        auto rows = rows_of("q", 100, kDefaultBytes);
        ASSERT_TRUE(rows) << rows.error().text();
        ASSERT_EQ(rows->size(), count);
        // The rows are joined by count - 1 commas. The type is unsigned, so this relies on a count
        // of at least 1, which holds while the cell table has rows.
        std::uint64_t size = count - 1;
        for (const auto& row : *rows) size += platform::json::to_json_string(row).size();

        auto fits = measured_of("q", count, size);
        ASSERT_TRUE(fits) << fits.error().text();
        EXPECT_EQ(*fits, count);
        // Only one limit is short at a time, first the bytes by one and then the rows by one, so
        // each is shown to fail by itself.
        for (const auto& [max_rows, max_bytes] : {std::pair{std::uint64_t{count}, size - 1},
                                                  std::pair{std::uint64_t{count - 1}, size}}) {
            // For a single row, one row fewer would be a limit of 0, which is left out. The row
            // limit is thus tried only on a range of more rows.
            if (max_rows == 0) continue;
            auto over = measured_of("q", max_rows, max_bytes);
            auto over_json = rows_of("q", max_rows, max_bytes);
            ASSERT_FALSE(over);
            ASSERT_FALSE(over_json);
            EXPECT_EQ(over.error().kind, KitErrorKind::ResultLimitExceeded);
            EXPECT_EQ(over.error().message, over_json.error().message);
        }
    }
    // The two columns of one name are one member, in the first one's place.
    answer({std::make_shared<const arrow::RecordBatch>(table->slice(0, 1))});
    auto rows = rows_of("q", 100, kDefaultBytes);
    ASSERT_TRUE(rows);
    const platform::json::JsonObject& row = *(*rows)[0].as_object();
    EXPECT_EQ(row.size(), table->num_columns() - 1);
    const std::vector<SqlRowMember> members = sql_row_members(*table->schema());
    ASSERT_EQ(members.size(), row.size());
    std::size_t place = 0;
    for (const platform::json::JsonMember& member : row) {
        EXPECT_EQ(member.key, members[place].name);
        // The member's column number says which column supplies the value, so names, values and
        // order are all checked against the row object.
        EXPECT_EQ(member.value, sql_cell_json(*table->column(members[place].column), 0));
        ++place;
    }
    // The first and the last column share their name. The member stands in the first one's place
    // but takes its value from the last, as when a key of an object is set twice.
    EXPECT_EQ(members.front().column, table->num_columns() - 1);
}

TEST_F(KitSqlTest, TheLongestTextOfEachCellStillMeetsTheByteLimitExactly) {
    // Cells whose texts are as long as their type allows (the widest
    // integers, doubles with 17 digits and a signed exponent or leading
    // zeros, text that is all escapes): measured in place, they pass at their
    // objects' size and fail one byte short of it, whatever shortcut the
    // measure takes when the limit is far.
    use_scripted_session();
    arrow::Int64Builder ints;
    arrow::UInt64Builder big;
    arrow::Float64Builder reals;
    arrow::StringBuilder names;
    // The first of these is 24 characters long: the sign, 17 digits, the point and e-308. The
    // second is written without an exponent in the source and has its 17 digits after leading
    // zeros.
    const std::vector<double> longest = {-2.2250738585072014e-308, -0.000012345678901234567, -1.0000000000000002e-100,
                                         -1.7976931348623157e+308};
    for (const double real : longest) {
        // Both integer extremes take 20 characters, the signed one as a minus and 19 digits, the
        // unsigned one as 20 digits.
        ints.append(std::numeric_limits<std::int64_t>::min());
        big.append(std::numeric_limits<std::uint64_t>::max());
        reals.append(real);
        ASSERT_TRUE(names.append(std::string("\x01\x02\x1f", 3)));
    }
    auto schema = arrow::make_schema({{"i", arrow::ArrowType::int64()},
                                      {"u", arrow::ArrowType::uint64()},
                                      {"f", arrow::ArrowType::float64()},
                                      {"s", arrow::ArrowType::utf8()}});
    auto batch = arrow::RecordBatch::make(schema, {ints.finish(), big.finish(), reals.finish(), names.finish()});
    ASSERT_TRUE(batch);
    answer({std::make_shared<const arrow::RecordBatch>(std::move(batch.value()))});
    auto rows = rows_of("q", 100, kDefaultBytes);
    ASSERT_TRUE(rows) << rows.error().text();
    const std::uint64_t size = texts(*rows).size() - 2;
    auto fits = measured_of("q", 100, size);
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(*fits, longest.size());
    auto over = measured_of("q", 100, size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, KitErrorKind::ResultLimitExceeded);
}

TEST_F(KitSqlTest, NonFiniteFloatsAreNullInRows) {
    use_scripted_session();
    arrow::Float64Builder values;
    // JSON has no notation for NaN or infinity, so these cells look like missing values. The 1.5
    // after them shows that a finite value in the same column is kept.
    values.append(std::nan(""));
    values.append(-INFINITY);
    values.append(1.5);
    auto batch = arrow::RecordBatch::make(arrow::make_schema({{"f", arrow::ArrowType::float64()}}), {values.finish()});
    answer({std::make_shared<const arrow::RecordBatch>(std::move(batch.value()))});
    auto rows = rows_of("q", 10, kDefaultBytes);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(texts(*rows), R"([{"f":null},{"f":null},{"f":1.5}])");
}

TEST_F(KitSqlTest, TimestampsReadAsTheirInstantAtBothEndsOfTheRange) {
    // The earliest count once overflowed while its seconds were split off.
    use_scripted_session();
    arrow::Int64Builder values(arrow::ArrowType::timestamp_ns(), 0);
    // Negative counts must be split by rounding down. -1 is second -1 plus 999999999 ns, so it
    // falls on 1969-12-31. The minimum, -9223372036854775808, is second -9223372037 plus 145224192
    // ns. Rounding towards zero would leave a negative fraction in both cases.
    for (const std::int64_t nanos : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                                     std::numeric_limits<std::int64_t>::max()}) {
        values.append(nanos);
    }
    auto batch = arrow::RecordBatch::make(arrow::make_schema({{"t", arrow::ArrowType::timestamp_ns()}}), {values.finish()});
    answer({std::make_shared<const arrow::RecordBatch>(std::move(batch.value()))});
    auto rows = rows_of("q", 10, kDefaultBytes);
    ASSERT_TRUE(rows) << rows.error().text();
    // Dates and fractions are searched for separately, so the test leaves open how the text
    // between them is written.
    const std::string text = texts(*rows);
    EXPECT_NE(text.find("1677-09-21"), std::string::npos) << text;
    EXPECT_NE(text.find(".145224192"), std::string::npos) << text;
    EXPECT_NE(text.find("1969-12-31"), std::string::npos) << text;
    EXPECT_NE(text.find(".999999999"), std::string::npos) << text;
    EXPECT_NE(text.find("2262-04-11"), std::string::npos) << text;
    EXPECT_NE(text.find(".854775807"), std::string::npos) << text;
}

TEST_F(KitSqlTest, TheByteLimitCoversTheWholeFileEvenWithoutRows) {
    // A statement without batches (DDL) gives a file with an empty schema
    // and no batch; every byte of it counts.
    use_scripted_session();
    auto empty = arrow_of("CREATE TABLE t (id BIGINT)", 10, kDefaultBytes);
    ASSERT_TRUE(empty) << empty.error().text();
    const auto read = read_ipc_file(*empty);
    EXPECT_TRUE(read.fields.empty());
    EXPECT_TRUE(read.batches.empty());
    const std::uint64_t size = empty->size();

    auto exact = arrow_of("CREATE TABLE t (id BIGINT)", 10, size);
    ASSERT_TRUE(exact) << exact.error().text();
    // Two runs of the statement must give the same bytes. The size measured on the first is used
    // as the limit for the others, and the boundary would mean nothing if the file varied.
    EXPECT_EQ(*exact, *empty);
    query::QueryId id{};
    auto under = arrow_of("CREATE TABLE t (id BIGINT)", 10, size - 1, &id);
    ASSERT_FALSE(under);
    EXPECT_EQ(under.error().kind, KitErrorKind::ResultLimitExceeded);
    EXPECT_EQ(status_of(id)->terminal_error->code, "RESULT_LIMIT_EXCEEDED");

    // On the rows road only row text counts, and there is none, so even a limit of one byte is
    // met.
    auto rows = rows_of("CREATE TABLE t (id BIGINT)", 10, 1);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_TRUE(rows->empty());
}

TEST_F(KitSqlTest, ViewsAreCreatedAndDroppedByTheirQuotedNames) {
    ASSERT_TRUE(db_->create_view(ViewSpec{"v", "SELECT 7 AS a"}));
    auto read = rows_of("SELECT a FROM v", 10, 1 << 20);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->size(), 1u);
    ASSERT_TRUE(db_->drop_view("v"));
    // The second drop finds no view and must still succeed, which the IF EXISTS in the generated
    // statement allows.
    ASSERT_TRUE(db_->drop_view("v"));
    // The slot is emptied first because an install does not replace a session that is there. From
    // here on only the generated text is checked, and nothing is executed.
    db_->set_sql_session(nullptr);
    use_scripted_session();
    ASSERT_TRUE(db_->create_view(ViewSpec{"my \"view\"", "SELECT 7 AS a"}));
    ASSERT_TRUE(db_->drop_view("my \"view\""));
    // Quotes inside the name are doubled and the whole is quoted once more, so the name's last
    // quote and the closing one make three in a row.
    EXPECT_EQ(pipeline_->texts, (std::vector<std::string>{R"(CREATE VIEW "my ""view""" AS SELECT 7 AS a)",
                                                          R"(DROP VIEW IF EXISTS "my ""view""")"}));
}

TEST_F(KitSqlTest, TheWorkerThreadIsNamedAfterItsQuery) {
    use_scripted_session();
    std::optional<std::string> seen;
    pipeline_->body = [&](const query::RegisteredQuery&) -> query::QueryResult<query::RecordBatches> {
        // The name is taken inside the body because that runs on the worker's thread. The test
        // reads it only after it has waited for the statement.
        seen = query::current_sql_thread_name();
        return query::RecordBatches{};
    };
    auto worker = start_sql_worker(*db_, "q", {});
    ASSERT_TRUE(worker);
    const query::QueryId id = worker->query_id;
    ASSERT_TRUE(wait_for_sql_statement(*db_, *worker));
    EXPECT_EQ(seen, "rerazuder-kit-sql-" + query::query_id_to_string(id));
    EXPECT_EQ(sql_worker_thread_name(id), *seen);
}

TEST_F(KitSqlTest, AThrowingStatementIsReportedAsAPanickedWorker) {
    use_scripted_session();
    pipeline_->body = [](const query::RegisteredQuery&) -> query::QueryResult<query::RecordBatches> {
        // An exception that left the thread would end the process, so the worker has to turn it
        // into an error. The expected text does not carry the exception's own message.
        throw std::runtime_error("bug");
    };
    auto ran = run_sql_statement_on_worker(*db_, "q");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "storage error: SQL worker panicked");
}

TEST_F(KitSqlTest, AFailureAfterACommitIsACommitOutcome) {
    use_scripted_session();
    pipeline_->body = [](const query::RegisteredQuery& q) -> query::QueryResult<query::RecordBatches> {
        // Plays a text of two statements: number 0 commits at epoch 9 and counts as completed,
        // then number 1 becomes the current one and fails.
        q.control->record_statement_commit(0, 9);
        q.control->mark_statements_completed(1);
        q.control->set_statement_index(1);
        return query::fail(query::QueryError::query_engine("table nope not found"));
    };
    auto ran = run_sql_statement_on_worker(*db_, "INSERT ...; INSERT INTO nope ...");
    ASSERT_FALSE(ran);
    const KitError& e = ran.error();
    // By itself the failure would be a plain storage error, and its text is kept as the message.
    // The kind changes because one statement has already taken effect, so running the whole text
    // again would repeat it.
    EXPECT_EQ(e.kind, KitErrorKind::CommitOutcome);
    EXPECT_EQ(e.code, "COMMIT_OUTCOME");
    EXPECT_TRUE(e.progress.committed);
    EXPECT_EQ(e.progress.committed_statements, 1u);
    EXPECT_EQ(e.progress.last_commit_epoch, 9u);
    EXPECT_EQ(e.message, "storage error: table nope not found");
    EXPECT_EQ(e.detail.server_state, "failed");
}

TEST_F(KitSqlTest, RegistrationRefusalsNameTheirCause) {
    use_scripted_session();
    auto first = start_sql_worker(*db_, "q", {});
    ASSERT_TRUE(first);
    SqlStatementOptions same;
    same.query_id = first->query_id;
    ASSERT_TRUE(wait_for_sql_statement(*db_, *first));
    // Retained after it finished: the id is still taken.
    auto conflict = start_sql_worker(*db_, "q", same);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().text(), "query id conflict: " + query::query_id_to_string(*same.query_id));

    // Queries are registered directly until the registry refuses, so the test need not know its
    // capacity. The handles are kept to finish them at the end.
    std::vector<query::RegisteredQuery> held;
    for (;;) {
        auto registered = query::register_query(*session_->registry, session_->observer, {});
        if (!registered) break;
        held.push_back(*registered);
    }
    auto full = start_sql_worker(*db_, "q", {});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text(), "SQL query registry full: SQL query registry is full");
    // The refused statement was never registered, so the error has no id that a status could be
    // asked for.
    EXPECT_FALSE(full.error().query_id);
    // No worker runs these queries, so the test itself has to bring them to an end.
    for (const auto& q : held) query::finish_query(q, query::QueryState::Failed, query::QueryFailure::none());
}

TEST_F(KitSqlTest, CancelAnswersByWhereTheQueryIs) {
    const query::QueryId unknown{1, 2, 3};
    // With no session installed, no query can be known. The cancel answers without opening a
    // session, unlike a status query.
    EXPECT_EQ(db_->cancel_query(unknown), query::CancelOutcome::NotFound);
    EXPECT_FALSE(db_->installed_sql_session());

    use_scripted_session();
    std::mutex mu;
    std::condition_variable cv;
    int step = 0;  // 1: the statement runs; 2: the test let it go
    bool critical = false;
    pipeline_->body = [&](const query::RegisteredQuery& q) -> query::QueryResult<query::RecordBatches> {
        // The critical section is entered before step 1 is announced, so the test's cancel cannot
        // arrive ahead of it.
        if (critical) {
            auto entered = q.control->enter_commit_critical();
            if (!entered) return query::fail(entered.error());
        }
        std::unique_lock lock(mu);
        step = 1;
        cv.notify_all();
        // The body stays here until the test lets it go, which keeps the statement running while
        // cancel_query is called. The predicate also covers a release that comes before the wait.
        cv.wait(lock, [&] { return step == 2; });
        if (critical) (void)q.control->leave_commit_critical();
        return query::RecordBatches{};
    };
    auto run = [&](bool in_commit) {
        // Both values are written before the worker is started, so the new body sees them. Without
        // the reset, step would still be 2 from the previous run.
        critical = in_commit;
        step = 0;
        auto worker = start_sql_worker(*db_, "q", {});
        EXPECT_TRUE(worker);
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return step == 1; });
        return std::move(*worker);
    };
    auto release = [&] {
        std::lock_guard lock(mu);
        step = 2;
        cv.notify_all();
    };

    SqlWorker running = run(false);
    // The body never looks at the cancellation and returns normally after the release, yet the
    // wait reports QueryCancelled: an accepted cancel wins over the body's success.
    EXPECT_EQ(db_->cancel_query(running.query_id), query::CancelOutcome::Accepted);
    EXPECT_EQ(db_->cancel_query(running.query_id), query::CancelOutcome::AlreadyCancelling);
    release();
    auto cancelled = wait_for_sql_statement(*db_, running);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, KitErrorKind::QueryCancelled);
    EXPECT_EQ(cancelled.error().reason, "client_request");
    EXPECT_EQ(db_->cancel_query(running.query_id), query::CancelOutcome::AlreadyFinished);

    SqlWorker committing = run(true);
    // Inside the commit the cancel is turned down, and the statement then ends as a success. A
    // caller told TooLate must expect the commit to take effect.
    EXPECT_EQ(db_->cancel_query(committing.query_id), query::CancelOutcome::TooLate);
    release();
    EXPECT_TRUE(wait_for_sql_statement(*db_, committing));
    EXPECT_EQ(db_->cancel_query(committing.query_id), query::CancelOutcome::AlreadyFinished);
}

TEST_F(KitSqlTest, ACancelWhileTheResultIsConvertedEndsTheStatement) {
    use_scripted_session();
    answer({int_batch("n", 0, 600)});
    auto worker = start_sql_worker(*db_, "q", {});
    ASSERT_TRUE(worker);
    const query::QueryId id = worker->query_id;
    // The steps are driven by hand to get in between the end of the execution and the conversion.
    // The statement has run but is not closed, so a cancel is still accepted.
    auto finished = db_->join_sql_worker(*worker);
    ASSERT_TRUE(finished) << finished.error().text();
    EXPECT_EQ(db_->cancel_query(id), query::CancelOutcome::Accepted);
    // Both limits are far above 600 small rows, so the cancellation is the only reason for the
    // collection to fail.
    auto file = collect_sql_arrow_batches(finished->batches(), *finished->control(), 1'000'000, kDefaultBytes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, KitErrorKind::QueryCancelled);
    // Closing the statement with the collection's error is what makes it Cancelled; after that a
    // further cancel finds it finished.
    finish_failed_sql_statement(*finished, file.error());
    EXPECT_EQ(status_of(id)->state, query::QueryState::Cancelled);
    EXPECT_EQ(db_->cancel_query(id), query::CancelOutcome::AlreadyFinished);
}

TEST_F(KitSqlTest, TheFirstSessionInstalledWins) {
    std::vector<std::thread> threads;
    std::vector<KitResult<query::RecordBatches>> results(2);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes its own element, and the vector has its final size before the first
        // thread starts, so the references stay valid. Both threads may find the slot empty, and
        // both statements must succeed whichever session stays.
        threads.emplace_back([&, i] { results[i] = run_sql_statement_on_worker(*db_, "SELECT 1 AS x"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.error().text();
    const auto installed = db_->installed_sql_session();
    ASSERT_TRUE(installed);
    // Installing over an existing session returns the one in the slot, so a caller must go on with
    // the returned session and not with its own.
    EXPECT_EQ(db_->install_sql_session(std::make_shared<KitSqlSession>(installed->session())), installed);
    auto again = db_->sql_session();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, installed->session());
}

TEST_F(KitSqlTest, AStatusQueryOpensTheSessionAndFindsNothing) {
    EXPECT_FALSE(db_->installed_sql_session());
    // An unknown id is a successful answer without a value, not an error.
    auto status = db_->query_status(query::QueryId{9});
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_FALSE(*status);
    EXPECT_TRUE(db_->installed_sql_session());
}

TEST(KitSqlErrors, StatusesFillWhatTheErrorLacks) {
    query::QueryStatus status;
    status.query_id = query::QueryId{0xab};
    status.state = query::QueryState::Executing;
    status.cancellation_reason = core::CancellationReason::ClientRequest;
    status.progress.fields.committed_statements = 2;
    status.completed_statements = 3;

    // A cancellation keeps its own reason and gains the server state.
    query::QueryCancelled cancelled;
    cancelled.query_id = status.query_id;
    // The error says Deadline and the status ClientRequest, so the test can tell which of the two
    // reasons was kept.
    cancelled.reason = core::CancellationReason::Deadline;
    const KitError c = kit_error_from_sql_outcome(query::QueryError::of(cancelled), status);
    EXPECT_EQ(c.kind, KitErrorKind::QueryCancelled);
    EXPECT_EQ(c.detail.cancellation_reason, "deadline");
    EXPECT_EQ(c.detail.server_state, "executing");
    // The counts come from the status, as the error had none. 2 and 3 differ so that a mix-up of
    // committed and completed would show.
    EXPECT_EQ(c.progress.committed_statements, 2u);
    EXPECT_EQ(c.progress.completed_statements, 3u);

    // An unknown durable outcome wins over every kind.
    status.outcome_unknown = true;
    const KitError u = kit_error_from_sql_outcome(query::QueryError::query_engine("boom"), status);
    EXPECT_EQ(u.kind, KitErrorKind::OutcomeUnknown);
    // The id's first byte is 0xab and the rest are zero, which gives the ab followed by zeros. The
    // original error's text is kept at the end.
    EXPECT_EQ(u.text(), "query ab000000000000000000000000000000 outcome unknown: storage error: boom");

    // Without a status nothing is added.
    const KitError plain = kit_error_from_sql_outcome(query::QueryError::query_engine("boom"), std::nullopt);
    EXPECT_EQ(plain.text(), "storage error: boom");
    EXPECT_EQ(kit_error_from_query_error(query::QueryError::of(query::TransactionAborted{})).text(),
              "transaction aborted: ROLLBACK or ROLLBACK TO SAVEPOINT is required");
}

TEST_F(KitSqlTest, MigrationsRunTheirSqlOnTheWorkerAndRenewTheSession) {
    ASSERT_TRUE(db_->sql_session());
    const auto before = db_->installed_sql_session();
    // The last argument decides about the session: false leaves the installed one in place, while
    // true, in the second call, must leave a different one behind.
    ASSERT_TRUE(kit_migration_services().run_sql(*db_, "SELECT 3 AS z", false));
    EXPECT_EQ(db_->installed_sql_session(), before);
    ASSERT_TRUE(kit_migration_services().run_sql(*db_, "SELECT 4 AS z", true));
    EXPECT_NE(db_->installed_sql_session(), before);
    auto failed = kit_migration_services().run_sql(*db_, "SELEC nothing", false);
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace rerazuder::kit
