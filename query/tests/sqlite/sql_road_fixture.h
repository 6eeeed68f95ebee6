/*
 * Gives the SQL tests a loaded database, a session to run statements on and helpers that flatten
 * results into short strings. SetUp creates and fills the engine tables, loads the oracle, and
 * then opens the session, because a session does not see tables created after it. From there run
 * sends a statement through run_select, shown renders its outcome, and oracle renders the plain
 * SQLite answer in the same notation, so the two strings compare directly. The prepare hook fills
 * prepared_ throughout the test, and TearDown scans it.
 */
#pragma once

// The SQL road fixture: engine tables t and u with rows written through the
// engine, the same rows in plain SQLite tables as an oracle, a session whose
// every prepared text is checked at the end: none holds a user name or a
// literal, and no error text holds "rz$".

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cmath>
#include <set>
#include <thread>
#include <fmt/format.h>
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/select_entry.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query::test_road {


using providers::test::cell;
using providers::test::column;
using providers::test::text;
using providers::test::type;

// Nulls are answered first, so the typed accessors below see just valid slots. Text is neither
// quoted nor escaped: a NULL and the word null look alike here.
inline std::string render_cell(const arrow::Array& array, std::size_t row) {
    if (array.is_null(row)) return "null";
    switch (array.type().code()) {
        case arrow::TypeCode::Boolean: return array.bool_value(row) ? "true" : "false";
        case arrow::TypeCode::Int32: return std::to_string(array.values<std::int32_t>()[row]);
        case arrow::TypeCode::Int64: return std::to_string(array.values<std::int64_t>()[row]);
        // Prints the shortest form, so 2.0 becomes "2" and cannot be told from an integer. That is
        // why the cases check column types separately.
        case arrow::TypeCode::Float64: return fmt::format("{}", array.values<double>()[row]);
        case arrow::TypeCode::Utf8: return std::string(array.text(row));
        case arrow::TypeCode::Float32: return fmt::format("{}", array.values<float>()[row]);
        case arrow::TypeCode::FixedSizeBinary: {
            std::string hex;
            for (std::uint8_t byte : array.fixed_bytes(row)) hex += fmt::format("{:02x}", byte);
            return hex;
        }
        // Shows the unscaled integer: 12.34 in a column of scale 2 prints as 1234. The value is
        // narrowed to 64 bits, so test amounts must fit in that.
        case arrow::TypeCode::Decimal128:
            return fmt::format("{}", static_cast<std::int64_t>(array.decimal(row)));
        case arrow::TypeCode::FixedSizeList: {
            std::string items;
            // Items are separated by blanks because a comma already separates columns.
            for (float f : array.list_values(row)) items += (items.empty() ? "[" : " ") + fmt::format("{}", f);
            return items + "]";
        }
        // An unhandled type shows up as a mismatch in the expected text instead of ending the test
        // run.
        default: return "?";
    }
}

// "a,b | c,d"
inline std::string render(const RecordBatches& batches) {
    // Batch boundaries leave no trace in the string, so expectations do not depend on how rows
    // were split.
    std::string out;
    for (const auto& batch : batches) {
        for (std::size_t row = 0; row < batch->num_rows(); ++row) {
            if (!out.empty()) out += " | ";
            for (std::size_t c = 0; c < batch->num_columns(); ++c) {
                if (c > 0) out += ",";
                out += render_cell(*batch->column(c), row);
            }
        }
    }
    return out;
}

// Needs at least one batch, since the schema is taken from the first; callers skip it for
// statements that return none.
inline std::string types_of(const RecordBatches& batches) {
    std::string out;
    for (const arrow::Field& field : batches.front()->schema()->fields()) {
        if (!out.empty()) out += ",";
        out += field.type.to_string();
    }
    return out;
}

inline std::string names_of(const RecordBatches& batches) {
    std::string out;
    for (const arrow::Field& field : batches.front()->schema()->fields()) {
        if (!out.empty()) out += ",";
        out += field.name;
    }
    return out;
}

// GoogleTest builds a new fixture object for each test, so plan cache, prepared statements and
// table changes do not carry over between tests.
class SqlRoad : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "name", type(core::TypeKind::Bytes)),
                     column(3, "price", type(core::TypeKind::Float64)), column(4, "qty", type(core::TypeKind::Int32))});
        create("u", {column(1, "uid", type(core::TypeKind::Int64), true), column(2, "t_id", type(core::TypeKind::Int64)),
                     column(3, "note", type(core::TypeKind::Bytes))});
        // One list feeds both the engine and the oracle, so they cannot drift apart. An empty
        // optional stands for NULL. The repeated price 2.0 and qty 3 give ties, and apple beside
        // Apple exercises letter case.
        struct TRow {
            std::int64_t id;
            std::optional<std::string> name;
            std::optional<double> price;
            std::optional<std::int32_t> qty;
        };
        const std::vector<TRow> t_rows = {{1, "pear", 1.5, 10},  {2, "apple", 2.0, 3},     {3, "fig", 0.5, std::nullopt},
                                          {4, "date", std::nullopt, 7}, {5, std::nullopt, 3.25, 1}, {6, "Apple", 2.0, 3}};
        std::vector<std::vector<core::Cell>> rows;
        for (const TRow& r : t_rows) {
            std::vector<core::Cell> cells{cell(1, core::Value::int64(r.id))};
            // A NULL is written by leaving the cell out, so row 5 carries cells 1, 3 and 4.
            if (r.name) cells.push_back(cell(2, text(*r.name)));
            if (r.price) cells.push_back(cell(3, core::Value::float64(*r.price)));
            if (r.qty) cells.push_back(cell(4, core::Value::int64(*r.qty)));
            rows.push_back(std::move(cells));
        }
        insert("t", std::move(rows));
        // t_id 1 occurs twice and 9 matches no row of t, which gives joins a duplicate match and
        // an unmatched row.
        insert("u", {{cell(1, core::Value::int64(10)), cell(2, core::Value::int64(1)), cell(3, text("ripe"))},
                     {cell(1, core::Value::int64(11)), cell(2, core::Value::int64(1)), cell(3, text("green"))},
                     {cell(1, core::Value::int64(12)), cell(2, core::Value::int64(3)), cell(3, text("dry"))},
                     {cell(1, core::Value::int64(13)), cell(2, core::Value::int64(9))}});

        // The oracle: the same rows in plain SQLite tables.
        ASSERT_EQ(sqlite3_open(":memory:", &oracle_), SQLITE_OK);
        std::string load =
            "CREATE TABLE t(id INTEGER, name TEXT, price REAL, qty INTEGER);"
            "CREATE TABLE u(uid INTEGER, t_id INTEGER, note TEXT);";
        for (const TRow& r : t_rows) {
            // Names are pasted between single quotes without escaping, so a name added to t_rows
            // must not contain a quote.
            load += fmt::format("INSERT INTO t VALUES({}, {}, {}, {});", r.id, r.name ? "'" + *r.name + "'" : "NULL",
                                r.price ? fmt::format("{}", *r.price) : "NULL",
                                r.qty ? std::to_string(*r.qty) : "NULL");
        }
        load += "INSERT INTO u VALUES(10, 1, 'ripe'), (11, 1, 'green'), (12, 3, 'dry'), (13, 9, NULL);";
        ASSERT_EQ(sqlite3_exec(oracle_, load.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

        auto session = open_sql_session(db());
        ASSERT_TRUE(session.has_value()) << to_string(session.error());
        session_ = *session;
        // A borrowed pointer into session_. It is valid while that session lives, so a test that
        // replaces session_ must not use it afterwards.
        executor_ = dynamic_cast<SqliteExecutor*>(session_->executor.get());
        ASSERT_NE(executor_, nullptr);
        // The hook belongs to this connection; a session opened later by a test does not report
        // here.
        executor_->connection().set_prepare_hook([this](std::string_view sql) { prepared_.emplace_back(sql); });
    }

    // Over every text SQLite prepared in the test: no user name and no
    // literal (only our own vtab DDL quotes anything, the serial).
    void TearDown() override {
        sqlite3_close(oracle_);
        // Matched as whole, case-sensitive words. Names a new test introduces are not covered
        // until they are added here.
        const std::set<std::string> user_words = {"t",    "u",   "id",    "name", "price", "qty",  "uid",
                                                  "t_id", "note", "pear", "apple", "ripe", "green", "howmany"};
        for (const std::string& text : prepared_) {
            if (!text.starts_with("CREATE VIRTUAL TABLE")) {
                EXPECT_EQ(text.find('\''), std::string::npos) << text;
            }
            std::string word;
            // Runs one step past the end and treats it as a blank, so a word that closes the text
            // is checked too: in "SELECT t" the t is tested on that extra step.
            for (std::size_t i = 0; i <= text.size(); ++i) {
                const char c = i < text.size() ? text[i] : ' ';
                // The dollar sign and underscore belong to a word, so a mangled name is compared
                // whole and not as the user name inside it. The cast is needed because isalnum is
                // undefined for negative char values.
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
                    word.push_back(c);
                    continue;
                }
                EXPECT_FALSE(user_words.contains(word)) << word << " in " << text;
                word.clear();
            }
        }
    }

    QueryResult<RecordBatches> run(const std::string& sql, SqlLimits limits = {}) {
        // Puts the limits and the query in place for the length of this call; it must be alive
        // while run_select works.
        TaskLocalScope scope(limits, query_);
        auto result = run_select(*session_, sql, query_);
        if (!result) {
            EXPECT_EQ(to_string(result.error()).find("rz$"), std::string::npos) << to_string(result.error());
        }
        return result;
    }

    std::string shown(const std::string& sql) {
        auto result = run(sql);
        if (!result) return "error: " + to_string(result.error());
        return render(*result);
    }

    // The oracle's rows for `sql`, rendered as ours are.
    std::string oracle(const std::string& sql) {
        // A prepare failure returns text starting "oracle error: ", which cannot equal the "error:
        // " that shown produces, so two failures do not pass as agreement.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(oracle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return std::string("oracle error: ") + sqlite3_errmsg(oracle_);
        }
        std::string out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!out.empty()) out += " | ";
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (c > 0) out += ",";
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_NULL: out += "null"; break;
                    case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(statement, c)); break;
                    case SQLITE_FLOAT: out += fmt::format("{}", sqlite3_column_double(statement, c)); break;
                    default: out += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                }
            }
        }
        sqlite3_finalize(statement);
        return out;
    }

    query::test::RegistryFixture registry_;
    // Initialised from registry_, which therefore has to be declared before it.
    RegisteredQuery query_ = registry_.add();
    std::shared_ptr<SqlSession> session_;
    SqliteExecutor* executor_ = nullptr;
    sqlite3* oracle_ = nullptr;
    std::vector<std::string> prepared_;
};

struct Case {
    const char* sql;
    const char* expected;  // rows, or "error: ..."
    const char* types;     // result column types; "" to skip
};

}  // namespace rerazuder::query::test_road
