// fts_docs over rows given directly: the options its arguments give and
// refuse, which filters it answers itself, and the rows a scan returns.

#include "query/src/modules/fts_docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/execution.h"

namespace rerazuder::query::external {
namespace {

QueryResult<FtsDocsOptions> options_of(std::vector<std::string> texts) {
    std::vector<core::ModuleArg> args;
    for (std::string& text : texts) args.push_back(core::ModuleArg{core::ModuleArgKind::Ident, std::move(text)});
    return read_fts_docs_options(args);
}

TEST(FtsDocsOptions, ReadEachArgumentOverTheOnesBefore) {
    auto options = options_of({"tokenizer = Unicode61", " MIN_TOKEN_LEN = +2 ", "prefix", "", "case_sensitive=off"});
    ASSERT_TRUE(options) << to_string(options.error());
    EXPECT_EQ(options->min_token_len, 2u);
    EXPECT_TRUE(options->prefix_queries);
    EXPECT_FALSE(options->case_sensitive);

    options = options_of({"case_sensitive=1", "stopwords= The | |a "});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->stop_words, (std::set<std::string, std::less<>>{"The", "a"}));
    options = options_of({"stopwords=The", "case_sensitive=yes", "prefix_queries=false"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->stop_words, (std::set<std::string, std::less<>>{"the"}));
    EXPECT_FALSE(options->prefix_queries);
}

TEST(FtsDocsOptions, RefuseBadArgumentsByName) {
    struct Case {
        std::string arg;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tokenizer=Porter", "schema error: fts_docs tokenizer \"porter\" is not supported"},
        {"min_token_len=0", "schema error: fts_docs min_token_len must be at least 1"},
        {"min_token_len=-1", "schema error: fts_docs min_token_len \"-1\" must be an integer: invalid digit found in string"},
        {"min_token_len=+", "schema error: fts_docs min_token_len \"+\" must be an integer: invalid digit found in string"},
        {"min_token_len=", "schema error: fts_docs min_token_len \"\" must be an integer: cannot parse integer from empty string"},
        {"min_token_len=99999999999999999999",
         "schema error: fts_docs min_token_len \"99999999999999999999\" must be an integer: number too large to fit in target type"},
        {"=1", "schema error: fts_docs option \"\" is not supported"},
        {"Stemmer=on", "schema error: fts_docs option \"stemmer\" is not supported"},
        {"prefix=maybe", "schema error: expected boolean option value, got \"maybe\""},
    };
    for (const Case& c : cases) {
        auto options = options_of({"tokenizer=ascii", c.arg});
        ASSERT_FALSE(options) << c.arg;
        EXPECT_EQ(to_string(options.error()), c.error);
    }
}

plan::Expr column_ref(std::uint32_t column, plan::DataType type) { return plan::Expr{plan::ColumnRef{0, column}, type}; }
plan::Expr text(std::string value) {
    return plan::Expr{plan::Literal{plan::Value{std::move(value)}, std::nullopt}, plan::utf8_type()};
}
plan::Expr binary(plan::BinaryOp op, plan::Expr left, plan::Expr right) {
    return plan::Expr{plan::Binary{op, sql::Box<plan::Expr>(std::move(left)), sql::Box<plan::Expr>(std::move(right))},
                      plan::boolean_type()};
}
// Columns: doc_id 0, text 1, query 2, rank 3, snippet 4, highlight 5.
plan::Expr query_is(std::string value) {
    return binary(plan::BinaryOp::Eq, column_ref(2, plan::utf8_type()), text(std::move(value)));
}
plan::Expr doc_is(std::int64_t id) {
    return binary(plan::BinaryOp::Eq, column_ref(0, plan::int64_type()),
                  plan::Expr{plan::Literal{plan::Value{id}, std::nullopt}, plan::int64_type()});
}

class FtsDocsTable : public ::testing::Test {
protected:
    void SetUp() override {
        auto declared = make_fts_docs_module()->declare();
        ASSERT_TRUE(declared);
        const auto row = [](std::int64_t id, std::optional<std::string_view> body) {
            ExternalRow cells;
            cells[1] = core::Value::int64(id);
            if (body) cells[2] = core::Value::bytes(std::vector<std::uint8_t>(body->begin(), body->end()));
            return cells;
        };
        ExternalRow numeric = row(4, std::nullopt);
        numeric[2] = core::Value::int64(7);
        table_ = make_fts_docs_table(declared->schema,
                                     {row(1, "Hello, World"), row(2, "world world peace"), row(3, std::nullopt),
                                      std::move(numeric), row(5, "cat and dog"), row(6, "cat alone")},
                                     FtsDocsOptions{});
    }

    struct Found {
        std::int64_t id;
        std::optional<double> rank;
        friend bool operator==(const Found&, const Found&) = default;
    };

    // With `id_and_rank`, the reader takes doc_id and rank only, so no
    // text is read back.
    std::vector<Found> scan(const std::vector<plan::Expr>& filters, bool id_and_rank = false) {
        ModuleScanRequest request;
        for (const plan::Expr& filter : filters) request.filter_exprs.push_back(&filter);
        if (id_and_rank) request.projection = std::vector<std::uint32_t>{0, 3};
        auto result = table_->scan(request, scope_);
        EXPECT_TRUE(result) << to_string(result.error());
        std::vector<Found> out;
        if (!result) return out;
        for (const auto& batch : result->batches) {
            for (std::size_t r = 0; r < batch->num_rows(); ++r) {
                const auto& rank = *batch->column(id_and_rank ? 1 : 3);
                out.push_back(Found{batch->column(0)->values<std::int64_t>()[r],
                                    rank.is_null(r) ? std::nullopt : std::optional(rank.values<double>()[r])});
            }
        }
        return out;
    }

