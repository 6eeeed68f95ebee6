#include "query/src/ddl/ttl_clause.h"

#include <gtest/gtest.h>

namespace rerazuder::query::ddl {
namespace {

constexpr std::string_view kHead = "CREATE TABLE e (id INT PRIMARY KEY, at TIMESTAMP)";

// The clause's column and nanoseconds as "col ns", or the refusal.
std::string clause(const std::string& tail) {
    auto cut = parse_ttl_clause(std::string(kHead) + tail);
    if (!cut) return to_string(cut.error());
    if (!cut->clause) return "none";
    EXPECT_EQ(cut->text, kHead);
    return cut->clause->column + " " + std::to_string(cut->clause->duration_nanos);
}

TEST(TtlClause, UnitsAndTheirFactors) {
    const std::pair<const char*, const char*> cases[] = {
        {" TTL_COLUMN at TTL '30 days'", "at 2592000000000000"},
        {" ttl_column at ttl '1 h';", "at 3600000000000"},
        {" TTL_COLUMN \"at\" TTL 1 day", "at 86400000000000"},
        {" TTL_COLUMN At TTL '2 NS'", "At 2"},
        {" TTL_COLUMN at TTL '+5 s'", "at 5000000000"},
        {" TTL_COLUMN at TTL '3 us'", "at 3000"},
        {" TTL_COLUMN at TTL '3 microseconds'", "at 3000"},
        {" TTL_COLUMN at TTL '4 ms'", "at 4000000"},
        {" TTL_COLUMN at TTL '1 m'", "at 60000000000"},
        {" TTL_COLUMN at TTL '1 minute'", "at 60000000000"},
        {" TTL_COLUMN at TTL '2 weeks'", "at 1209600000000000"},
        {" TTL_COLUMN at TTL '1 w'", "at 604800000000000"},
        {" TTL_COLUMN at TTL '106751 days'", "at 9223286400000000000"},
        {" TTL_COLUMN at TTL '9223372036854775807 ns'", "at 9223372036854775807"},
    };
    for (const auto& [tail, expected] : cases) EXPECT_EQ(clause(tail), expected) << tail;
}

TEST(TtlClause, MalformedClausesAndOverflow) {
    const std::pair<const char*, const char*> cases[] = {
        {" TTL_COLUMN at TTL '106752 days'", "schema error: TTL duration is too large"},
        {" TTL_COLUMN at TTL '9223372036854775808 ns'", "schema error: TTL duration is too large"},
        {" TTL_COLUMN at TTL '18446744073709551616 ns'",
         "schema error: invalid TTL duration '18446744073709551616 ns'"},
        {" TTL_COLUMN at TTL '7d'", "schema error: invalid TTL duration '7d'"},
        {" TTL_COLUMN at TTL '-5 s'", "schema error: invalid TTL duration '-5 s'"},
        {" TTL_COLUMN at TTL '0 s'", "schema error: invalid TTL duration '0 s'"},
        {" TTL_COLUMN at TTL '+ s'", "schema error: invalid TTL duration '+ s'"},
        {" TTL_COLUMN at TTL '1 day ago'", "schema error: invalid TTL duration '1 day ago'"},
        {" TTL_COLUMN at TTL '5'", "schema error: TTL duration requires a unit"},
        {" TTL_COLUMN at TTL ''", "schema error: TTL duration is empty"},
        {" TTL_COLUMN at TTL '1 month'", "schema error: unsupported TTL duration unit month"},
        {" TTL_COLUMN at TTL '1 Year'", "schema error: unsupported TTL duration unit year"},
        {" TTL_COLUMN at '1 day'", "schema error: TTL syntax: TTL_COLUMN <timestamp_column> TTL '<duration>'"},
        {" TTL_COLUMN \"\" TTL '1 day'", "schema error: TTL_COLUMN requires a column name"},
        // Not the clause: passed on whole.
        {" TTL_COLUMN\tat TTL '1 day'", "none"},
        {" TTLCOLUMN at TTL '1 day'", "none"},
        {"", "none"},
    };
    for (const auto& [tail, expected] : cases) EXPECT_EQ(clause(tail), expected) << tail;
}

TEST(TtlClause, OnlyCreateTableTextsAreCut) {
    for (const char* text : {"SELECT (1) TTL_COLUMN at TTL '1 day'", "CREATE TABLE t AS SELECT 1",
                             "  insert into t values (1) ttl_column a ttl '1 s'"}) {
        auto cut = parse_ttl_clause(text);
        ASSERT_TRUE(cut) << text;
        EXPECT_EQ(cut->text, text);
        EXPECT_FALSE(cut->clause) << text;
    }
    auto leading = parse_ttl_clause("  create TABLE e (at TIMESTAMP) TTL_COLUMN at TTL '1 s' ; ");
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->text, "  create TABLE e (at TIMESTAMP)");
}

}  // namespace
}  // namespace rerazuder::query::ddl
