// The scored table functions from SQL over one small table: an embedding
// column with a Dense ANN index, a MinHash-indexed set column, a sparse
// column and a primary key.

#include <gtest/gtest.h>

#include "core/include/database/table_handle.h"
#include "core/include/schema.h"
#include "core/tests/support/security_change_hook.h"
#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query {
namespace {

using namespace test_road;
using providers::test::cell;
using providers::test::column;
using providers::test::text;
using providers::test::type;

using core::testing::SecurityChangeHook;

// Each test gets its own database: docs holds the searched data, small is a plain join partner,
// and loose serves the one case that needs a table without a primary key. All statements of a test
// run on one session, so prepared_ shows what a repeated statement prepares again. The tests
// compare text, and a failed statement gives its error text in place of rows.
class ScoredSql : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        // Only v and lv get the dense quantization. plain holds the same vectors with default
        // index options, and the difference shows in SQL: v yields a Float32 ann_cosine_distance,
        // plain a UInt32 ann_distance.
        core::IndexOptions dense;
        dense.ann = core::AnnOptions{};
        dense.ann->quantization = core::AnnQuantization::dense();
        core::IndexOptions minhash;
        minhash.minhash = core::MinHashOptions{};
        // The number in each index definition is a column id, so v_ann covers column 3 and
        // terms_sp column 5. The cells of each row below use the same ids.
        create("docs",
               {column(1, "id", type(core::TypeKind::Int64), true), column(2, "title", type(core::TypeKind::Bytes)),
                column(3, "v", core::TypeId::embedding(3)), column(4, "tags", type(core::TypeKind::Bytes)),
                column(5, "terms", type(core::TypeKind::Bytes)), column(6, "plain", core::TypeId::embedding(3))},
               {core::IndexDef{"v_ann", 3, core::IndexKind::Ann, std::nullopt, dense},
                core::IndexDef{"tags_mh", 4, core::IndexKind::MinHash, std::nullopt, minhash},
                core::IndexDef{"terms_sp", 5, core::IndexKind::Sparse, std::nullopt, {}},
                core::IndexDef{"plain_ann", 6, core::IndexKind::Ann, std::nullopt, {}}});
        struct Doc {
            std::int64_t id;
            const char* title;
            std::vector<float> v;
            const char* tags;
            std::vector<core::SparseEntry> terms;
        };
        // The vectors turn away from [1, 0, 0] step by step, so a search for that vector ranks the
        // documents in id order. Cosine similarity is 1 for document 1, 0.9 / sqrt(0.82), about
        // 0.994, for document 2 and 0.7 / sqrt(0.58), about 0.919, for document 3. The 0.99
        // threshold used later falls between the last two.
        const std::vector<Doc> docs = {
            {1, "one", {1, 0, 0}, R"(["a","b","c"])", {{1, 1.0F}}},
            {2, "two", {0.9F, 0.1F, 0}, R"(["a","b"])", {{1, 0.5F}, {2, 1.0F}}},
            {3, "three", {0.7F, 0.3F, 0}, R"(["a"])", {{2, 2.0F}}},
            {4, "four", {0.5F, 0.5F, 0}, R"(["x","y"])", {{3, 1.0F}}},
            {5, "five", {0.2F, 0.8F, 0}, R"(["b","c"])", {{1, 0.25F}}},
            {6, "six", {0, 0, 1}, R"(["z"])", {{4, 1.0F}}},
        };
        std::vector<std::vector<core::Cell>> rows;
        for (const Doc& d : docs) {
            auto terms = core::encode_sparse_terms(d.terms);
            ASSERT_TRUE(terms.has_value());
            rows.push_back({cell(1, core::Value::int64(d.id)), cell(2, text(d.title)), cell(3, core::Value::embedding(d.v)),
                            cell(4, text(d.tags)), cell(5, core::Value::bytes(*terms)),
                            cell(6, core::Value::embedding(d.v))});
        }
        insert("docs", std::move(rows));
        create("small", {column(1, "sid", type(core::TypeKind::Int64), true)});
        // No document has id 9, so this row must drop out of the joins with search hits.
        insert("small", {{cell(1, core::Value::int64(1))}, {cell(1, core::Value::int64(2))}, {cell(1, core::Value::int64(9))}});
        // No column is marked as key here, which a pk condition in a hybrid request has to refuse.
        // The table stays empty because that case needs only its schema.
        create("loose", {column(1, "lid", type(core::TypeKind::Int64)), column(2, "lv", core::TypeId::embedding(3))},
               {core::IndexDef{"lv_ann", 2, core::IndexKind::Ann, std::nullopt, dense}});
        auto session = open_sql_session(db());
        ASSERT_TRUE(session.has_value()) << to_string(session.error());
        session_ = *session;
        auto* executor = dynamic_cast<SqliteExecutor*>(session_->executor.get());
        ASSERT_NE(executor, nullptr);
        // Installed after the session is open, so prepared_ starts with the first statement a test
        // runs.
        executor->connection().set_prepare_hook([this](std::string_view sql) { prepared_.emplace_back(sql); });
    }

    QueryResult<RecordBatches> run(const std::string& sql) {
        TaskLocalScope scope(SqlLimits{}, query_);
        return run_select(*session_, sql, query_);
    }
    // As render, with the unsigned score columns shown too.
    std::string shown(const std::string& sql) {
        auto result = run(sql);
        if (!result) return "error: " + to_string(result.error());
        std::string out;
        for (const auto& batch : *result) {
            for (std::size_t row = 0; row < batch->num_rows(); ++row) {
                if (!out.empty()) out += " | ";
                for (std::size_t c = 0; c < batch->num_columns(); ++c) {
                    if (c > 0) out += ",";
                    const arrow::Array& array = *batch->column(c);
                    // The null test comes first, so a null score is left to render_cell and its
                    // slot is never read as a number. UInt64 is the type of search_rank and UInt32
                    // that of ann_distance.
                    if (!array.is_null(row) && array.type().code() == arrow::TypeCode::UInt64) {
                        out += std::to_string(array.values<std::uint64_t>()[row]);
                    } else if (!array.is_null(row) && array.type().code() == arrow::TypeCode::UInt32) {
                        out += std::to_string(array.values<std::uint32_t>()[row]);
                    } else {
                        out += render_cell(array, row);
                    }
                }
            }
        }
        return out;
    }
    // Needs no rows to work: the case with an empty member set finds nothing and still reports its
    // five columns.
    std::string columns(const std::string& sql) {
        auto result = run(sql);
        if (!result) return "error: " + to_string(result.error());
        return names_of(*result) + " / " + types_of(*result);
    }

    // The table and the caller share the hook, so its call count can be read after the query. The
    // hook goes in under the table lock, and the guard is gone when this returns, before the
    // caller runs its statement.
    std::shared_ptr<SecurityChangeHook> change_security_on_read(int bumps) {
        auto made = std::make_shared<SecurityChangeHook>(db()->core(), bumps);
        core::TableLockGuard guard = core::lock_table(handle("docs"));
        core::table_engine_make_mut(guard).set_read_hook(made);
        return made;
    }

    query::test::RegistryFixture registry_;
    // Initialised from registry_, which must therefore stay declared above it. Every statement of
    // a test runs under this one registered query.
    RegisteredQuery query_ = registry_.add();
    std::shared_ptr<SqlSession> session_;
    std::vector<std::string> prepared_;
};

