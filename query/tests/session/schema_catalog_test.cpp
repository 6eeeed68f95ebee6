// Which statements read the catalog rows: only a FROM naming
// information_schema.tables, through joins, set operations, parentheses,
// derived tables and CTEs.

#include <gtest/gtest.h>

#include "query/src/parser/parser.h"
#include "query/src/session/schema_catalog.h"

namespace rerazuder::query {
namespace {

// EXPECT does not stop the function, so the early return is what keeps front() from being called
// on an empty list. A statement that is not a query has a null query() and counts as not reading
// the catalog.
bool reads(std::string_view text) {
    auto statements = sql::parse_sql(text);
    EXPECT_TRUE(statements && statements->size() == 1) << text;
    if (!statements || statements->empty()) return false;
    const sql::Query* query = statements->front().query();
    return query != nullptr && reads_schema_catalog(*query);
}

TEST(SchemaCatalog, OnlyAFromNamingTheCatalogReadsIt) {
    // The second row shows that names match in any letter case. The literal and the LIKE pattern
    // contain the name only as text, so searching the statement's text would get them wrong. The
    // last two show that the schema is required and that a further qualifier in front makes it a
    // different table.
    const std::pair<const char*, bool> cases[] = {
        {"SELECT * FROM information_schema.tables", true},
        {"SELECT name FROM INFORMATION_SCHEMA.TABLES WHERE type = 'view'", true},
        {"SELECT * FROM t JOIN information_schema.tables c ON c.name = t.name", true},
        {"SELECT * FROM t, (information_schema.tables c JOIN u ON true)", true},
        {"SELECT name FROM t UNION SELECT name FROM information_schema.tables", true},
        {"SELECT * FROM (SELECT * FROM information_schema.tables) AS s", true},
        {"((SELECT * FROM information_schema.tables))", true},
        {"WITH c AS (SELECT * FROM information_schema.tables) SELECT * FROM c", true},
        {"SELECT 'information_schema.tables'", false},
        {"SELECT * FROM notes WHERE body LIKE '%information_schema.tables%'", false},
        {"SELECT * FROM information_schema.columns", false},
        {"SELECT * FROM tables", false},
        {"SELECT * FROM other.information_schema.tables", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reads(text), expected) << text;
}

}  // namespace
}  // namespace rerazuder::query
