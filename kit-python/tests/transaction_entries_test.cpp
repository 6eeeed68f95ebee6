/*
 * Drives transactions through Python statements, and the search helpers directly from C++. The
 * commit tests arm a fault on one side or the other of the commit decision, then check the error
 * the script sees and whether the row is there afterwards. The specification tests parse JSON text
 * with spec_of, hand it to read_search_spec and look at the fields that come out. The remaining
 * tests fill hits and results by hand and compare the JSON text written for them.
 */
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "fault/include/testing.h"
#include "kit-python/src/module_init.h"
#include "kit-python/src/transaction_searches.h"
#include "kit-python/tests/module_fixtures.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;

// The module as `rz` and a database of users as `db`, at `root_`.
class TransactionEntriesTest : public testing::UsersDatabaseTest {
protected:
    TransactionEntriesTest() : UsersDatabaseTest("txn") {}
};

TEST_F(TransactionEntriesTest, CommitDurableThenFailedIsCommitOutcomeErrorAndTheRowsStay) {
    // `t`, like `caught` below, is a script variable that outlives one run, so later statements
    // can go on using it.
    ASSERT_EQ(run("t = db.begin()\nt.insert('users', '{\"id\": 7}')"), "");
    {
        fault::testing::InjectionScope injection;
        // The fault strikes once the decision is made, so the commit reports an error although the
        // row is already durable.
        fault::testing::arm("txn.decision.after", fault::FailAction{});
        // Python unbinds `error` when the except block ends, so the exception is kept under
        // `caught` for the checks that follow.
        ASSERT_EQ(run("try:\n"
                      "    t.commit()\n"
                      "    caught = None\n"
                      "except rz.CommitOutcomeError as error:\n"
                      "    caught = error\n"),
                  "");
        // One hit shows that the commit reached the armed point and did not fail somewhere
        // earlier.
        EXPECT_EQ(fault::testing::hits("txn.decision.after"), 1u);
    }
    EXPECT_EQ(eval("caught is not None and caught.committed"), "ok: True");
    EXPECT_EQ(eval("caught.code"), "ok: 'COMMIT_OUTCOME'");
    // The exact type test also rules out a bool, which isinstance would accept as an int.
    EXPECT_EQ(eval("type(caught.last_commit_epoch) is int and caught.last_commit_epoch > 0"), "ok: True");
    // Closed whatever the outcome.
    EXPECT_EQ(run("t.commit()"), "RuntimeError: transaction already closed");
    // Rolling back a closed transaction is quietly accepted, unlike the second commit above.
    EXPECT_EQ(eval("t.rollback()"), "ok: None");
    // Dropping `t`, closing and opening again makes the next read show what was stored, not what
    // the first handle held in memory. The `{:?}` format quotes and escapes the path so that it
    // can stand as a string literal in the script.
    ASSERT_EQ(run(fmt::format("del t\ndb.close()\ndb = rz.Database.open({:?})", root_.string())), "");
    EXPECT_EQ(eval("db.begin().get_by_pk('users', '7')"), "ok: '{\"id\":7}'");
}

TEST_F(TransactionEntriesTest, CommitFailingBeforeTheDecisionIsNotDurable) {
    ASSERT_EQ(run("t = db.begin()\nt.insert('users', '{\"id\": 8}')"), "");
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("txn.decision.before", fault::FailAction{});
        std::string outcome = run("t.commit()");
        // A failure before the decision leaves no doubt about the outcome, so it must not carry
        // the CommitOutcomeError type; the non-empty text shows that the commit did fail.
        EXPECT_EQ(outcome.find("CommitOutcomeError"), std::string::npos) << outcome;
        EXPECT_FALSE(outcome.empty());
    }
    EXPECT_EQ(run("t.commit()"), "RuntimeError: transaction already closed");
    EXPECT_EQ(eval("db.begin().get_by_pk('users', '8')"), "ok: None");
}

// A parse failure is recorded against the running test and a default value returned, so the caller
// never dereferences an absent result.
json::JsonValue spec_of(std::string_view text) {
    auto value = json::parse_json(text);
    EXPECT_TRUE(value.has_value());
    return value ? std::move(*value) : json::JsonValue();
}