// Output columns come in a fixed order: the projection as written, then search_rank, then the
// scores of that function, with an exact score last where there is one. A column named twice in
// the projection appears twice. Metric names are accepted in upper case, and the Bytes column
// title is reported as Utf8.
TEST_F(ScoredSql, EachFunctionHasItsColumns) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1, 0, 0]', 2, 'id, title')",
         "id,title,search_rank,ann_cosine_distance / Int64,Utf8,UInt64,Float32"},
        {"SELECT * FROM ann_search_scored('docs', 'plain', '[1, 0, 0]', 2, 'id')",
         "id,search_rank,ann_distance / Int64,UInt64,UInt32"},
        {"SELECT * FROM ann_search_exact('docs', 'v', '[1, 0, 0]', 5, 3, 'COSINE', 'id')",
         "id,search_rank,ann_cosine_distance,exact_score / Int64,UInt64,Float32,Float32"},
        {"SELECT * FROM sparse_search_scored('docs', 'terms', '[[1, 1.0]]', 3, 'id')",
         "id,search_rank,sparse_score / Int64,UInt64,Float32"},
        {"SELECT * FROM minhash_search_scored('docs', 'tags', '[\"a\"]', 3, 'id')",
         "id,search_rank,estimated_jaccard / Int64,UInt64,Float32"},
        {"SELECT * FROM set_similarity_scored('docs', 'tags', '[]', 5, 0.0, 5, 'id, title')",
         "id,title,search_rank,estimated_jaccard,exact_jaccard / Int64,Utf8,UInt64,Float32,Float32"},
        {"SELECT * FROM hybrid_search_scored('docs', '{\"retrievers\": [{\"name\": \"a\", \"ann\": {\"column\": \"v\", "
         "\"query\": [1, 0, 0], \"k\": 3}}], \"limit\": 3}', 'id, id')",
         "id,id,search_rank,fused_score,components / Int64,Int64,UInt64,Float64,Utf8"},
    };
    for (const Case& c : cases) EXPECT_EQ(columns(c.sql), c.expected) << c.sql;
}

