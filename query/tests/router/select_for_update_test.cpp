// FOR UPDATE's checks over a session without a database: the shape checks
// come first, then the session's, and nothing is planned for a refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/src/router/select_for_update.h"
#include "query/src/session/statement_services.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

TEST(SelectForUpdate, ShapeFirstThenTheSession) {
    test::SessionFixture f;
    const RegisteredQuery query = f.add();
    const auto services = pending_statement_services();
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT * FROM t, u FOR UPDATE", "schema error: FOR UPDATE currently supports a single base table"},
        {"SELECT 1 FOR UPDATE", "schema error: FOR UPDATE currently supports a single base table"},
        {"VALUES (1) FOR UPDATE", "schema error: FOR UPDATE requires a simple SELECT"},
        {"SELECT * FROM (SELECT 1) s FOR UPDATE", "schema error: FOR UPDATE requires a base table (not a subquery)"},
        // A name with arguments still names its table.
        {"SELECT * FROM f(1) FOR UPDATE", "schema error: FOR UPDATE requires a Database-backed session"},
        {"SELECT * FROM t FOR UPDATE", "schema error: FOR UPDATE requires a Database-backed session"},
        {"SELECT * FROM t FOR SHARE FOR UPDATE", "schema error: FOR UPDATE requires a Database-backed session"},
    };
    for (const auto& [text, error] : cases) {
        auto answered = services->rewrite_select_for_update(*f.session, text, query);
        ASSERT_FALSE(answered) << text;
        EXPECT_EQ(to_string(answered.error()), error) << text;
    }
    const std::vector<std::string> calls = f.executor->calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("plan"); }));
    // Without a lock clause, or with a comment that only reads like one,
    // nothing is answered here.
    for (const char* text : {"SELECT * FROM t", "SELECT * FROM t /* FOR UPDATE */"}) {
        auto answered = services->rewrite_select_for_update(*f.session, text, query);
        ASSERT_TRUE(answered) << text;
        EXPECT_FALSE(answered->has_value()) << text;
    }
    EXPECT_TRUE(check_for_update_shape("SELECT * FROM t FOR UPDATE"));
    EXPECT_FALSE(check_for_update_shape("SELECT * FROM t, u FOR UPDATE"));
}

}  // namespace
}  // namespace rerazuder::query