TEST_F(TransactionEntriesTest, SearchSpecDefaults) {
    // Mixes good values with ones of the wrong type or range: bad list elements are dropped and
    // bad scalars give way to defaults, without the whole specification being refused.
    auto spec = read_search_spec(spec_of(R"({"retrievers":[{"kind":"ann","column":"v","query":[1,"x",2.5]},)"
                                         R"({"kind":"sparse","column":"s","k":2.5,"weight":3,)"
                                         R"("query":[[7,0.5,"x"],[1],["a",1],[-1,1],[4294967297,2]]},)"
                                         R"({"kind":"minhash","column":"m","name":"mh","members":["a",1,"b"]}],)"
                                         R"("limit":5.0,"fusion_constant":4294967296,"projection":["a",3]})"));
    ASSERT_TRUE(spec.has_value());
    // 5.0 is written as a float and is not taken for an integer, so the default of 10 stands.
    EXPECT_EQ(spec->limit, 10u);
    // 4294967296 is 2^32, whose low 32 bits are 0; the value is cut down, not replaced by the
    // default.
    EXPECT_EQ(spec->fusion_constant, 0u);
    EXPECT_EQ(spec->projection, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(spec->rerank.has_value());
    EXPECT_TRUE(spec->must.empty());
    ASSERT_EQ(spec->retrievers.size(), 3u);
    const kit::RetrieverSpec& ann = spec->retrievers[0];
    // Without a `name` the retriever is called after its kind.
    EXPECT_EQ(ann.name, "ann");
    EXPECT_EQ(ann.k, 64u);
    EXPECT_EQ(ann.weight, 1.0);
    EXPECT_EQ(ann.vector, (std::vector<float>{1.0f, 2.5f}));
    const kit::RetrieverSpec& sparse = spec->retrievers[1];
    EXPECT_EQ(sparse.kind, kit::RetrieverKind::Sparse);
    EXPECT_EQ(sparse.name, "sparse");
    // The fractional k of 2.5 falls back to 64, while the integer weight 3 is accepted as 3.0.
    EXPECT_EQ(sparse.k, 64u);
    EXPECT_EQ(sparse.weight, 3.0);
    // Two of the five entries survive: [1] has no weight, "a" is not a number and -1 is negative.
    // The extra "x" after 7 and 0.5 does no harm.
    ASSERT_EQ(sparse.sparse.size(), 2u);
    EXPECT_EQ(sparse.sparse[0].index, 7u);
    EXPECT_EQ(sparse.sparse[0].weight, 0.5f);
    EXPECT_EQ(sparse.sparse[1].index, 1u);  // the low 32 bits of 2^32 + 1
    EXPECT_EQ(spec->retrievers[2].name, "mh");
    EXPECT_EQ(spec->retrievers[2].members, (std::vector<std::string>{"a", "b"}));

    auto plain = read_search_spec(spec_of(R"({"retrievers":[],"limit":3,"fusion_constant":7,"projection":"a"})"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->limit, 3u);
    EXPECT_EQ(plain->fusion_constant, 7u);
    // A projection given as a bare string counts as no projection, not as a list of one.
    EXPECT_FALSE(plain->projection.has_value());
    EXPECT_EQ(read_search_spec(spec_of(R"({"retrievers":[]})"))->fusion_constant, 60u);
}

TEST_F(TransactionEntriesTest, RerankDefaultsAndMetricNames) {
    // Each pair holds the JSON text spliced into the rerank object and the metric expected from
    // it; a metric that is not a string behaves like an absent one.
    const std::pair<const char*, const char*> metrics[] = {
        {"", "cosine"},          {R"(,"metric":3)", "cosine"}, {R"(,"metric":"cosine")", "cosine"},
        {R"(,"metric":"dot")", "dot_product"}, {R"(,"metric":"dot_product")", "dot_product"},
        {R"(,"metric":"l2")", "l2"},           {R"(,"metric":"euclidean")", "l2"},
    };
    for (const auto& [member, metric] : metrics) {
        // Doubled braces come out of fmt as single ones, so only the lone `{}` after the query
        // takes the member text.
        auto spec = read_search_spec(spec_of(
            fmt::format(R"({{"retrievers":[],"rerank":{{"embedding_column":"e","query":[0.5,"x"]{}}}}})", member)));
        ASSERT_TRUE(spec.has_value()) << member;
        ASSERT_TRUE(spec->rerank.has_value());
        EXPECT_EQ(spec->rerank->metric, metric) << member;
        EXPECT_EQ(spec->rerank->candidate_limit, 64u);
        EXPECT_EQ(spec->rerank->weight, 1.0);
        EXPECT_EQ(spec->rerank->query, (std::vector<float>{0.5f}));
    }
    auto refused = read_search_spec(
        spec_of(R"({"retrievers":[],"rerank":{"embedding_column":"e","query":[],"metric":"Cosine"}})"));
    ASSERT_FALSE(refused.has_value());
    // Metric names are matched by case: "cosine" is accepted, "Cosine" is not.
    EXPECT_EQ(error_text(std::move(refused.error())), "RuntimeError: unknown metric Cosine");
}

TEST_F(TransactionEntriesTest, SearchHitKeysInOrder) {
    kit::SearchHit hit;
    hit.row_id = 3;
    hit.values.insert("a", json::JsonValue(int64_t{1}));
    hit.fused_score = 0.5;
    hit.final_score = 1.0 / 3.0;
    hit.final_rank = 1;
    // The float 0.1f is widened to a double before it is written, hence the digits
    // 0.10000000149011612 below.
    hit.exact_rerank_score = 0.1f;
    hit.components.push_back(kit::SearchComponent{"ann", 3, "ann_cosine_distance", 0.25, 0.0125});
    EXPECT_EQ(search_hit_json(hit),
              R"({"row_id":3,"values":{"a":1},"fused_score":0.5,"final_score":0.3333333333333333,"final_rank":1,)"
              R"("exact_rerank_score":0.10000000149011612,"components":[{"retriever_name":"ann","rank":3,)"
              R"("raw_score_kind":"ann_cosine_distance","raw_score_value":0.25,"contribution":0.0125}]})");
    // An absent rerank score drops its key altogether, whereas a NaN score keeps its key and is
    // written as null.
    hit.exact_rerank_score.reset();
    hit.components.clear();
    hit.fused_score = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(search_hit_json(hit), R"({"row_id":3,"values":{"a":1},"fused_score":null,)"
                                    R"("final_score":0.3333333333333333,"final_rank":1,"components":[]})");
}

TEST_F(TransactionEntriesTest, ProjectedHitHoldsTheProjectedColumnsOnly) {
    kit::SearchHit hit;
    hit.values.insert("id", json::JsonValue(int64_t{1}));
    hit.values.insert("a", json::JsonValue(nullptr));
    hit.values.insert("b", json::JsonValue("x"));
    // The projection selects but does not reorder: `id` still comes before `b`, as inserted, and
    // `missing` adds no key.
    keep_projected_values(hit, {"b", "id", "missing"});
    EXPECT_EQ(search_hit_json(hit), R"({"row_id":0,"values":{"id":1,"b":"x"},"fused_score":0.0,"final_score":0.0,)"
                                    R"("final_rank":0,"components":[]})");
    // An empty projection keeps no column; it does not mean all of them.
    keep_projected_values(hit, {});
    EXPECT_TRUE(hit.values.empty());
}

TEST_F(TransactionEntriesTest, RetrieveTextAnswerShape) {
    kit::RetrieveTextResult result;
    result.embedding_column = "e";
    result.hits.push_back(kit::RetrieveTextHit{5, 1, "ann_cosine_distance", 0.5});
    result.provenance.registry_generation = 9;
    // The 32 bytes are written as 64 hex digits: "ab", sixty zeros for the 30 bytes between, then
    // "01".
    result.provenance.query_source_fingerprint = std::string(32, '\0');
    result.provenance.query_source_fingerprint[0] = '\xab';
    result.provenance.query_source_fingerprint[31] = '\x01';
    result.provenance.identity = kit::SemanticIdentity{"p", "1", "m", "2", 384, "l2"};
    EXPECT_EQ(retrieve_text_json(result),
              R"({"hits":[{"row_id":5,"rank":1,"score_kind":"ann_cosine_distance","score_value":0.5}],)"
              R"("provenance":{"embedding_column":"e","provider_registry_generation":9,)"
              R"("query_source_fingerprint":"ab)" + std::string(60, '0') +
                  R"(01","semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m",)"
                  R"("model_version":"2","dimension":384,"normalization":"L2"}}})");
    // The normalization is written capitalized: "l2" came out as "L2" above, and "none" becomes
    // "None".
    result.provenance.identity.normalization = "none";
    EXPECT_NE(retrieve_text_json(result).find(R"("normalization":"None")"), std::string::npos);
}

}  // namespace
}  // namespace rerazuder::kitpy
