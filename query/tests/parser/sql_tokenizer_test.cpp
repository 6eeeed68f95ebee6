/*
 * Checks the token stream that tokenize produces for a dialect, and the message and position it
 * reports on failure. describe_tokens turns either outcome into one string, so most tests are
 * tables of input and expected text. It leaves whitespace out, which is why the whitespace test
 * reads the tokens directly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/src/parser/tokenizer.h"

namespace rerazuder::query::sql {
namespace {

// The significant tokens of `sql`, each written as kind-letter:text, so a
// table row can state the whole expected token stream.
std::string describe_tokens(std::string_view sql, Dialect dialect = Dialect::Generic) {
    auto tokens = tokenize(sql, dialect);
    if (!tokens) {
        return "error: " + tokens.error().to_string();
    }
    std::string out;
    for (const Token& t : *tokens) {
        // Comments carry this kind too, so they vanish from the description along with blanks.
        if (t.kind == TokenKind::Whitespace) {
            continue;
        }
        if (!out.empty()) {
            out += " ";
        }
        switch (t.kind) {
            // A quoted word shows its opening quote after the W: [col] gives W[:col and a plain
            // col gives W:col.
            case TokenKind::Word: out += std::string("W") + (t.quote ? std::string(1, t.quote) : "") + ":" + t.text; break;
            case TokenKind::Number: out += "N:" + t.text; break;
            case TokenKind::SingleQuotedString: out += "S:" + t.text; break;
            case TokenKind::EscapedString: out += "E:" + t.text; break;
            case TokenKind::NationalString: out += "NS:" + t.text; break;
            case TokenKind::HexString: out += "X:" + t.text; break;
            case TokenKind::UnicodeString: out += "U:" + t.text; break;
            case TokenKind::ByteString: out += "B:" + t.text; break;
            // The tag is empty for $$, which gives D:, while $tag$ gives Dtag:.
            case TokenKind::DollarQuotedString: out += "D" + t.tag + ":" + t.text; break;
            case TokenKind::Placeholder: out += "P:" + t.text; break;
            default: out += token_to_sql(t); break;
        }
    }
    return out;
}

TEST(SqlTokenizerTest, TokenStreams) {
    struct Case {
        const char* sql;
        const char* tokens;
    };
    // The meaning of [ depends on what stands before it. After a name, ARRAY or a closing
    // parenthesis it is a bracket token; after SELECT, FROM or a comma it opens a quoted name. 7e
    // has no digits after the e, so it splits into the number 7 and the word e. Inside $tag$ a
    // lone $ does not end the string.
    const Case cases[] = {
        {"SELECT a1, _b FROM t", "W:SELECT W:a1 , W:_b W:FROM W:t"},
        {"\"my col\", `x`, [y z]", "W\":my col , W`:x , W[:y z"},
        {"\"a\"\"b\"", "W\":a\"b"},
        {"1 1.50 .5 1e10 2.5E-3 7e", "N:1 N:1.50 N:.5 N:1e10 N:2.5E-3 N:7 W:e"},
        {"'it''s' E'a\\nb\\'c' N'n' X'4142' x", "S:it's E:a\nb'c NS:n X:4142 W:x"},
        {"$$a;b$$ $tag$x$y$tag$ $1 ? ?2", "D:a;b Dtag:x$y P:$1 P:? P:?2"},
        {"a::INT || b -> c ->> d <=> e ~ f !~* g != h <> i", "W:a :: W:INT || W:b -> W:c ->> W:d <=> W:e ~ W:f !~* W:g <> W:h <> W:i"},
        {"a<=b>=c<<d>>e #>f #>>g @>h<@i:=j=>k==l", "W:a <= W:b >= W:c << W:d >> W:e #> W:f #>> W:g @> W:h <@ W:i := W:j => W:k == W:l"},
        {"#tmp @var", "W:#tmp W:@var"},
        {"a -- comment ; x\nb /* c /* nested */ d */ e", "W:a W:b W:e"},
        {"INT[] ARRAY[1] x[2]", "W:INT [ ] W:ARRAY [ N:1 ] W:x [ N:2 ]"},
        {"a[b] \"q\"[c] f(x)[d][e]", "W:a [ W:b ] W\":q [ W:c ] W:f ( W:x ) [ W:d ] [ W:e ]"},
        // Prefixed strings need the quote right after the prefix; the escapes
        // of a Unicode string stay as written.
        {"U&'d\\0061t' u&'a''b' B'0101' b'' u & 'x' b 'y'", "U:d\\0061t U:a'b B:0101 B: W:u & S:x W:b S:y"},
        {"SELECT [col] FROM [t]", "W:SELECT W[:col W:FROM W[:t"},
        {"héllo \"ü\"", "W:héllo W\":ü"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_tokens(c.sql), c.tokens) << c.sql;
    }
}

TEST(SqlTokenizerTest, PostgreSqlDialectHasNoBacktickOrBracketIdentifiers) {
    EXPECT_EQ(describe_tokens("SELECT [x] FROM t", Dialect::PostgreSql), "W:SELECT [ W:x ] W:FROM W:t");
    // Followed by a space, # is an operator here; in the generic table #tmp is one word.
    EXPECT_EQ(describe_tokens("a # b", Dialect::PostgreSql), "W:a # W:b");
    EXPECT_EQ(describe_tokens("`x`", Dialect::PostgreSql), "error: unexpected character '`' at line 1, column 1");
}

TEST(SqlTokenizerTest, WhitespaceAndCommentsAreTokens) {
    auto tokens = tokenize("a --x\n/*y*/\tb", Dialect::Generic);
    ASSERT_TRUE(tokens);
    std::vector<WhitespaceKind> kinds;
    for (const Token& t : *tokens) {
        if (t.kind == TokenKind::Whitespace) {
            kinds.push_back(t.whitespace);
        }
    }
    EXPECT_EQ(kinds, (std::vector<WhitespaceKind>{WhitespaceKind::Space, WhitespaceKind::LineComment,
                                                  WhitespaceKind::Newline, WhitespaceKind::BlockComment,
                                                  WhitespaceKind::Tab}));
    // The tokens are a, space, comment, newline, comment, tab, b, so indexes 2 and 4 are the
    // comments. Their text leaves out the comment marks.
    EXPECT_EQ((*tokens)[2].text, "x");
    EXPECT_EQ((*tokens)[4].text, "y");
    EXPECT_EQ((*tokens)[6].location.line, 2u);
    EXPECT_EQ((*tokens)[6].location.column, 7u);
}

TEST(SqlTokenizerTest, UnterminatedRunsAreErrorsWithTheirStart) {
    struct Case {
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT 'abc", "unterminated string literal at line 1, column 8"},
        {"SELECT E'ab\\'", "unterminated string literal at line 1, column 8"},
        {"SELECT U&'ab", "unterminated string literal at line 1, column 8"},
        {"SELECT B'01", "unterminated string literal at line 1, column 8"},
        {"x\n  \"abc", "unterminated quoted identifier, expected \" at line 2, column 3"},
        {"`abc", "unterminated quoted identifier, expected ` at line 1, column 1"},
        {"SELECT [abc", "unterminated quoted identifier, expected ] at line 1, column 8"},
        {"a /* b /* c */", "unterminated block comment at line 1, column 3"},
        {"$q$ body", "unterminated dollar-quoted string at line 1, column 1"},
        {"é 'x", "unterminated string literal at line 1, column 3"},
        {"SELECT $", "unexpected character '$' at line 1, column 8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_tokens(c.sql), std::string("error: ") + c.error) << c.sql;
    }
}

}  // namespace
}  // namespace rerazuder::query::sql