// The expected hits can be worked out by hand from the documents. For the sparse query [[2, 1.0]],
// document 3 scores 2.0 * 1.0 = 2 and document 2 scores 1.0 * 1.0 = 1; the others lack term 2, so
// two rows come back although the limit is 3.
TEST_F(ScoredSql, HitsComeWithTheirScores) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // For the set {a, b}, document 2 has Jaccard 2/2, document 1 has 2/3 and document 3 has 1/2.
    // Document 5 reaches only 1/3 and falls below min_jaccard 0.5, while exactly 0.5 is kept. An
    // empty member set matches nothing, even with a minimum of 0. Without an rrf_constant in the
    // request, rank 1 contributes 1 / (60 + 1), about 0.01639. The unknown request key extra is
    // ignored.
    const Case cases[] = {
        {"SELECT id, search_rank FROM ann_search_scored('docs', 'v', '[1, 0, 0]', 3, 'id') ORDER BY search_rank",
         "1,1 | 2,2 | 3,3"},
        {"SELECT id, search_rank, exact_score > 0.99 FROM ann_search_exact('docs', 'v', '[1, 0, 0]', 6, 3, "
         "'cosine', 'id')",
         "1,1,true | 2,2,true | 3,3,false"},
        {"SELECT id, search_rank, sparse_score FROM sparse_search_scored('docs', 'terms', '[[2, 1.0]]', 3, 'id') "
         "ORDER BY search_rank",
         "3,1,2 | 2,2,1"},
        {"SELECT id, exact_jaccard FROM set_similarity_scored('docs', 'tags', '[\"a\", \"b\"]', 6, 0.5, 6, 'id') "
         "ORDER BY search_rank",
         "2,1 | 1,0.6666667 | 3,0.5"},
        {"SELECT count(*) FROM set_similarity_scored('docs', 'tags', '[]', 5, 0.0, 5, 'id')", "0"},
        {"SELECT search_rank, fused_score = 1.0 / 61, components FROM hybrid_search_scored('docs', "
         "'{\"retrievers\": [{\"name\": \"a\", \"ann\": {\"column\": \"v\", \"query\": [1, 0, 0], \"k\": 2}}], "
         "\"limit\": 1}', 'id')",
         "1,true,[{\"retriever_name\":\"a\",\"rank\":1,\"raw_score\":{\"kind\":\"ann_cosine_distance\",\"value\":0.0},"
         "\"contribution\":0.01639344262295082}]"},
        // A hard condition drops the best hit.
        {"SELECT id FROM hybrid_search_scored('docs', '{\"must\": [{\"range\": {\"column\": \"id\", \"lo\": 2, "
         "\"hi\": 9}}], \"retrievers\": [{\"name\": \"a\", \"ann\": {\"column\": \"v\", \"query\": [1, 0, 0], "
         "\"k\": 6}}], \"limit\": 2, \"extra\": 1}', 'id')",
         "2 | 3"},
        // Joined with an ordinary table.
        {"SELECT s.sid, a.search_rank FROM small AS s JOIN ann_search_scored('docs', 'v', '[1, 0, 0]', 3, 'id') "
         "AS a ON a.id = s.sid ORDER BY s.sid",
         "1,1 | 2,2"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.sql), c.expected) << c.sql;
}

