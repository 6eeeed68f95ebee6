// The full-text machinery on its own: tokens and their offsets, how query
// texts group into terms, phrases and negations, which documents become
// candidates, their scores, and the snippet and highlight of a match.

#include "query/src/modules/fts_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::query::external {
namespace {

// Terms as "text" or "text*" (prefix), phrases as "\"a b\"", groups joined
// by " | ", negated items after " ! ".
std::string item_text(const FtsQueryItem& item) {
    if (const auto* term = std::get_if<FtsTerm>(&item)) return term->text + (term->prefix ? "*" : "");
    std::string words;
    for (const std::string& word : std::get<FtsPhrase>(item).words) words += (words.empty() ? "" : " ") + word;
    return "\"" + words + "\"";
}

std::string shape(const std::optional<FtsQuery>& query) {
    if (!query) return "none";
    std::string out;
    for (const auto& group : query->groups) {
        if (!out.empty()) out += " | ";
        std::string items;
        for (const FtsQueryItem& item : group) items += (items.empty() ? "" : " ") + item_text(item);
        out += items;
    }
    for (const FtsQueryItem& item : query->negated) out += " ! " + item_text(item);
    return out;
}

FtsQuery parsed(std::string_view text, const FtsDocsOptions& options = {}) {
    auto query = parse_fts_query(text, options);
    EXPECT_TRUE(query) << text;
    return query.value_or(FtsQuery{});
}

TEST(FtsTokens, AreAsciiRunsNormalisedWithTheirSourceOffsets) {
    const auto tokens = fts_tokenize("Hello, WORLD 42x!", {});
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, "hello");
    EXPECT_EQ(tokens[1].text, "world");
    EXPECT_EQ(tokens[2].text, "42x");
    EXPECT_EQ(std::vector<std::size_t>({tokens[0].start, tokens[0].end, tokens[1].start, tokens[1].end,
                                        tokens[2].start, tokens[2].end}),
              std::vector<std::size_t>({0, 5, 7, 12, 13, 16}));
    FtsDocsOptions sensitive;
    sensitive.case_sensitive = true;
    EXPECT_EQ(fts_tokenize("Hello, WORLD", sensitive)[1].text, "WORLD");

    const auto texts = [](std::string_view text, const FtsDocsOptions& options) {
        std::vector<std::string> out;
        for (const FtsToken& token : fts_tokenize(text, options)) out.push_back(token.text);
        return out;
    };
    EXPECT_EQ(texts("na\xC3\xAFve", {}), (std::vector<std::string>{"na", "ve"}));
    FtsDocsOptions longer;
    longer.min_token_len = 3;
    EXPECT_EQ(texts("a an the", longer), std::vector<std::string>{"the"});
    longer.stop_words = {"the"};
    EXPECT_TRUE(texts("a an The", longer).empty());
}

TEST(FtsQueryText, GroupsTermsPhrasesAndNegations) {
    FtsDocsOptions prefixes;
    prefixes.prefix_queries = true;
    struct Case {
        const char* text;
        std::string shape;
        FtsDocsOptions options = {};
    };
    const std::vector<Case> cases = {
        {"cat dog", "cat dog"},
        {"cat OR dog", "cat | dog"},
        {"or cat or OR dog or", "cat | dog"},
        {"cat -dog", "cat ! dog"},
        {"NOT dog", " ! dog"},
        {"NOT cat dog", "dog ! cat"},  // NOT takes the next item only
        {"foo-bar", "foo bar"},
        {"-foo-bar", "bar ! foo"},
        {"  \xE2\x80\x83" "\"Quick  Brown\" fox", "\"quick brown\" fox"},
        {"\"unclosed phrase", "\"unclosed phrase\""},
        {"\"\" \"!!\" cat", "cat"},
        {"data*", "data"},
        {"data*", "data*", prefixes},
        {"data**x*", "data* x*", prefixes},
        {"-\"a b\"", "b ! a"},  // a quote after "-" belongs to the word
    };
    for (const Case& c : cases) EXPECT_EQ(shape(parse_fts_query(c.text, c.options)), c.shape) << c.text;

    FtsDocsOptions stops;
    stops.stop_words = {"the"};
    stops.min_token_len = 2;
    for (const char* nothing : {"", "  ", "or", "OR or", "NOT", "-", "the a", "\"\""}) {
        EXPECT_EQ(shape(parse_fts_query(nothing, stops)), "none") << nothing;
    }
}

TEST(FtsQueryText, AndJoinsEveryPairOfGroups) {
    EXPECT_EQ(shape(and_fts_queries(parsed("a OR b -x"), parsed("c OR d -y"))), "a c | a d | b c | b d ! x ! y");
    EXPECT_EQ(shape(and_fts_queries(parsed("NOT x"), parsed("c"))), "c ! x");
    EXPECT_EQ(shape(and_fts_queries(parsed("NOT x"), parsed("NOT y"))), " ! x ! y");
    EXPECT_EQ(and_fts_queries(parsed("NOT x"), parsed("NOT y")).groups.size(), 1u);
}

