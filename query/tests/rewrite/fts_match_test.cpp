// The MATCH rewrite as a case table over one fts_docs table `docs` and an
// ordinary table `users`.

#include <gtest/gtest.h>

#include <string>

#include "query/src/rewrite/fts_match.h"

namespace rerazuder::query::rewrite {
namespace {

std::string rewritten(std::string_view text) {
    return rewrite_fts_match(text, [](std::string_view name) { return name == "docs"; });
}

TEST(FtsMatch, CasesOfTheRewrite) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT * FROM docs WHERE docs MATCH 'x'", "SELECT * FROM docs WHERE docs.query = 'x'"},
        {"SELECT * FROM docs d WHERE d MATCH 'x'", "SELECT * FROM docs d WHERE d.query = 'x'"},
        {"SELECT * FROM docs AS d WHERE docs MATCH 'x'", "SELECT * FROM docs AS d WHERE d.query = 'x'"},
        {"SELECT * FROM docs d WHERE d.text MATCH 'x'", "SELECT * FROM docs d WHERE d.query = 'x'"},
        {"SELECT * FROM docs d WHERE d.query MATCH 'x'", "SELECT * FROM docs d WHERE d.query = 'x'"},
        {"SELECT * FROM docs d WHERE d.body MATCH 'x'", "SELECT * FROM docs d WHERE d.body MATCH 'x'"},
        // The default reference is the one reference there is.
        {"SELECT * FROM docs WHERE text MATCH 'x'", "SELECT * FROM docs WHERE docs.query = 'x'"},
        {"SELECT * FROM docs a JOIN docs b ON a.id = b.id WHERE text MATCH 'x'",
         "SELECT * FROM docs a JOIN docs b ON a.id = b.id WHERE text MATCH 'x'"},
        // A literal as written: E'' and $$ bodies too; anything else is left.
        {"SELECT * FROM docs WHERE docs MATCH E'it\\'s'", "SELECT * FROM docs WHERE docs.query = E'it\\'s'"},
        {"SELECT * FROM docs WHERE docs MATCH $$a b$$", "SELECT * FROM docs WHERE docs.query = $$a b$$"},
        {"SELECT * FROM docs WHERE docs MATCH $1", "SELECT * FROM docs WHERE docs MATCH $1"},
        {"SELECT * FROM docs WHERE docs MATCH name", "SELECT * FROM docs WHERE docs MATCH name"},
        // A table after a comma is not found; USING and WHERE are no aliases.
        {"SELECT * FROM users, docs WHERE docs MATCH 'x'", "SELECT * FROM users, docs WHERE docs MATCH 'x'"},
        {"SELECT * FROM users JOIN docs USING (id) WHERE docs MATCH 'x'",
         "SELECT * FROM users JOIN docs USING (id) WHERE docs.query = 'x'"},
        // Qualified names look up their last part.
        {"SELECT * FROM main.docs d WHERE docs MATCH 'x'", "SELECT * FROM main.docs d WHERE d.query = 'x'"},
        {"SELECT * FROM main.docs WHERE docs MATCH 'x'", "SELECT * FROM main.docs WHERE main.docs.query = 'x'"},
        {"SELECT * FROM \"Docs\" WHERE docs MATCH 'x'", "SELECT * FROM \"Docs\" WHERE \"Docs\".query = 'x'"},
        // Comments and literals hide both the table and the operator.
        {"SELECT * FROM users /* FROM docs */ WHERE docs MATCH 'x'",
         "SELECT * FROM users /* FROM docs */ WHERE docs MATCH 'x'"},
        {"SELECT 'docs MATCH ''x''' FROM docs", "SELECT 'docs MATCH ''x''' FROM docs"},
        {"SELECT * FROM docs -- docs MATCH 'x'", "SELECT * FROM docs -- docs MATCH 'x'"},
        {"SELECT * FROM users WHERE users MATCH 'x'", "SELECT * FROM users WHERE users MATCH 'x'"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(rewritten(text), expected) << text;
}

}  // namespace
}  // namespace rerazuder::query::rewrite
