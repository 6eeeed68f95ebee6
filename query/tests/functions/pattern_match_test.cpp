#include "query/src/functions/pattern_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;

bool like(std::string_view text, std::string_view pattern, std::optional<char32_t> escape = std::nullopt,
          LikeCase mode = LikeCase::Sensitive) {
    auto matched = like_match(decode_utf8_lossy(text), decode_utf8_lossy(pattern), escape, mode);
    EXPECT_TRUE(matched);
    return matched && *matched;
}

bool glob(std::string_view pattern, std::string_view text) {
    auto matched = glob_match(decode_utf8_lossy(pattern), decode_utf8_lossy(text));
    EXPECT_TRUE(matched);
    return matched && *matched;
}

struct LikeCaseRow {
    std::string text;
    std::string pattern;
    std::optional<char32_t> escape;
    LikeCase mode;
    bool expected;
};

TEST(LikeMatch, Cases) {
    constexpr auto S = LikeCase::Sensitive;
    constexpr auto A = LikeCase::AsciiFold;
    constexpr auto L = LikeCase::SimpleLower;
    const std::vector<LikeCaseRow> cases = {
        {"abc", "a%", {}, S, true},
        {"ABC", "a%", {}, S, false},  // LIKE is case-sensitive
        {"ABC", "a%", {}, A, true},
        {"abc", "A_C", {}, A, true},
        {"É", "é", {}, A, false},  // ASCII folding only
        {"É", "é", {}, L, true},   // ILIKE lowers by Unicode
        {"ΣΑΣ", "σ%ς", {}, L, false},
        {"ΣΑΣ", "σ_σ", {}, L, true},
        {"", "%", {}, S, true},
        {"", "_", {}, S, false},
        {"", "", {}, S, true},
        {"a", "", {}, S, false},
        {"é", "_", {}, S, true},  // one character, two bytes
        {"10%", "10\\%", U'\\', S, true},
        {"100", "10\\%", U'\\', S, false},
        {"ab", "a\\B", U'\\', A, false},  // an escaped character compares exactly
        {"abc", "abc\\", U'\\', S, true},  // a trailing escape matches only the end
        {"abc", "ab\\", U'\\', S, false},
        {"a%", "a%%", U'%', S, true},  // the escape loses its wildcard meaning
        {"ab", "a%%", U'%', S, false},
        {"a_b", "a#_b", U'#', S, true},
        {"axb", "a#_b", U'#', S, false},
        {"10%", "10\\%", {}, S, false},  // without ESCAPE nothing escapes
        {"10\\x", "10\\%", {}, S, true},
        {"mississippi", "%iss%ppi", {}, S, true},
        {"mississippi", "%iss%ppx", {}, S, false},
        {"aaa", "%a%a%a%", {}, S, true},
        {"aa", "%a%a%a%", {}, S, false},
        {"abcabd", "%abd", {}, S, true},
    };
    for (const LikeCaseRow& c : cases) {
        EXPECT_EQ(like(c.text, c.pattern, c.escape, c.mode), c.expected) << c.text << " LIKE " << c.pattern;
    }
}

TEST(GlobMatch, Cases) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"a*", "abc", true},      {"A*", "abc", false},      {"a?c", "abc", true},     {"?", "", false},
        {"*", "", true},          {"", "", true},            {"[abc]x", "bx", true},   {"[^abc]", "b", false},
        {"[!abc]", "d", true},    {"[^a]", "", false},       {"[a-c]", "b", true},     {"[c-a]", "b", false},
        {"[]]", "]", true},       {"[a-]", "-", true},       {"[-a]", "-", true},      {"[]-a]", "^", true},
        {"[a-c-e]", "-", true},   {"[a-c-e]", "d", false},   {"[a-c-e]", "e", true},   {"[^]]", "x", true},
        {"[^]]", "]", false},     {"[abc", "[abc", true},    {"[abc", "a", false},     {"[", "[", true},
        {"[^", "[^", true},       {"a\\*", "a\\b", true},    {"*.txt", "notes.txt", true},
        {"*[0-9]", "file7", true}, {"*[0-9]", "file", false}, {"é?", "éa", true},
    };
    for (const auto& [pattern, text, expected] : cases) {
        EXPECT_EQ(glob(pattern, text), expected) << text << " GLOB " << pattern;
    }
}

