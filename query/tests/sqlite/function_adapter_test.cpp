// The adapter's one-value rule: a volatile call whose arguments are all
// literals gives one value per execution, while one over a column, and any
// immutable call, runs at every row.

#include "query/src/sqlite/function_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "query/src/functions/type_constant.h"
#include "query/src/sqlite/connection.h"

namespace rerazuder::query {
namespace {

using functions::SqlValue;

std::atomic<std::int64_t> draws{0};

QueryResult<SqlValue> draw_body(const functions::CallContext&, std::span<const functions::SqlArg>) {
    return SqlValue::int64(++draws);
}

const functions::FunctionRow kDraw{.name = "draw",
                                   .internal_name = "rz$draw",
                                   .volatility = functions::Volatility::Volatile,
                                   .scalar = draw_body};

// One execution's values of `sql`, whose ?1 is the call's type constant.
std::vector<std::int64_t> run(sqlite3_stmt* statement, const std::string& constant) {
    sqlite3_reset(statement);
    sqlite3_bind_blob(statement, 1, constant.data(), static_cast<int>(constant.size()), SQLITE_TRANSIENT);
    std::vector<std::int64_t> values;
    while (sqlite3_step(statement) == SQLITE_ROW) values.push_back(sqlite3_column_int64(statement, 0));
    return values;
}

TEST(FunctionAdapter, AnAllLiteralVolatileCallHasOneValuePerExecution) {
    auto connection = SqliteConnection::open();
    ASSERT_TRUE(connection.has_value());
    FunctionHost host(**connection);
    ASSERT_TRUE(register_function_row(host, kDraw).has_value());
    sqlite3* db = (*connection)->db();

    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rz$draw(?1) FROM (VALUES (1), (2), (3))", -1, &statement, nullptr),
              SQLITE_OK);
    const std::string none = functions::encode_type_constant({});
    const auto first = run(statement, none);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(first[1], first[2]);
    // The next execution draws afresh.
    const auto second = run(statement, none);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(second[0], second[2]);
    sqlite3_finalize(statement);

    // Over a column (no literal bit) every row draws.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rz$draw(?1, column1) FROM (VALUES (1), (2), (3))", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    const std::vector<functions::ArgumentType> column{{functions::TypeCode::Int64, false}};
    const auto per_row = run(statement, functions::encode_type_constant(column));
    ASSERT_EQ(per_row.size(), 3u);
    EXPECT_NE(per_row[0], per_row[1]);
    EXPECT_NE(per_row[1], per_row[2]);
    sqlite3_finalize(statement);
}

}  // namespace
}  // namespace rerazuder::query