// Checks run in stages and the first failure is the one reported: the argument count, then the
// literals, then the table, then the columns with the projection, and the JSON query after them.
// That is why k = 0 wins over the unknown table T, and the unknown projection column zz wins over
// text that is not JSON.
TEST_F(ScoredSql, CallsAreCheckedInArgumentOrder) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    const std::string p = "error: sqlite error: ";
    // Literals are not converted: '5', 2.5 and NULL all fail as an integer, while -3 is an integer
    // and fails only the range check. Table names are case-sensitive. A metric name is lowercased
    // before the lookup but not trimmed, so the blank in front of cosine stays and makes it
    // unknown. A projection of commas and blanks counts as empty.
    const Case cases[] = {
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 3)",
         "scored search requires table, column, JSON query, k, projection"},
        {"SELECT * FROM ann_search_exact('docs', 'v', '[1,0,0]', 3, 3, 'id')",
         "ann_search_exact requires table, column, JSON query, candidate_k, limit, metric, projection"},
        {"SELECT * FROM set_similarity_scored('docs', 'tags', '[]', 3, 3, 'id')",
         "set_similarity_scored requires table, column, members, candidate_k, min_jaccard, limit, projection"},
        {"SELECT * FROM hybrid_search_scored('docs', 'id')",
         "hybrid_search_scored requires table, request JSON, projection"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 0, 'id')", "k must be > 0"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', -3, 'id')", "k must be > 0"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 2.5, 'id')", "k must be an integer literal"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', '5', 'id')", "k must be an integer literal"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', NULL, 'id')", "k must be an integer literal"},
        {"SELECT * FROM ann_search_exact('docs', 'v', '[1,0,0]', 0, 3, 'cosine', 'id')", "candidate_k must be > 0"},
        {"SELECT * FROM set_similarity_scored('docs', 'tags', '[]', 3, '0.5', 3, 'id')",
         "min_jaccard must be a numeric literal"},
        {"SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 3, ' , ,')",
         "projection must name at least one column"},
        {"SELECT * FROM ann_search_scored('T', 'v', '[1,0,0]', 3, 'id')", "unknown table: T"},
        {"SELECT * FROM ann_search_scored('Docs', 'v', '[1,0,0]', 3, 'id')", "unknown table: Docs"},
        // The bad k is reported before the unknown table.
        {"SELECT * FROM ann_search_scored('T', 'v', '[1,0,0]', 0, 'id')", "k must be > 0"},
        {"SELECT * FROM ann_search_scored('docs', 'zz', '[1,0,0]', 3, 'id')", "unknown column: zz"},
        {"SELECT * FROM ann_search_scored('docs', 'v', 'not json', 3, 'zz')", "unknown column: zz"},
        {"SELECT * FROM small CROSS JOIN ann_search_scored('docs', sid, '[1,0,0]', 3, 'id')",
         "scored search arguments must be literals"},
        {"SELECT * FROM ann_search_exact('docs', 'v', '[1,0,0]', 3, 3, ' cosine', 'id')",
         "unknown vector metric:  cosine"},
        {"SELECT * FROM ann_search_exact('docs', 'v', '[1,0,0]', 3, 3, 'Manhattan', 'id')",
         "unknown vector metric: manhattan"},
        // The hybrid request's own faults.
        {"SELECT * FROM hybrid_search_scored('loose', '{\"must\": [{\"pk\": {\"value\": 1}}], \"retrievers\": [], "
         "\"limit\": 1}', 'lid')",
         "table has no primary key"},
        {"SELECT * FROM hybrid_search_scored('docs', '{\"must\": [{\"is_null\": {\"column\": \"zz\"}}], "
         "\"retrievers\": [], \"limit\": 1}', 'id')",
         "unknown column: zz"},
        {"SELECT * FROM hybrid_search_scored('docs', '{\"retrievers\": [], \"limit\": 1, \"rrf_constant\": -1}', 'id')",
         "json"},
        {"SELECT * FROM hybrid_search_scored('docs', '{\"retrievers\": [], \"limit\": 1, \"rrf_constant\": 60.5}', "
         "'id')",
         "json"},
    };
    for (const Case& c : cases) {
        const std::string got = shown(c.sql);
        // The marker json stands for a fault that the request parser words itself, so only the
        // prefix is compared. The test goes through string_view because expected is a plain
        // pointer, and == on it would compare addresses.
        if (std::string_view(c.expected) == "json") {
            EXPECT_TRUE(got.starts_with(p)) << c.sql << " -> " << got;
        } else {
            EXPECT_EQ(got, p + c.expected) << c.sql;
        }
    }
}

