// The three byte scanners (splitting, normalisation, the function rewrite)
// and the classifiers, as case tables. The scanners' quoting rules differ on
// purpose; the side-by-side table shows each one's reading of the same runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/rewrite/statement_split.h"

namespace rerazuder::query::rewrite {
namespace {

using Pieces = std::vector<std::string>;

// A piece keeps its own semicolon and the space that follows the previous one, so joining the
// pieces of the first row gives back its text. A piece holding nothing but spaces and a semicolon
// is dropped, which is why " ;  ; " yields no pieces. An unclosed quote runs to the end of the
// text, so its semicolon separates nothing.
TEST(StatementSplit, CasesOfSeparation) {
    struct Case {
        std::string text;
        Pieces pieces;
    };
    const Case cases[] = {
        {"SELECT 1; SELECT 2", {"SELECT 1;", " SELECT 2"}},
        {"SELECT 'a;b'; SELECT 2", {"SELECT 'a;b';", " SELECT 2"}},
        {"SELECT \"a;b\"", {"SELECT \"a;b\""}},
        {"SELECT 'it''s;'; x", {"SELECT 'it''s;';", " x"}},
        {"SELECT $$a;b$$; x", {"SELECT $$a;b$$;", " x"}},
        {"SELECT $x1$a;b$x1$; x", {"SELECT $x1$a;b$x1$;", " x"}},
        // A positional parameter and an underscore tag open nothing.
        {"SELECT $1; x", {"SELECT $1;", " x"}},
        {"SELECT $a_$; x", {"SELECT $a_$;", " x"}},
        {"SELECT 1 -- a;b\nSELECT 2", {"SELECT 1 ------\nSELECT 2"}},
        {"SELECT /* a; /* b; */ c; */ 1; x", {"SELECT /* a; /* b; */ c; */ 1;", " x"}},
        // The last byte of an unterminated block comment is the main scan's.
        {"x /* a;", {"x /* a;"}},
        {" ;  ; ", {}},
        {"SELECT 1;", {"SELECT 1;"}},
        {"SELECT 'open; x", {"SELECT 'open; x"}},
        {"SELECT 'é;ü'; ñ", {"SELECT 'é;ü';", " ñ"}},
    };
    // The input is streamed into the failure message because the rows have no names of their own.
    for (const Case& c : cases) EXPECT_EQ(split_sql_statements(c.text), c.pieces) << c.text;
}

TEST(Normalize, CasesOfSpacingCommentsAndRuns) {
    struct Case {
        std::string text;
        std::string normal;
    };
    const Case cases[] = {
        {"  SELECT   a,\tb  ", "SELECT a, b"},
        {"SELECT 1 -- done", "SELECT 1"},
        {"/* lead */SELECT 1", "SELECT 1"},
        {"SELECT/*x*/1", "SELECT 1"},
        {"SELECT /* a /* b */ c */ 1", "SELECT 1"},
        {"SELECT 1 /* open", "SELECT 1 /* open"},
        {"SELECT 1/* open", "SELECT 1/* open"},
        {"SELECT 'a  b', \"c  d\", `e  f`, [g  h]", "SELECT 'a  b', \"c  d\", `e  f`, [g  h]"},
        {"SELECT 'it''s  x'", "SELECT 'it''s  x'"},
        {"SELECT E'a\\'  b'  x", "SELECT E'a\\'  b' x"},
        // Without E a backslash escapes nothing: the run ends at the second quote.
        {"SELECT 'a\\'  b", "SELECT 'a\\' b"},
        {"SELECT $$a   b$$   x", "SELECT $$a   b$$ x"},
        {"SELECT $t_1$a  b$t_1$  x", "SELECT $t_1$a  b$t_1$ x"},
        {"SELECT $1  ,  $2", "SELECT $1 , $2"},
        {"SELECT $1$  x", "SELECT $1$ x"},
        {"SELECT $$open   rest", "SELECT $$open   rest"},
        {"a\vb", "a\vb"},
        {"SELECT  'é'  ", "SELECT 'é'"},
        {"", ""},
        {" ", ""},
        {"SELECT 1 AS x", "SELECT 1 AS x"},
        {"SELECT 1 AS x ", "SELECT 1 AS x"},
        {" SELECT 1", "SELECT 1"},
        {"SELECT 1  AS x", "SELECT 1 AS x"},
        {"SELECT 'a b' , [c d]", "SELECT 'a b' , [c d]"},
        {"SELECT 1-1, 2/2", "SELECT 1-1, 2/2"},
        {"SELECT 1\tAS x", "SELECT 1 AS x"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_sql_text(c.text), c.normal) << c.text;
    // Both texts normalise to "SELECT 1", so spacing and comments must not tell two fingerprints
    // apart.
    EXPECT_EQ(statement_fingerprint("SELECT  1 -- x"), statement_fingerprint("SELECT /*y*/ 1"));
    // Literals stay part of the fingerprint: statements differing only in a constant count as
    // different.
    EXPECT_NE(statement_fingerprint("SELECT 1"), statement_fingerprint("SELECT 2"));
}

// The same dollar and backslash runs read by each scanner.
TEST(TextScanners, TheThreeDollarTagRulesSideBySide) {
    // Splitter: letters and digits only ($a_$ opens nothing; $x1$ does).
    EXPECT_EQ(split_sql_statements("$a_$;$a_$").size(), 2u);
    // $x1$ opens a run that closes at the second tag, so the semicolon lies inside it and one
    // piece remains.
    EXPECT_EQ(split_sql_statements("$x1$;$x1$").size(), 1u);
    // The splitter lets a tag begin with a digit, unlike the normaliser below, which reads the
    // same $1$ as plain text.
    EXPECT_EQ(split_sql_statements("$1$;$1$").size(), 1u);
    // Normaliser: letters, digits, underscores, not starting with a digit.
    EXPECT_EQ(normalize_sql_text("$a_$  $a_$"), "$a_$  $a_$");
    // Since $1$ is no tag here, the two spaces are ordinary spacing and shrink to one; in the row
    // above they sit inside a run and survive.
    EXPECT_EQ(normalize_sql_text("$1$  $1$"), "$1$ $1$");
    // Function rewrite: letters, digits and underscores, any first byte.
    EXPECT_EQ(rewrite_scalar_min_max("$1$max(a,b)$1$"), "$1$max(a,b)$1$");
    // The call is left alone because it is the body of a dollar run. Were $a_$ not accepted as a
    // tag, max(a,b) would be renamed.
    EXPECT_EQ(rewrite_scalar_min_max("$a_$max(a,b)$a_$"), "$a_$max(a,b)$a_$");
    // E'' runs: only the normaliser honours backslash escapes.
    EXPECT_EQ(rewrite_scalar_min_max("E'\\' max(a,b) '"), "E'\\' __rerazuder_scalar_max(a,b) '");
    // The escaped quote does not end the run, so both spaces before x are still inside it. Under
    // the rewrite's reading the run would close at the second quote and the spaces would shrink.
    EXPECT_EQ(normalize_sql_text("E'\\'  x'"), "E'\\'  x'");
}

// These checks look at words, not at parsed SQL, so the cases record where they are looser or
// stricter than a grammar would be.
TEST(Classifiers, Cases) {
    EXPECT_TRUE(is_create_trigger_with_body("CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2; END"));
    // The words are found even inside a string literal: quoting is not considered by this
    // classifier.
    EXPECT_TRUE(is_create_trigger_with_body("SELECT 'create trigger begin end'"));
    EXPECT_FALSE(is_create_trigger_with_body("CREATE TRIGGER t"));
    // Words may stand between CREATE and TRIGGER, as OR ALTER does here and TEMP in the next case.
    EXPECT_TRUE(is_create_trigger_with_body("CREATE OR ALTER TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END"));
    EXPECT_TRUE(is_create_trigger_with_body("CREATE TEMP TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END"));
    EXPECT_TRUE(is_explain_analyze("EXPLAIN\nANALYZE SELECT 1"));
    // No space is required between the two words, and leading spaces are skipped.
    EXPECT_TRUE(is_explain_analyze("  explainanalyze SELECT 1"));
    EXPECT_FALSE(is_explain_analyze("EXPLAIN SELECT 1"));
    for (const char* yes : {"PREPARE q AS SELECT 1", "execute q", "  DeAllocate q"}) {
        EXPECT_TRUE(classify_prepare_execute(yes)) << yes;
    }
    // The keyword has to be followed by a plain space: a tab, a newline or a further letter makes
    // the answer false, although leading spaces and letter case do not matter.
    for (const char* no : {"PREPARE\tq", "executeq", "deallocate\nq", "SELECT 1"}) {
        EXPECT_FALSE(classify_prepare_execute(no)) << no;
    }
    // The name ends at the opening parenthesis and loses its double quotes.
    EXPECT_EQ(read_statement_name("  \"q1\"(int)"), "q1");
    EXPECT_EQ(read_statement_name("q2 AS SELECT 1"), "q2");
    // Nothing is left once the quote marks are taken away, and an empty name is reported as no
    // name.
    EXPECT_EQ(read_statement_name("```"), std::nullopt);
    EXPECT_EQ(read_statement_name("   "), std::nullopt);
}

// The number of top-level commas decides: max(a) stays an aggregate, while max(a, b) becomes the
// scalar function. In max(f(a, b)) the comma belongs to the inner call and does not count. A name
// must stand as a whole word, so my_max is left alone but t.max is not. For total, FILTER and OVER
// clauses have to land inside the cast, directly after sum(x).
TEST(FunctionRewrite, Cases) {
    struct Case {
        std::string text;
        std::string rewritten;
    };
    const Case cases[] = {
        {"max(a, b)", "__rerazuder_scalar_max(a, b)"},
        {"MAX (a,b)", "__rerazuder_scalar_max(a,b)"},
        {"SELECT max(a) FROM t", "SELECT max(a) FROM t"},
        {"max(f(a, b))", "max(f(a, b))"},
        {"min(max(a, b), c)", "__rerazuder_scalar_min(__rerazuder_scalar_max(a, b), c)"},
        {"maximum(a, b), my_max(a, b), t1max(a, b)", "maximum(a, b), my_max(a, b), t1max(a, b)"},
        {"t.max(a, b)", "t.__rerazuder_scalar_max(a, b)"},
        {"'max(a, b)' \"max(a, b)\" -- max(a, b)\n/* max(a, b) */",
         "'max(a, b)' \"max(a, b)\" -- max(a, b)\n/* max(a, b) */"},
        {"group_concat(x)", "string_agg(x, ',')"},
        {"group_concat(x, '; ')", "string_agg(x, '; ')"},
        {"group_concat(max(a, b))", "string_agg(max(a, b), ',')"},
        {"total(x)", "coalesce(cast(sum(x) as double), 0.0)"},
        {"total(x) OVER (PARTITION BY y)", "coalesce(cast(sum(x) OVER (PARTITION BY y) as double), 0.0)"},
        {"total(x) FILTER (WHERE x > 1) OVER w, 1",
         "coalesce(cast(sum(x) FILTER (WHERE x > 1) OVER w as double), 0.0), 1"},
        {"total(x, y)", "total(x, y)"},
        {"SELECT max", "SELECT max"},
        {"max + 1", "max + 1"},
        {"max(a, b", "max(a, b"},
        {"SELECT 'é', max(ü, ö)", "SELECT 'é', __rerazuder_scalar_max(ü, ö)"},
        {"SELECT 1 AS x -- no call", "SELECT 1 AS x -- no call"},
        {"SELECT Group_Concat(x), ToTaL(y), mIn(a, b)",
         "SELECT string_agg(x, ','), coalesce(cast(sum(y) as double), 0.0), __rerazuder_scalar_min(a, b)"},
    };
    for (const Case& c : cases) EXPECT_EQ(rewrite_scalar_min_max(c.text), c.rewritten) << c.text;
}

TEST(SqlText, Helpers) {
    // Only the inner quotes are doubled; the caller has to add the surrounding ones.
    EXPECT_EQ(sql_quote_text("it's"), "it''s");
    EXPECT_EQ(sql_quote_text(""), "");
    // Bytes outside ASCII pass through unchanged, so Ä keeps its case while C is lowered.
    EXPECT_EQ(ascii_lowercase("ÄbC"), "Äbc");
    // The trimmed bytes are the UTF-8 forms of the no-break space and the ideographic space, so
    // trimming goes beyond ASCII.
    EXPECT_EQ(trim("\xC2\xA0 x \xE3\x80\x80"), "x");
    EXPECT_EQ(trim("\v x\t"), "x");
    EXPECT_EQ(find_word_end("abc,d").position, 3u);
    // A word that runs to the end of the text has no ending byte, and found says so.
    EXPECT_FALSE(find_word_end("abc").found);
    // The second argument is the index of the opening parenthesis. The commas at 3, 11 and 16 are
    // counted, the one at 7 is nested, and the parenthesis at 14 is quoted, so the call closes at
    // 19.
    auto close = find_closing_paren("f(a, (b, c), ')', d)", 1);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->position, 19u);
    EXPECT_EQ(close->commas, 3u);
    // A parenthesis behind a line comment or inside an unclosed quote closes nothing, and the
    // search comes back empty.
    EXPECT_FALSE(find_closing_paren("f(a -- )", 1));
    EXPECT_FALSE(find_closing_paren("f('a)", 1));
}

// An empty needle is found in any text, and a text shorter than its needle is a plain miss. The
// row "eepoch" needs the search to start again at the second e after the first attempt fails. The
// two bytes of É do not fold to an ASCII e.
TEST(SqlText, ContainsInAnyAsciiCase) {
    struct Case {
        std::string_view text;
        std::string_view needle;
        bool found;
    };
    const Case cases[] = {
        {"SELECT 1", "", true},
        {"", "epoch", false},
        {"ep", "epoch", false},
        {"epoch", "epoch", true},
        {"AS OF EPOCH 3", "epoch", true},
        {"x EpOcH", "epoch", true},
        {"epoc", "epoch", false},
        {"eepoch", "epoch", true},
        {"e p o c h", "epoch", false},
        {"\xC3\x89POCH", "epoch", false},
        {"MAX(a)", "max", true},
        {"ma", "max", false},
    };
    for (const Case& c : cases) EXPECT_EQ(contains_ascii_ci(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

// One walk for several needles finds what a walk per needle finds: needles
// sharing a first letter, a match at either end, a text shorter than some
// needles, case on either side, and near misses.
TEST(TextLayer, ContainsAnyAgreesWithOneSearchPerNeedle) {
    const char* texts[] = {"", "t", "SELECT 1 AS x", "select datetime('now')", "SELECT a FROM timers",
                           "x TOTA total", "GROUP_CONCA", "rando", "RANDOM", "dat", "mi", "ddate", "maxi",
                           "SELECT name, n FROM items WHERE id = 7919", "\xC3\x89TIME time", "xx_changes"};
    // The sets mix lengths on purpose: for the text "t", the needles TIME and tim cannot fit, yet
    // the last needle of that set must still be found.
    const std::initializer_list<std::string_view> sets[] = {
        {"date", "time", "julianday", "unixepoch", "strftime", "random", "changes", "last_insert_rowid"},
        {"min", "max", "group_concat", "total"},
        {"TIME", "tim", "t"},
        {"rowid_that_is_long", "x"},
    };
    for (const auto& needles : sets) {
        for (const char* text : texts) {
            bool any = false;
            // The single-needle search serves as the reference, so this test proves agreement
            // only; the table above it fixes what the right answers are.
            for (std::string_view needle : needles) any = any || contains_ascii_ci(text, needle);
            // The first needle is enough to tell which set failed, as the four sets begin
            // differently.
            EXPECT_EQ(contains_any_ascii_ci(text, needles), any) << text << " / " << *needles.begin();
        }
    }
}

}  // namespace
}  // namespace rerazuder::query::rewrite