class FtsIndexed : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint32_t n = 0; n < texts_.size(); ++n) index_.add_document(n, fts_tokenize(texts_[n], {}));
    }

    DocumentNumbers candidates(std::string_view query) { return fts_candidates(index_, parsed(query, prefixes_)); }
    std::optional<double> score(std::uint32_t document, std::string_view query) {
        return score_document(fts_tokenize(texts_[document], {}), parsed(query, prefixes_));
    }

    const std::vector<std::string> texts_ = {"the quick brown fox", "brown quick dog", "databases of data",
                                             "dog dog cat", "quick brown quick brown"};
    FtsIndex index_{static_cast<std::uint32_t>(texts_.size())};
    FtsDocsOptions prefixes_{.stop_words = {}, .min_token_len = 1, .prefix_queries = true, .case_sensitive = false};
};

TEST_F(FtsIndexed, NarrowsCandidatesByPostings) {
    struct Case {
        const char* query;
        DocumentNumbers documents;
    };
    const std::vector<Case> cases = {
        {"quick", {0, 1, 4}},
        {"quick dog", {1}},
        {"fox OR cat", {0, 3}},
        {"quick -dog", {0, 4}},
        {"NOT quick", {2, 3}},
        {"data*", {2}},
        {"da*", {2}},
        {"data", {2}},
        {"missing", {}},
        {"missing OR dog", {1, 3}},
        {"\"quick brown\"", {0, 1, 4}},  // adjacency waits for scoring
        {"\"quick missing\"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(candidates(c.query), c.documents) << c.query;
    EXPECT_TRUE(fts_candidates(index_, and_fts_queries(parsed("NOT x"), parsed("NOT y"))).empty());
}

TEST_F(FtsIndexed, ScoresTermCountsPhrasesAndTheBestGroup) {
    struct Case {
        std::uint32_t document;
        const char* query;
        std::optional<double> score;
    };
    const std::vector<Case> cases = {
        {3, "dog", 2.0},
        {3, "dog cat", 3.0},
        {3, "cat OR dog", 2.0},  // the larger group sum
        {3, "dog -cat", std::nullopt},
        {3, "NOT fox", 0.0},
        {2, "data*", 2.0},
        {0, "\"quick brown\"", 2.0},
        {1, "\"quick brown\"", std::nullopt},  // both words, wrong order
        {4, "\"quick brown\"", 4.0},
        {4, "\"quick brown quick brown quick\"", std::nullopt},
        {0, "fox dog", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(score(c.document, c.query), c.score) << c.document << " " << c.query;
}

ExternalRow document(std::string_view text) {
    ExternalRow row;
    row[1] = core::Value::int64(1);
    row[2] = core::Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    return row;
}

std::string text_cell(const ExternalRow& row, std::uint16_t column) {
    const auto& bytes = row.at(column).as_bytes();
    return std::string(bytes.begin(), bytes.end());
}

TEST(FtsDecoration, ShowsTheFirstMatchInItsWindowAndMarksEveryMatch) {
    const FtsDocsOptions options;
    const std::string twelve = "t0 t1 t2 t3 t4 t5 Hit t7 t8 hit t10 t11";
    FtsQuery query = parsed("hit -t0");
    ExternalRow row = decorate_fts_row(document(twelve), &query, options, 2.0);
    EXPECT_EQ(row.at(4).as_float64(), 2.0);
    EXPECT_EQ(text_cell(row, 5), "... t3 t4 t5 [Hit] t7 t8 [hit] t10 ...");
    EXPECT_EQ(text_cell(row, 6), "t0 t1 t2 t3 t4 t5 <b>Hit</b> t7 t8 <b>hit</b> t10 t11");
    EXPECT_FALSE(row.contains(3));

    query = parsed("NOT zzz");
    row = decorate_fts_row(document("Hello, World: a b c d"), &query, options, 0.0);
    EXPECT_EQ(text_cell(row, 5), "Hello World a b c ...");
    EXPECT_EQ(text_cell(row, 6), "Hello, World: a b c d");

    query = parsed("\"b hello\" world*");
    row = decorate_fts_row(document("Hello, World b"), &query, options, 1.0);
    EXPECT_EQ(text_cell(row, 5), "[Hello] [World] [b]");
    EXPECT_EQ(text_cell(row, 6), "<b>Hello</b>, <b>World</b> <b>b</b>");

    row = decorate_fts_row(document("!!"), &query, options, 1.0);
    EXPECT_EQ(text_cell(row, 5), "");
    EXPECT_EQ(text_cell(row, 6), "!!");
}

TEST(FtsDecoration, ClearsTheComputedCellsAndReplacesBadUtf8) {
    ExternalRow row = document("caf\xFF ok");
    row[3] = core::Value::bytes({'q'});
    row[4] = core::Value::float64(9);
    row[5] = core::Value::bytes({'s'});
    row[6] = core::Value::bytes({'h'});
    const ExternalRow bare = decorate_fts_row(row, nullptr, {}, std::nullopt);
    EXPECT_EQ(bare.size(), 2u);
    FtsQuery query = parsed("ok");
    const ExternalRow decorated = decorate_fts_row(row, &query, {}, 1.0);
    EXPECT_FALSE(decorated.contains(3));
    EXPECT_EQ(text_cell(decorated, 6), "caf\xEF\xBF\xBD <b>ok</b>");
}

}  // namespace
}  // namespace rerazuder::query::external