// A joined call is hoisted into one materialised read per execution; a text
// naming a scored call is planned (and read) afresh each time.
TEST_F(ScoredSql, AJoinedCallReadsOnceAndNoPlanIsKept) {
    // With hits 1, 2 and 3, sid 1 pairs with all three, sid 2 with 2 and 3, and sid 9 with none.
    // The join condition is an inequality, so the hits are needed for more than one outer row.
    const std::string sql =
        "SELECT s.sid, a.id FROM small AS s JOIN ann_search_scored('docs', 'v', '[1, 0, 0]', 3, 'id') AS a "
        "ON a.id >= s.sid ORDER BY 1, 2";
    ASSERT_EQ(shown(sql), "1,1 | 1,2 | 1,3 | 2,2 | 2,3");
    ASSERT_FALSE(prepared_.empty());
    EXPECT_NE(prepared_.back().find("AS MATERIALIZED"), std::string::npos) << prepared_.back();
    // The second run of the same text must add to this count; a reused plan would leave it
    // unchanged.
    const std::size_t texts = prepared_.size();
    ASSERT_EQ(shown(sql), "1,1 | 1,2 | 1,3 | 2,2 | 2,3");
    EXPECT_GT(prepared_.size(), texts);
}

// A security change while the read runs throws the attempt away and reads
// again; three changed attempts in a row fail the call.
TEST_F(ScoredSql, ASecurityChangeDuringTheReadRetriesAndThreeInARowFail) {
    const std::string sql = "SELECT id, search_rank FROM ann_search_scored('docs', 'v', '[1, 0, 0]', 2, 'id') "
                            "ORDER BY search_rank";
    // One changed attempt is thrown away and the second one stands, which makes two hook calls.
    auto once = change_security_on_read(1);
    EXPECT_EQ(shown(sql), "1,1 | 2,2");
    EXPECT_EQ(once->calls.load(), 2);

    // 100 changes are far more than the attempts allowed, so a count of 3 shows the limit on
    // attempts and not the hook running dry. This is a new hook with its own counter.
    auto always = change_security_on_read(100);
    EXPECT_EQ(shown(sql), "error: rerazuder error: transaction conflict: security policy changed during scored read");
    EXPECT_EQ(always->calls.load(), 3);
}

// The engine's own limits, checked when the search runs, keep its texts.
TEST_F(ScoredSql, EngineLimitsKeepTheEnginesTexts) {
    // These values pass the literal checks, being integers above 0 or plain numbers, and fail only
    // once the engine sees them. The prefix therefore names the engine and not SQLite.
    const std::string p = "error: rerazuder error: invalid argument: ";
    EXPECT_EQ(shown("SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 100001, 'id')"),
              p + "retriever k exceeds 100000");
    EXPECT_EQ(shown("SELECT * FROM set_similarity_scored('docs', 'tags', '[\"a\"]', 3, 1.5, 3, 'id')"),
              p + "min_jaccard must be finite and between 0 and 1");
    EXPECT_EQ(shown("SELECT * FROM set_similarity_scored('docs', 'tags', '[\"a\"]', 3, 0.5, 10001, 'id')"),
              p + "candidate_k must be <= 100000, limit <= 10000, and members <= 65536");
}

}  // namespace
}  // namespace rerazuder::query