// The definition, recursively: tiny inputs only.
bool reference_like(std::u32string_view t, std::u32string_view p, std::optional<char32_t> escape) {
    if (p.empty()) return t.empty();
    if (escape && p[0] == *escape) {
        if (p.size() == 1) return t.empty();
        return !t.empty() && t[0] == p[1] && reference_like(t.substr(1), p.substr(2), escape);
    }
    if (p[0] == U'%') {
        for (std::size_t k = 0; k <= t.size(); ++k) {
            if (reference_like(t.substr(k), p.substr(1), escape)) return true;
        }
        return false;
    }
    return !t.empty() && (p[0] == U'_' || p[0] == t[0]) && reference_like(t.substr(1), p.substr(1), escape);
}

bool reference_glob(std::u32string_view p, std::u32string_view t) {
    if (p.empty()) return t.empty();
    if (p[0] == U'*') {
        for (std::size_t k = 0; k <= t.size(); ++k) {
            if (reference_glob(p.substr(1), t.substr(k))) return true;
        }
        return false;
    }
    return !t.empty() && (p[0] == U'?' || p[0] == t[0]) && reference_glob(p.substr(1), t.substr(1));
}

// A fixed pseudo-random sequence: next(n) draws below n.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : seed_(seed) {}
    std::size_t operator()(std::size_t n) {
        seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((seed_ >> 33) % n);
    }

private:
    std::uint64_t seed_;
};

TEST(PatternMatch, AgreesWithTheRecursiveDefinition) {
    Draws next(42);
    const std::u32string like_alphabet = U"ab%_!";
    const std::u32string glob_alphabet = U"ab*?";
    for (int round = 0; round < 20000; ++round) {
        std::u32string text;
        std::u32string pattern;
        for (std::size_t k = next(7); k > 0; --k) text.push_back(like_alphabet[next(like_alphabet.size())]);
        for (std::size_t k = next(7); k > 0; --k) pattern.push_back(like_alphabet[next(like_alphabet.size())]);
        const std::optional<char32_t> escape = next(2) == 0 ? std::optional<char32_t>(U'!') : std::nullopt;
        auto matched = like_match(text, pattern, escape, LikeCase::Sensitive);
        ASSERT_TRUE(matched);
        ASSERT_EQ(*matched, reference_like(text, pattern, escape)) << round;

        std::u32string glob_text;
        std::u32string glob_pattern;
        for (std::size_t k = next(7); k > 0; --k) glob_text.push_back(glob_alphabet[next(2)]);
        for (std::size_t k = next(7); k > 0; --k) glob_pattern.push_back(glob_alphabet[next(glob_alphabet.size())]);
        auto globbed = glob_match(glob_pattern, glob_text);
        ASSERT_TRUE(globbed);
        ASSERT_EQ(*globbed, reference_glob(glob_pattern, glob_text)) << round;
    }
}

