// The outer query of a recursive CTE text, cut after the parenthesis that
// closes the first " as (" in any case.

#include <gtest/gtest.h>

#include "query/src/router/recursive_cte.h"

namespace rerazuder::query {
namespace {

TEST(RecursiveCte, TheOuterQueryFollowsTheFirstAsParenthesis) {
    const std::pair<const char*, const char*> cases[] = {
        {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c",
         "SELECT n FROM c"},
        {"with recursive c as (select ')' union all select n from c)  select * from c ;; ", "select * from c"},
        {"WITH RECURSIVE c(n) As (SELECT (1) UNION ALL SELECT n FROM c)\nSELECT n FROM c", "SELECT n FROM c"},
        {"WITH RECURSIVE c(n) AS(SELECT 1 UNION ALL SELECT n FROM c) SELECT n FROM c",
         "error: schema error: could not find 'AS (' in recursive CTE"},
        {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n FROM c)",
         "error: schema error: recursive CTE requires an outer query"},
        {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n FROM c) ;",
         "error: schema error: recursive CTE requires an outer query"},
        {"WITH RECURSIVE c(n) AS (SELECT 1", "error: schema error: recursive CTE requires an outer query"},
    };
    for (const auto& [text, expected] : cases) {
        auto outer = extract_outer_query(text);
        EXPECT_EQ(outer ? *outer : "error: " + to_string(outer.error()), expected) << text;
    }
}

}  // namespace
}  // namespace rerazuder::query
