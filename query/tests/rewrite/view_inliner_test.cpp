// View references in statement text, as case tables: what counts as a
// reference, the inlining in name order until nothing changes, cycles, and
// quoted runs and comments left alone.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "query/src/rewrite/view_inliner.h"

namespace rerazuder::query::rewrite {
namespace {

// The result is the byte offset of the view's name, not of FROM: "SELECT * FROM " is 14 bytes
// long, hence 14. The name must be a whole word, and FROM must be one too. A byte outside ASCII
// does not extend a word, so the two-byte é directly before from still allows a match, at 8 + 2 +
// 5 = 15. A vertical tab does not count as the space after FROM.
TEST(ViewInliner, WhatCountsAsAReference) {
    struct Case {
        std::string text;
        std::optional<std::size_t> at;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM recent", 14},
        {"select * from recent where x", 14},
        {"SELECT * From\n  recent", 16},
        {"SELECT * FROM RECENT", 14},
        {"SELECT * FROM recent;", 14},
        {"SELECT * FROM (SELECT 1 FROM recent)", 29},
        {"SELECT * FROM recentx", std::nullopt},
        {"SELECT * FROM recent2", std::nullopt},
        {"SELECT * FROM recent_all", std::nullopt},
        {"SELECT * FROMrecent", std::nullopt},
        {"SELECT * xfrom recent", std::nullopt},
        {"SELECT * _from recent", std::nullopt},
        {"SELECT 1\xc3\xa9" "from recent", 15},
        {"SELECT * FROM\vrecent", std::nullopt},
        {"SELECT * FROM", std::nullopt},
        {"SELECT 'from recent'", std::nullopt},
        {"SELECT \"from recent\"", std::nullopt},
        {"SELECT `from recent`", std::nullopt},
        {"SELECT [from recent]", std::nullopt},
        {"SELECT 1 -- from recent\n", std::nullopt},
        {"SELECT 1 /* from recent */", std::nullopt},
        {"SELECT 'it''s' FROM recent", 20},
        {"SELECT 1 /* unclosed from recent", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_view_reference(c.text, "recent"), c.at) << c.text;
    // A stored name with a capital letter is found only as written.
    EXPECT_EQ(find_view_reference("SELECT * FROM Recent", "Recent"), 14u);
    // The lower-case spelling does not reach a view stored as Recent, though RECENT reaches one
    // stored as recent.
    EXPECT_EQ(find_view_reference("SELECT * FROM recent", "Recent"), std::nullopt);
}

TEST(ViewInliner, InlinesInNameOrderUntilNothingChanges) {
    // The second member is placed after the alias when it is not empty, as in "AS z (k)". The map
    // walks its keys as a, recent, z. Inlining a brings in z, and z then brings in recent, whose
    // turn has already passed, so a single walk would leave that reference standing.
    const std::map<std::string, InlinedView> views = {
        {"recent", InlinedView{"SELECT id FROM events", ""}},
        {"a", InlinedView{"SELECT k FROM z", ""}},
        {"z", InlinedView{"SELECT id AS k FROM recent", "(k)"}},
    };
    struct Case {
        std::string text;
        std::string inlined;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM recent WHERE id > 1", "SELECT * FROM (SELECT id FROM events) AS recent WHERE id > 1"},
        {"SELECT * FROM\n  recent", "SELECT * FROM\n  (SELECT id FROM events) AS recent"},
        // A view over a view over a view, whatever their names' order.
        {"SELECT * FROM a",
         "SELECT * FROM (SELECT k FROM (SELECT id AS k FROM (SELECT id FROM events) AS recent) AS z (k)) AS a"},
        // Every reference, not only the first.
        {"SELECT 1 FROM recent UNION SELECT 2 FROM recent",
         "SELECT 1 FROM (SELECT id FROM events) AS recent UNION SELECT 2 FROM (SELECT id FROM events) AS recent"},
        {"SELECT * FROM t WHERE note = 'from recent' -- from a", "SELECT * FROM t WHERE note = 'from recent' -- from a"},
    };
    for (const Case& c : cases) {
        auto inlined = inline_views(c.text, views);
        ASSERT_TRUE(inlined) << c.text;
        EXPECT_EQ(*inlined, c.inlined) << c.text;
    }
    // With no views at all the text comes back unchanged, and this is a success rather than an
    // error.
    auto none = inline_views("SELECT 1 FROM recent", {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "SELECT 1 FROM recent");
}

// Without a refusal, replacing c1 by a query on c2 and c2 by a query on c1 would go on without
// end. Both a cycle of two views and a view naming itself directly are covered.
TEST(ViewInliner, AViewDefinedInTermsOfItselfIsRefused) {
    const std::map<std::string, InlinedView> views = {
        {"c1", InlinedView{"SELECT * FROM c2", ""}},
        {"c2", InlinedView{"SELECT * FROM c1", ""}},
        {"self", InlinedView{"SELECT * FROM self", ""}},
        {"ok", InlinedView{"SELECT 1", ""}},
    };
    for (const std::string& text : {std::string("SELECT * FROM c1"), std::string("SELECT * FROM self")}) {
        auto refused = inline_views(text, views);
        ASSERT_FALSE(refused) << text;
        // Only the common part of the message is compared, so the test does not fix which of c1
        // and c2 is named.
        EXPECT_NE(to_string(refused.error()).find("is defined in terms of itself"), std::string::npos);
    }
    // A view that names itself leaves no choice of name, so the whole message can be compared.
    EXPECT_EQ(to_string(inline_views("SELECT * FROM self", views).error()),
              "schema error: view self is defined in terms of itself");
    // A cycle the statement does not reach does not stop it.
    EXPECT_TRUE(inline_views("SELECT * FROM ok", views));
}

}  // namespace
}  // namespace rerazuder::query::rewrite