// The LIKE operator over UTF-8 arguments (bytes for ASCII text, literal
// patterns by comparison) answers as the definition does.
TEST(PatternMatch, OperatorOverUtf8AgreesWithTheRecursiveDefinition) {
    Draws next(7);
    const std::u32string text_alphabet = U"abAé";
    const std::u32string pattern_alphabet = U"abé%%_!";
    const auto utf8 = [](std::u32string_view chars) {
        std::string out;
        for (const char32_t c : chars) core::append_utf8(out, c);
        return out;
    };
    const testing::Call call;
    constexpr TypeCode U = TypeCode::Utf8;
    for (int round = 0; round < 20000; ++round) {
        std::u32string text;
        std::u32string pattern;
        for (std::size_t k = next(8); k > 0; --k) text.push_back(text_alphabet[next(text_alphabet.size())]);
        for (std::size_t k = next(6); k > 0; --k) pattern.push_back(pattern_alphabet[next(pattern_alphabet.size())]);
        const bool escaped = next(2) == 0;
        const std::optional<char32_t> escape = escaped ? std::optional<char32_t>(U'!') : std::nullopt;
        const std::string text_bytes = utf8(text);
        const std::string pattern_bytes = utf8(pattern);
        const SqlArg t = SqlArg::text(text_bytes);
        const SqlArg p = SqlArg::text(pattern_bytes);
        const auto got = escaped ? call.scalar(like_body, {U, U, U}, {t, p, SqlArg::text("!")})
                                 : call.scalar(like_body, {U, U}, {t, p});
        const std::string expected = reference_like(text, pattern, escape) ? "ok: 1" : "ok: 0";
        ASSERT_EQ(outcome(got), expected)
            << text_bytes << " LIKE " << pattern_bytes << (escaped ? " ESCAPE !" : "");
    }
}

// Patterns that make a backtracking matcher exponential stay within the
// O(text * pattern) step bound: the step budget proves it without a clock.
TEST(PatternMatch, PathologicalPatternsStayWithinTheLinearBound) {
    const std::string text(2000, 'a');
    std::string like_pattern;
    std::string glob_pattern;
    for (int i = 0; i < 50; ++i) {
        like_pattern += "%a";
        glob_pattern += "*a";
    }
    like_pattern += "b";
    glob_pattern += "b";
    const std::uint64_t bound = (text.size() + 1) * (like_pattern.size() + 1);
    const MatchControl control{.max_steps = bound};
    auto liked = like_match(decode_utf8_lossy(text), decode_utf8_lossy(like_pattern), std::nullopt,
                            LikeCase::Sensitive, control);
    ASSERT_TRUE(liked) << liked.error().text();
    EXPECT_FALSE(*liked);
    auto globbed = glob_match(decode_utf8_lossy(glob_pattern), decode_utf8_lossy(text), control);
    ASSERT_TRUE(globbed) << to_string(globbed.error());
    EXPECT_FALSE(*globbed);

    // The budget itself bites with its resource.
    auto limited = like_match(decode_utf8_lossy(text), decode_utf8_lossy(like_pattern), std::nullopt,
                              LikeCase::Sensitive, MatchControl{.max_steps = 100});
    ASSERT_FALSE(limited);
    EXPECT_EQ(to_string(limited.error()),
              "rerazuder error: " + core::Error::resource_limit_exceeded("SQL LIKE matcher steps", 101, 100).message());
}

class CountingCheckpoint final : public Checkpoint {
public:
    QueryResult<void> check() const override {
        if (++calls_ == 3) return fail(QueryError::query_engine("stop"));
        return {};
    }
    mutable int calls_ = 0;
};

TEST(PatternMatch, LongMatchesPollTheCheckpoint) {
    const CountingCheckpoint checkpoint;
    const std::string text(1000, 'a');
    auto matched = like_match(decode_utf8_lossy(text), U"%b", std::nullopt, LikeCase::Sensitive,
                              MatchControl{.checkpoint = &checkpoint});
    ASSERT_FALSE(matched);
    EXPECT_EQ(matched.error().text(), "stop");
    EXPECT_EQ(checkpoint.calls_, 3);

    // A short match, the common case per row, never polls.
    const CountingCheckpoint quiet;
    auto short_match = like_match(U"abc", U"a%", std::nullopt, LikeCase::Sensitive,
                                  MatchControl{.checkpoint = &quiet});
    ASSERT_TRUE(short_match);
    EXPECT_TRUE(*short_match);
    EXPECT_EQ(quiet.calls_, 0);
}

