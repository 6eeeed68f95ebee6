// The external-table read detection over parsed statements, with a module
// registry that knows one module, "series".

#include <gtest/gtest.h>

#include "query/src/parser/parser.h"
#include "query/src/session/external_reads.h"
#include "query/src/session/sql_session.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query {
namespace {

using providers::test::column;
using providers::test::type;

// Knows a module by success or failure alone: the pointer returned for the known name is null, so
// these tests hold only while detection asks whether the lookup succeeded and leaves the module
// untouched.
class OneModule final : public ModuleRegistry {
public:
    QueryResult<std::shared_ptr<VirtualTableModule>> find_module(std::string_view name) override {
        // Matches the lower-case name exactly, so the Series and SERIES inputs below are found
        // only if the caller folds the case first.
        if (name == "series") return std::shared_ptr<VirtualTableModule>();
        return fail(QueryError::schema("no module"));
    }
};

class ExternalReads : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        create("t", {column(1, "id", type(core::TypeKind::Int64), true)});
        auto session = open_sql_session(db());
        ASSERT_TRUE(session) << to_string(session.error());
        session_ = *session;
        session_->modules = std::make_shared<OneModule>();
    }

    bool reads(std::string_view text) {
        auto statements = sql::parse_sql(text);
        EXPECT_TRUE(statements && statements->size() == 1) << text;
        // The non-fatal check above has already reported a bad text; this return keeps front() off
        // an empty list.
        if (!statements || statements->empty()) return false;
        return reads_external_table(*session_, &statements->front());
    }

    std::shared_ptr<SqlSession> session_;
};

// What counts is a module call with arguments in the outer FROM, reached through joins, UNION
// arms, derived tables and parentheses around a query. Calls in a WITH body, a WHERE subquery, a
// parenthesized join or an INSERT source give false.
TEST_F(ExternalReads, OnlyFromRelationsCallingAModuleOrNamingAnExternalTableRead) {
    const std::pair<const char*, bool> cases[] = {
        {"SELECT * FROM series(1, 10)", true},
        {"SELECT * FROM Series(1, 10)", true},
        {"SELECT * FROM t JOIN series(1, 3) s ON s.value = t.id", true},
        {"SELECT id FROM t UNION ALL SELECT value FROM series(1, 3)", true},
        {"SELECT * FROM (SELECT * FROM series(1, 3)) AS s", true},
        {"((SELECT * FROM series(1, 3)))", true},
        // No argument list, an unknown module, or no FROM position.
        {"SELECT * FROM series", false},
        {"SELECT * FROM t", false},
        {"SELECT * FROM nothing(1)", false},
        {"WITH x AS (SELECT * FROM series(1, 3)) SELECT * FROM x", false},
        {"SELECT * FROM t WHERE id IN (SELECT value FROM series(1, 3))", false},
        {"SELECT * FROM (t JOIN series(1, 3) s ON s.value = t.id)", false},
        {"INSERT INTO t SELECT value FROM series(1, 3)", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reads(text), expected) << text;
    EXPECT_FALSE(reads_external_table(*session_, nullptr));
    // Blanks at the ends are trimmed and case is ignored, but an inner blank stays part of the
    // name.
    EXPECT_FALSE(has_module(*session_, "se ries"));
    EXPECT_TRUE(has_module(*session_, "  SERIES "));
}

}  // namespace
}  // namespace rerazuder::query
