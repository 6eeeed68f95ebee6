// Texts that differ only in literals share one plan: each statement of the
// table runs with its first literals (planned and shared), then with other
// literals from the shared plan, and the same text again planned afresh with
// every cache emptied. Rows, column names, column types and errors must be
// the same on both roads, including literals whose type differs from the
// first ones (1, 1.0, '1', NULL, an integer too large for 64 bits), and
// numbers written after a unary minus.

#include "query/src/parser/parser.h"
#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query::test_road {
namespace {

std::string fill(std::string_view pattern, const std::vector<std::string>& literals) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '@' && next < literals.size()) {
            out += literals[next++];
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

struct Shared {
    const char* pattern;  // '@' marks each literal
    std::vector<std::vector<std::string>> literals;  // the first set is planned first
    // Whether the second set is served without parsing (the first plan shared).
    bool second_shares;
};

class LiteralPlansRoad : public SqlRoad {
protected:
    // Rows, names and types, or the error.
    std::string outcome(const std::string& sql) {
        auto result = run(sql);
        if (!result) return "error: " + to_string(result.error());
        if (result->empty()) return "no batches";
        return names_of(*result) + " / " + types_of(*result) + " / " + render(*result);
    }
};

TEST_F(LiteralPlansRoad, ASharedPlanGivesWhatAFreshPlanGivesForEveryLiteral) {
    const std::vector<Shared> cases = {
        {"SELECT name FROM t WHERE id = @", {{"2"}, {"5"}, {"1.0"}, {"'3'"}, {"NULL"}, {"99999999999999999999"},
                                              {"-1"}, {"0.0"}, {"'abc'"}, {"4.5"}}, true},
        {"SELECT id, price FROM t WHERE price > @ ORDER BY id", {{"1.0"}, {"2.5"}, {"1"}, {"'1'"}, {"NULL"}, {"0.0"}},
         true},
        {"SELECT id FROM t WHERE id BETWEEN @ AND @ ORDER BY id", {{"2", "4"}, {"1", "6"}, {"4", "2"}, {"1.5", "3"}},
         true},
        {"SELECT id FROM t WHERE id IN (@, @, @) ORDER BY id", {{"1", "3", "9"}, {"2", "2", "6"}, {"'4'", "5", "NULL"}},
         true},
        {"SELECT id FROM t WHERE id >= @ AND id < @ ORDER BY id DESC", {{"2", "5"}, {"0", "99"}, {"3", "3"}}, true},
        // A number after a unary minus is folded into one negative literal.
        {"SELECT id FROM t WHERE id > -@ AND id < @ ORDER BY id",
         {{"2", "4"}, {"5", "6"}, {"0", "3"}, {"9223372036854775808", "2"}, {"1.5", "3"}, {"'1'", "2"}, {"NULL", "2"}},
         true},
        {"SELECT id, -@ FROM t WHERE price > - @ ORDER BY id", {{"1.5", "9.0"}, {"2.5", "0.5"}, {"0.0", "-1.0"}, {"2", "3"}},
         false},
        {"SELECT id FROM t WHERE id = - -@", {{"3"}, {"4"}, {"9223372036854775808"}}, true},
        {"SELECT id FROM t WHERE id = @",
         {{"2"}, {"5"}, {"1.0"}, {"'3'"}, {"NULL"}, {"99999999999999999999"}, {"-1"}, {"0.0"}, {"4.5"},
          {"9223372036854775807"}},
         true},
        {"SELECT id FROM t WHERE id = @ AND @ = id", {{"2", "2"}, {"3", "3"}, {"3", "4"}, {"1.0", "1"}, {"4", "'4'"}},
         false},
        {"SELECT count(*), sum(qty), min(price) FROM t WHERE id > @", {{"1"}, {"4"}, {"6"}, {"2.5"}}, true},
        {"SELECT qty, count(*) FROM t WHERE id > @ GROUP BY qty ORDER BY qty", {{"0"}, {"3"}}, true},
        {"SELECT t.id, u.note FROM t JOIN u ON u.t_id = t.id WHERE u.uid > @ ORDER BY u.uid",
         {{"10"}, {"11"}, {"12.5"}, {"'10'"}}, true},
        {"SELECT name FROM t WHERE name = @ OR id = @ ORDER BY id", {{"'pear'", "3"}, {"'fig'", "6"}, {"'x'", "2.0"}},
         true},
        {"SELECT id FROM t WHERE name LIKE @ ORDER BY id", {{"'p%'"}, {"'A%'"}, {"'%e'"}, {"'fig'"}, {"'_ig'"}}, false},
        {"SELECT qty FROM t WHERE qty = @ ORDER BY id", {{"3"}, {"7"}, {"3000000000"}, {"3.5"}, {"'1'"}}, false},
        {"SELECT id + @ FROM t WHERE id < @ ORDER BY id", {{"1", "3"}, {"1.0", "3"}, {"'1'", "3"}, {"NULL", "2"}},
         false},
        {"SELECT @", {{"1"}, {"2"}, {"1.0"}, {"'1'"}, {"NULL"}, {"99999999999999999999"}}, false},
        {"SELECT @, @ FROM t WHERE id = 1", {{"1", "'a'"}, {"2", "'b'"}}, false},
        {"SELECT id FROM t ORDER BY id LIMIT @", {{"2"}, {"4"}, {"0"}}, false},
        {"SELECT id FROM t ORDER BY @", {{"1"}, {"2"}}, false},
        {"SELECT substr(name, @, @) FROM t WHERE id <= @ ORDER BY id", {{"1", "2", "3"}, {"2", "3", "6"}}, false},
        {"SELECT CASE WHEN id > @ THEN 'big' ELSE 'small' END FROM t ORDER BY id", {{"3"}, {"5"}, {"2.5"}}, false},
        {"SELECT id % @ FROM t WHERE id < 4 ORDER BY id", {{"2"}, {"0"}, {"'2'"}}, false},
        {"SELECT id FROM t WHERE price = @ ORDER BY id", {{"2.0"}, {"0.0"}, {"-0.0"}, {"2"}}, false},
        {"SELECT id FROM t WHERE qty + @ > id GROUP BY id HAVING id > @ ORDER BY id", {{"1", "1"}, {"5", "2"}}, false},
        {"SELECT id FROM (SELECT id, qty FROM t WHERE qty > @) s WHERE s.id < @ ORDER BY id", {{"1", "5"}, {"5", "9"}},
         false},
        {"SELECT id FROM t WHERE id = (SELECT max(t_id) FROM u WHERE uid < @)", {{"12"}, {"11"}, {"14"}}, false},
    };
    for (const Shared& c : cases) {
        const std::string first = fill(c.pattern, c.literals.front());
        for (std::size_t i = 1; i < c.literals.size(); ++i) {
            const std::string sql = fill(c.pattern, c.literals[i]);
            executor_->invalidate_plan_cache();
            const std::string planned_first = outcome(first);
            const std::uint64_t parses = sql::parse_sql_calls();
            const std::string shared = outcome(sql);
            if (c.second_shares && i == 1) {
                EXPECT_GT(executor_->literal_plans().size(), 0u) << first;
                EXPECT_EQ(sql::parse_sql_calls(), parses) << sql << " was planned afresh";
            }
            executor_->invalidate_plan_cache();
            EXPECT_EQ(shared, outcome(sql)) << sql << " after " << first << " (" << planned_first << ")";
        }
    }
}

// Point queries of Int64 columns only are answered from their scan without
// SQLite, and from the second text on read their key through the shape's
// one plan; others step SQLite.
const char* const kPointShapes[] = {"SELECT id, qty FROM t WHERE id = {}", "SELECT id FROM t WHERE id = {}"};

TEST_F(LiteralPlansRoad, ManyTextsOfOneShapeEachGetTheirOwnRows) {
    // A run of point queries through one shared plan: each text's own row.
    for (const char* pattern : kPointShapes) {
        executor_->invalidate_plan_cache();
        for (int id : {1, 2, 3, 4, 5, 6, 7, 0, -3, 99, 2}) {
            EXPECT_EQ(shown(fmt::format(fmt::runtime(pattern), id)), oracle(fmt::format(fmt::runtime(pattern), id)))
                << pattern << " " << id;
        }
        // The negative key's minus makes a shape of its own.
        EXPECT_EQ(executor_->literal_plans().size(), 2u) << pattern;
    }
}

// Texts of several shapes one after another, nothing emptied in between:
// each gets its own rows, whether the shape matched just before was another
// one with its literals in the same places, or the text's literal is one the
// binder reads (kept in its shape's key).
TEST_F(LiteralPlansRoad, InterleavedShapesEachGetTheirOwnRows) {
    const char* const texts[] = {
        "SELECT id FROM t WHERE id = 2",
        "SELECT id FROM t WHERE id > 4 ORDER BY id",
        "SELECT id FROM t WHERE id = 5",
        "SELECT id FROM t WHERE id > 1 ORDER BY id",
        "SELECT id FROM t WHERE id = 3",
        "SELECT id FROM t WHERE id >= 2 AND id < 5 ORDER BY id",
        "SELECT id FROM t WHERE id = 6",
        "SELECT id FROM t WHERE id >= 4 AND id < 6 ORDER BY id",
        "SELECT id FROM t ORDER BY id LIMIT 2",
        "SELECT id FROM t WHERE id = 1",
        "SELECT id FROM t ORDER BY id LIMIT 3",
        "SELECT name FROM t WHERE name = 'pear' OR id = 3 ORDER BY id",
        "SELECT id FROM t WHERE id = 4",
        "SELECT name FROM t WHERE name = 'fig' OR id = 1 ORDER BY id",
        "SELECT id FROM t WHERE id > 5 ORDER BY id",
        "SELECT id FROM t WHERE id = 2",
        "SELECT id FROM t ORDER BY id LIMIT 1",
        "SELECT id FROM t WHERE id IN (1, 3, 5, 7, 9, 11, 2, 4) ORDER BY id",
        "SELECT id FROM t WHERE id IN (6, 0, 2, 8, 9, 10, 5, 12) ORDER BY id",
        "SELECT id FROM t WHERE id IN (9, 9, 9, 9, 9, 9, 9, 3) ORDER BY id",
        "SELECT id FROM t WHERE id IN (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 6) ORDER BY id",
        "SELECT id FROM t WHERE id IN (2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0) ORDER BY id",
        "SELECT id FROM t WHERE id IN (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5) ORDER BY id",
    };
    executor_->invalidate_plan_cache();
    for (int round = 0; round < 2; ++round) {
        for (const char* sql : texts) EXPECT_EQ(shown(sql), oracle(sql)) << sql << " in round " << round;
    }
    EXPECT_GT(executor_->literal_plans().size(), 0u);
}

// A text served from its shape's plan is kept under its own text once it
// comes again, and from then on is a hit of its own; texts of the shape run
// in between keep getting their own rows.
TEST_F(LiteralPlansRoad, ATextMetAgainIsKeptUnderItsOwnText) {
    for (const char* pattern : kPointShapes) {
        executor_->invalidate_plan_cache();
        const auto text = [pattern](int id) { return fmt::format(fmt::runtime(pattern), id); };
        for (int round = 0; round < 3; ++round) {
            for (int id = 1; id <= 5; ++id) {
                EXPECT_EQ(shown(text(id)), oracle(text(id))) << round << " " << id;
                // The first text was planned afresh and cached at once.
                const bool kept = id == 1 || round > 0;
                EXPECT_EQ(executor_->plan_cache().lookup(text(id)) != nullptr, kept) << round << " " << id;
            }
        }
    }
}

// A text the plan cache must not keep is planned afresh each time it runs,
// including texts that only spell such words in a string or a name; met
// again, it still gets its own rows and is not found in the cache.
TEST_F(LiteralPlansRoad, TextsNeverCachedArePlannedEachTime) {
    const char* const texts[] = {
        "SELECT id FROM t WHERE name = 'for update' OR id = 2",
        "SELECT id AS offset_id FROM t WHERE id = 3",
        "SELECT id FROM t WHERE name <> 'AS OF' AND id < 3 ORDER BY id",
        "\n  SELECT id FROM t WHERE name = 'For Update' OR id = 2",
        "SELECT id FROM t WHERE id = 1 OR name = 'As oF'",
        // The words at each place against the text's eight-byte steps, and
        // in its last bytes.
        "SELECT'as of'",
        "SELECT 'as of'",
        "SELECT  'as of'",
        "SELECT'for update'",
        "SELECT  'fOR UPDATE'",
        "SELECT id FROM t WHERE name = 'x' OR name = 'FOR UPDATE'",
        "SELECT 1 AS of1",
        "SELECT 1 aS oF",
    };
    for (const char* text : texts) {
        executor_->invalidate_plan_cache();
        const std::string first = outcome(text);
        const std::uint64_t parses = sql::parse_sql_calls();
        EXPECT_EQ(outcome(text), first) << text;
        EXPECT_GT(sql::parse_sql_calls(), parses) << text << " was served without planning";
        EXPECT_EQ(executor_->plan_cache().lookup(text), nullptr) << text;
    }
}

}  // namespace
}  // namespace rerazuder::query::test_road