TEST(PatternBodies, OperatorsAndNulls) {
    const testing::Call call;
    const auto t = SqlArg::text;
    constexpr TypeCode U = TypeCode::Utf8;
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U}, {t("abc"), t("a%")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U}, {t("ABC"), t("a%")})), "ok: 0");
    EXPECT_EQ(outcome(call.scalar(ilike_body, {U, U}, {t("ABC"), t("a%")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U, U}, {t("10%"), t("10!%"), t("!")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(ilike_body, {U, U, U}, {t("A_B"), t("a!_%"), t("!")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(ilike_body, {U, U, U}, {t("AxB"), t("a!_%"), t("!")})), "ok: 0");
    EXPECT_EQ(outcome(call.scalar(ilike_body, {U, U}, {t("ÉCOLE"), t("éc%")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U}, {SqlArg::null(), t("a%")})), "ok: NULL");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U}, {t("a"), SqlArg::null()})), "ok: NULL");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U, U}, {t("a"), t("a"), SqlArg::null()})), "ok: NULL");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U, U}, {t("a"), t("a"), t("!!")})),
              "error: ESCAPE must be a single character");
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U, U}, {t("a"), t("a"), t("")})),
              "error: ESCAPE must be a single character");
    // Invalid UTF-8 reads lossily on both sides.
    EXPECT_EQ(outcome(call.scalar(like_body, {U, U}, {t("a\xFF"), t("a_")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(glob_body, {U, U}, {t("a*"), t("abc")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(glob_body, {U, U}, {t("a*"), SqlArg::null()})), "ok: NULL");
    EXPECT_EQ(outcome(call.scalar(glob_body, {U}, {t("a")})), "ok: NULL");
}

// A pattern is read once and kept for the rows after it: the kept reading
// must follow a change of pattern, escape or comparison from call to call.
TEST(PatternBodies, KeptPatternFollowsEachCall) {
    const testing::Call call;
    const auto t = SqlArg::text;
    constexpr TypeCode U = TypeCode::Utf8;
    const std::pair<QueryResult<SqlValue>, const char*> calls[] = {
        {call.scalar(like_body, {U, U}, {t("a%"), t("a!%")}), "ok: 0"},
        {call.scalar(like_body, {U, U, U}, {t("a%"), t("a!%"), t("!")}), "ok: 1"},
        {call.scalar(like_body, {U, U, U}, {t("a!"), t("a!%"), t("%")}), "ok: 1"},
        {call.scalar(like_body, {U, U, U}, {t("a!x"), t("a!%"), t("%")}), "ok: 0"},
        {call.scalar(like_body, {U, U}, {t("a%"), t("a!%")}), "ok: 0"},
        {call.scalar(ilike_body, {U, U}, {t("ABC"), t("a%")}), "ok: 1"},
        {call.scalar(like_body, {U, U}, {t("ABC"), t("a%")}), "ok: 0"},
        {call.scalar(like_call_body, {U, U}, {t("a%"), t("ABC")}), "ok: 1"},
        {call.scalar(like_body, {U, U}, {t("ABC"), t("a%")}), "ok: 0"},
        {call.scalar(like_body, {U, U}, {t("abc"), t("b%")}), "ok: 0"},
        // Text that is not ASCII against an ASCII pattern, and the reverse.
        {call.scalar(like_body, {U, U}, {t("\xC3\xA9-a"), t("%a")}), "ok: 1"},
        {call.scalar(like_body, {U, U}, {t("\xC3\xA9-a"), t("__a")}), "ok: 1"},
        {call.scalar(like_body, {U, U}, {t("\xFF" "a"), t("_a")}), "ok: 1"},
        {call.scalar(like_body, {U, U}, {t("ab"), t("\xC3\xA9%")}), "ok: 0"},
        {call.scalar(like_call_body, {U, U}, {t("%\xC3\xA9"), t("X\xC3\xA9")}), "ok: 1"},
        {call.scalar(regexp_body, {U, U}, {t("b+c"), t("abbc")}), "ok: 1"},
        {call.scalar(regexp_body, {U, U}, {t("b+c"), t("\xFF" "bc")}), "ok: 1"},
        {call.scalar(regexp_body, {U, U}, {t("^.b"), t("\xFF" "b")}), "ok: 1"},
    };
    for (std::size_t k = 0; k < std::size(calls); ++k) EXPECT_EQ(outcome(calls[k].first), calls[k].second) << k;
}

TEST(RegexpMatch, SearchesUnanchoredAndRefusedPatternsGiveZero) {
    EXPECT_TRUE(regexp_search("^a.c$", "abc"));
    EXPECT_TRUE(regexp_search("b", "abc"));
    EXPECT_FALSE(regexp_search("B", "abc"));
    EXPECT_TRUE(regexp_search("(?i)B", "abc"));
    EXPECT_FALSE(regexp_search("(", "abc"));
    EXPECT_TRUE(regexp_search("^.$", "\xC3\xA9"));  // one character, two bytes
    // Nesting beyond 250 levels is refused; 250 still runs.
    const auto nested = [](int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
    EXPECT_TRUE(regexp_search(nested(250), "a"));
    EXPECT_FALSE(regexp_search(nested(251), "a"));
    EXPECT_TRUE(regexp_search("[(]{3}", "((("));
    // A pattern whose compiled form exceeds the memory bound is refused.
    EXPECT_FALSE(regexp_search("((((a{100}){100}){100}){100})", "a"));
    // Linear matching: the classic exponential case answers at once.
    EXPECT_FALSE(regexp_search("^(a+)+$", std::string(5000, 'a') + "b"));

    const testing::Call call;
    constexpr TypeCode U = TypeCode::Utf8;
    EXPECT_EQ(outcome(call.scalar(regexp_body, {U, U}, {SqlArg::text("a+"), SqlArg::text("caat")})), "ok: 1");
    EXPECT_EQ(outcome(call.scalar(regexp_body, {U, U}, {SqlArg::null(), SqlArg::text("a")})), "ok: NULL");
}

TEST(RegexpMatch, PerlClassesAreUnicodeOutsideBrackets) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"\\d", "\u0663", true},           // ARABIC-INDIC DIGIT THREE
        {"^\\D$", "\u0663", false},
        {"^\\w+$", "\u00e9t\u00e9_1", true},
        {"\\W", "\u00e9", false},
        {"\\s", "a\u00a0b", true},        // NO-BREAK SPACE
        {"^\\S+$", "a\u2003b", false},    // EM SPACE
        {"\\\\d", "\\d", true},           // an escaped backslash, then 'd'
        {"[\\d]", "5", true},              // inside a class as RE2 has it
        {"[]\\d]", "]", true},
        {"a\\b", "a b", true},             // \b stays ASCII
    };
    for (const Case& c : cases) EXPECT_EQ(regexp_search(c.pattern, c.text), c.expected) << c.pattern;
    EXPECT_EQ(unicode_regexp_classes("x\\d[\\d]"), "x\\p{Nd}[\\d]");
    // One compiled pattern serves a run of rows; a change of pattern recompiles.
    EXPECT_TRUE(regexp_search("b+c", "abbc"));
    EXPECT_TRUE(regexp_search("b+c", "bc"));
    EXPECT_FALSE(regexp_search("(", "("));
    EXPECT_TRUE(regexp_search("\\(", "("));
}

TEST(PatternMatch, SimpleLowercase) {
    EXPECT_EQ(simple_lowercase(U'A'), U'a');
    EXPECT_EQ(simple_lowercase(U'a'), U'a');
    EXPECT_EQ(simple_lowercase(U'\u00C9'), U'\u00E9');
    EXPECT_EQ(simple_lowercase(U'\u0130'), U'i');
    EXPECT_EQ(simple_lowercase(U'\u0100'), U'\u0101');
    EXPECT_EQ(simple_lowercase(U'\u0101'), U'\u0101');
    EXPECT_EQ(simple_lowercase(U'\u03A3'), U'\u03C3');
    EXPECT_EQ(simple_lowercase(U'\u0410'), U'\u0430');
    EXPECT_EQ(simple_lowercase(U'\U00010400'), U'\U00010428');
    EXPECT_EQ(simple_lowercase(U'\u212A'), U'k');  // Kelvin sign
    EXPECT_EQ(simple_lowercase(U'1'), U'1');
}

}  // namespace
}  // namespace rerazuder::query::functions
