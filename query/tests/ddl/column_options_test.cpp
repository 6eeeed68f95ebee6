/*
 * Turns one column definition at a time into flag bits, a default and an error text, and compares
 * them with tables of expected values. A helper wraps the definition in a CREATE TABLE, parses it,
 * passes the single column to parse_column_constraints and flattens the result or the refusal into
 * plain fields. One test follows how options change the flags in the order written, the other
 * covers defaults and refusals.
 */
#include "query/src/ddl/column_options.h"

#include <gtest/gtest.h>

#include "query/tests/ddl/ddl_test_support.h"

namespace rerazuder::query::ddl {
namespace {

// A refusal leaves flags at 0 and default_value empty, so look at error first: 0 is also what NOT
// NULL yields.
struct Column {
    std::uint32_t flags = 0;
    std::string default_value;  // the default's debug text, "" for none
    std::string error;
};

Column column_of(const std::string& definition, bool table_primary_key = false) {
    const sql::CreateTable create = test::create_table("CREATE TABLE t (" + definition + ")");
    // front() on an empty list is undefined, so a column count other than one becomes an error the
    // caller can compare.
    if (create.columns.size() != 1) return {0, "", "no column"};
    // The id 7 is arbitrary; it just has to come back unchanged below.
    auto parsed = parse_column_constraints(7, create.columns.front(), table_primary_key);
    if (!parsed) return {0, "", to_string(parsed.error())};
    EXPECT_EQ(parsed->id, 7u);
    return {parsed->flags.bits, parsed->default_value ? parsed->default_value->debug() : "", ""};
}

TEST(SqlColumnOptions, FlagsFollowTheOptionsInOrder) {
    // A plain column starts as 0x01, nullable. NOT NULL clears that bit and a later NULL sets it
    // again, but next to PRIMARY KEY (0x02) a NULL on either side has no effect. AUTO_INCREMENT
    // adds 0x20, so with the key it gives 0x22.
    const std::tuple<const char*, bool, std::uint32_t> cases[] = {
        {"a INT", false, 0x01},
        {"a INT NOT NULL", false, 0x00},
        {"a INT NOT NULL NULL", false, 0x01},
        {"a INT NULL NOT NULL", false, 0x00},
        {"a INT NULL PRIMARY KEY", false, 0x02},
        {"a INT PRIMARY KEY NULL", false, 0x02},
        {"a INT", true, 0x02},
        {"id INTEGER PRIMARY KEY AUTO_INCREMENT", false, 0x22},
        {"id INTEGER PRIMARY KEY autoincrement", false, 0x22},
        {"id INTEGER Auto_Increment", false, 0x20},
        // Options with no engine meaning are accepted and ignored.
        {"a TEXT COLLATE nocase CHARACTER SET utf8mb4 COMMENT 'c' CHECK (a > 0)", false, 0x01},
        {"a TIMESTAMP ON UPDATE now()", false, 0x01},
        {"a INT GENERATED ALWAYS AS (1) STORED", false, 0x01},
    };
    for (const auto& [definition, key, flags] : cases) {
        const Column column = column_of(definition, key);
        EXPECT_EQ(column.error, "") << definition;
        EXPECT_EQ(column.flags, flags) << definition;
    }
}

TEST(SqlColumnOptions, DefaultsAndRefusals) {
    // Function names match regardless of case and the 3 in NOW(3) leaves no trace; of two DEFAULT
    // clauses the later one wins.
    const std::pair<const char*, const char*> defaults[] = {
        {"a TIMESTAMP DEFAULT Now()", "Now"},
        {"a TIMESTAMP DEFAULT NOW(3)", "Now"},
        {"a TIMESTAMP DEFAULT CURRENT_TIMESTAMP", "Now"},
        {"a UUID DEFAULT UUID()", "Uuid"},
        {"a INT DEFAULT -5", "Static(Int64(-5))"},
        {"a INT DEFAULT 1 DEFAULT 2", "Static(Int64(2))"},
        {"a TEXT DEFAULT 'x'", "Static(Bytes([120]))"},
    };
    for (const auto& [definition, expected] : defaults) {
        const Column column = column_of(definition);
        EXPECT_EQ(column.error, "") << definition;
        EXPECT_EQ(column.default_value, expected) << definition;
    }
    // The whole message is compared, so a change of wording fails here.
    const std::pair<const char*, const char*> refusals[] = {
        {"a UUID DEFAULT gen_random_uuid()", "schema error: unsupported DEFAULT function: gen_random_uuid"},
        {"a INT DEFAULT random()", "schema error: unsupported DEFAULT function: random"},
        {"a INT UNIQUE", "schema error: column UNIQUE and REFERENCES constraints are provided by RerazudER Kit, "
                         "not core SQL DDL"},
        // Options come before the type.
        {"a FLOAT4 REFERENCES p (id)", "schema error: column UNIQUE and REFERENCES constraints are provided by "
                                       "RerazudER Kit, not core SQL DDL"},
        {"a FLOAT4 NOT NULL", "schema error: unsupported column type: float4"},
    };
    for (const auto& [definition, expected] : refusals) EXPECT_EQ(column_of(definition).error, expected) << definition;
}

}  // namespace
}  // namespace rerazuder::query::ddl