    std::shared_ptr<const ExternalTable> table_;
    core::CancellationScope scope_ = core::new_cancellation_scope(std::nullopt);
};

TEST_F(FtsDocsTable, AnswersQueryEqualitiesAndTheirConjunctionsExactly) {
    const std::vector<plan::Expr> filters = {
        query_is("world"), binary(plan::BinaryOp::Eq, text("cat"), column_ref(2, plan::utf8_type())),
        binary(plan::BinaryOp::And, query_is("a"), query_is("b")), binary(plan::BinaryOp::And, query_is("a"), doc_is(1)),
        binary(plan::BinaryOp::Or, query_is("a"), doc_is(1)), query_is("or"), doc_is(1),
        binary(plan::BinaryOp::NotEq, column_ref(2, plan::utf8_type()), text("cat"))};
    ModuleScanRequest request;
    for (const plan::Expr& filter : filters) request.filter_exprs.push_back(&filter);
    auto plan = table_->plan(request, scope_);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->filter_support, (std::vector<FilterSupport>{kFilterExact, kFilterExact, kFilterExact,
                                                                kFilterUnsupported, kFilterUnsupported,
                                                                kFilterUnsupported, kFilterUnsupported,
                                                                kFilterUnsupported}));
}

TEST_F(FtsDocsTable, ReturnsMatchesInStoredOrderWithTheirRank) {
    struct Case {
        const char* what;
        std::vector<plan::Expr> filters;
        std::vector<Found> found;
    };
    std::vector<Case> cases;
    cases.push_back({"no query: every row, rank null", {},
                     {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}}});
    cases.push_back({"a word in two documents", {query_is("world")}, {{1, 1.0}, {2, 2.0}}});
    cases.push_back({"no document holds it", {query_is("zebra")}, {}});
    cases.push_back({"negation", {query_is("cat -dog")}, {{6, 1.0}}});
    cases.push_back({"only negated: rows without text never match", {query_is("NOT cat")}, {{1, 0.0}, {2, 0.0}}});
    cases.push_back({"two conjuncts join", {query_is("cat"), doc_is(5), query_is("dog")}, {{5, 2.0}}});
    cases.push_back({"an OR of groups", {query_is("peace OR alone")}, {{2, 1.0}, {6, 1.0}}});
    cases.push_back({"a phrase", {query_is("\"world peace\"")}, {{2, 2.0}}});
    cases.push_back({"a repeated term counts twice", {query_is("world world")}, {{1, 2.0}, {2, 4.0}}});
    cases.push_back({"the best group", {query_is("world OR world peace OR cat")}, {{1, 1.0}, {2, 3.0}, {5, 1.0}, {6, 1.0}}});
    cases.push_back({"groups of a conjunction", {query_is("cat OR world"), query_is("dog OR peace")}, {{2, 3.0}, {5, 2.0}}});
    cases.push_back({"a prefix-like word without the option", {query_is("wor*")}, {}});
    cases.push_back({"a query text without terms is left alone", {query_is("or")},
                     {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}}});
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.filters), c.found) << c.what;
        EXPECT_EQ(scan(c.filters, true), c.found) << c.what << ", text not read";
    }
}

TEST(FtsDocsModule, StoresOnlyIdAndTextAndListsItsIndex) {
    auto module = make_fts_docs_module();
    ExternalTableEntry entry;
    entry.name = "d";
    entry.module = "fts_docs";
    auto declared = module->declare();
    ASSERT_TRUE(declared);
    entry.declared_schema = declared->schema;
    EXPECT_EQ(declared->hidden_columns, std::vector<std::string>{"query"});
    core::CancellationScope scope = core::new_cancellation_scope(std::nullopt);
    const ModuleContext context{.database = nullptr, .scope = &scope, .query_id = std::nullopt};

    ExternalRow row;
    row[1] = core::Value::int64(1);
    row[2] = core::Value::bytes({'h', 'i'});
    row[4] = core::Value::float64(3);
    row[5] = core::Value::bytes({'s'});
    auto bytes = module->encode(context, entry, {row});
    ASSERT_TRUE(bytes) << to_string(bytes.error());
    EXPECT_EQ(*bytes, R"([{"cells":[[1,{"Int64":1}],[2,{"Bytes":[104,105]}]]}])");
    auto conflict = module->encode(context, entry, {row, row});
    ASSERT_FALSE(conflict);
    EXPECT_EQ(to_string(conflict.error()), "schema error: external table primary key conflict");

    entry.args = {core::ModuleArg{core::ModuleArgKind::Ident, "min_token_len=0"}};
    EXPECT_FALSE(module->encode(context, entry, {row}));
    EXPECT_FALSE(module->rows(context, entry));
    auto indexes = module->indexes(context, entry);
    ASSERT_TRUE(indexes);
    ASSERT_EQ(indexes->size(), 1u);
    EXPECT_EQ((*indexes)[0].name, "d_fts_inverted");
    EXPECT_EQ((*indexes)[0].columns, std::vector<std::uint16_t>{2});
}

}  // namespace
}  // namespace rerazuder::query::external
