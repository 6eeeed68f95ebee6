#include "kit/src/query/filter_translation.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/src/query/expr_eval.h"
#include "kit/src/query/select_execution.h"
#include "kit/src/txn/transaction_row_source.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using core::QueryCondition;
using testing::expr;

// m: id int64 key, i int64, f float64, b bool, s text (bitmap index),
// body text (fm index), u int64 (unique), part int64 (predicated bitmap).
Table mixed_table() {
    std::vector<Column> columns = {testing::column(1, "id"),
                                   testing::column(2, "i"),
                                   testing::column(3, "f", StorageType::Float64),
                                   testing::column(4, "b", StorageType::Bool),
                                   testing::column(5, "s", StorageType::Text),
                                   testing::column(6, "body", StorageType::Text),
                                   testing::column(7, "u"),
                                   testing::column(8, "part")};
    for (std::size_t k = 1; k < columns.size(); ++k) columns[k].nullable = true;
    Table m = testing::table(1, "m", std::move(columns));
    m.primary_key = {"id"};
    Index by_s;
    by_s.name = "by_s";
    by_s.columns = {"s"};
    Index fm;
    fm.name = "fm_body";
    fm.kind = KitIndexKind::Fm;
    fm.columns = {"body"};
    Index partial;
    partial.name = "by_part";
    partial.columns = {"part"};
    partial.predicate = "part > 0";
    m.indexes = {by_s, fm, partial};
    m.unique_constraints.push_back(UniqueConstraint{"uq_u", {"u"}});
    return m;
}

struct Translated {
    std::vector<QueryCondition> conditions;
    bool exact = false;
};

Translated translated(const Table& table, std::string_view filter) {
    Translated out;
    out.exact = translate_filter(table, EngineIndexes::named_by(table), expr(filter), out.conditions);
    return out;
}

std::string kinds(const Translated& t) {
    std::string out;
    for (const QueryCondition& c : t.conditions) out += std::string(out.empty() ? "" : ",") + condition_kind_name(c);
    return out + (t.exact ? " exact" : " inexact");
}

TEST(KitFilterTranslationTest, ConditionsByVariant) {
    const Table m = mixed_table();
    const Table pairs = *testing::two_table_schema().table("pairs");
    struct Case {
        const Table* table;
        const char* filter;
        const char* want;
    };
    const Case cases[] = {
        {&m, R"({"eq": [{"column": "id"}, {"literal": {"int": 7}}]})", "Pk exact"},
        {&m, R"({"eq": [{"literal": {"int": 7}}, {"column": "id"}]})", "Pk exact"},
        {&m, R"({"eq": [{"column": "i"}, {"literal": {"int": 7}}]})", " inexact"},
        {&m, R"({"eq": [{"column": "s"}, {"literal": {"text": "x"}}]})", "BitmapEq exact"},
        {&m, R"({"eq": [{"column": "u"}, {"literal": {"int": 1}}]})", "BitmapEq exact"},
        {&m, R"({"eq": [{"column": "part"}, {"literal": {"int": 1}}]})", " inexact"},
        {&m, R"({"and": [{"eq": [{"column": "s"}, {"literal": {"text": "x"}}]}, {"or": []}]})", "BitmapEq inexact"},
        {&m, R"({"gt": [{"column": "i"}, {"literal": {"int": 5}}]})", "Range exact"},
        {&m, R"({"lte": [{"column": "f"}, {"literal": {"int": 10}}]})", "RangeF64 exact"},
        {&m, R"({"eq": [{"column": "f"}, {"literal": {"float": 0.0}}]})", "RangeF64 exact"},
        {&m, R"({"is_null": {"column": "i"}})", "IsNull inexact"},
        {&m, R"({"like": [{"column": "body"}, "%ab_c%"]})", "FmContainsAll inexact"},
        {&m, R"({"like": [{"column": "body"}, "a\\b"]})", " inexact"},
        {&m, R"({"like": [{"column": "s"}, "ab"]})", " inexact"},
        {&m, R"({"contains": [{"column": "body"}, "ab"]})", "FmContains inexact"},
        {&m, R"({"in": [{"column": "s"}, [{"text": "a"}, {"text": "b"}]]})", "BitmapIn exact"},
        {&m, R"({"in": [{"column": "s"}, ["null"]]})", " inexact"},
        {&m, R"({"in": [{"column": "id"}, [{"int": 1}]]})", " inexact"},
        {&m, R"({"bytes_prefix": [{"column": "s"}, "ab"]})", "BytesPrefix exact"},
        {&m, R"({"bytes_prefix": [{"column": "id"}, "ab"]})", " inexact"},
        {&m, R"({"eq": [{"column": "nope"}, {"literal": {"int": 1}}]})", " inexact"},
        {&m, R"({"and": []})", " exact"},
        // Pairs that evaluation compares across kinds or number forms.
        {&m, R"({"gt": [{"column": "i"}, {"literal": {"float": 2.5}}]})", " inexact"},
        {&m, R"({"eq": [{"column": "id"}, {"literal": {"float": 1.0}}]})", " inexact"},
        {&m, R"({"eq": [{"column": "u"}, {"literal": {"float": 1.0}}]})", " inexact"},
        {&m, R"({"gte": [{"column": "i"}, {"literal": {"bool": true}}]})", " inexact"},
        {&m, R"({"eq": [{"column": "b"}, {"literal": {"int": 1}}]})", " inexact"},
        {&m, R"({"lt": [{"column": "b"}, {"literal": {"bool": true}}]})", " inexact"},
        {&m, R"({"eq": [{"column": "s"}, {"literal": {"int": 1}}]})", " inexact"},
        {&m, R"({"in": [{"column": "u"}, [{"float": 1.0}]]})", " inexact"},
        // A composite key's columns have no index the engine answers from.
        {&pairs, R"({"eq": [{"column": "a"}, {"literal": {"int": 1}}]})", " inexact"},
    };
    for (const Case& c : cases) EXPECT_EQ(kinds(translated(*c.table, c.filter)), c.want) << c.filter;
}

TEST(KitFilterTranslationTest, RangeBounds) {
    const Table m = mixed_table();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* filter;
        int64_t lo;
        int64_t hi;
    };
    const Case cases[] = {
        {R"({"gt": [{"column": "i"}, {"literal": {"int": 5}}]})", 6, max},
        {R"({"gt": [{"literal": {"int": 5}}, {"column": "i"}]})", min, 4},
        {R"({"gte": [{"column": "i"}, {"literal": {"int": 5}}]})", 5, max},
        {R"({"lte": [{"column": "i"}, {"literal": {"int": -5}}]})", min, -5},
    };
    for (const Case& c : cases) {
        const Translated t = translated(m, c.filter);
        ASSERT_EQ(t.conditions.size(), 1u) << c.filter;
        const auto* range = std::get_if<QueryCondition::Range>(&t.conditions[0].condition);
        ASSERT_NE(range, nullptr) << c.filter;
        EXPECT_EQ(range->lo, c.lo) << c.filter;
        EXPECT_EQ(range->hi, c.hi) << c.filter;
    }
    // No integer is above the largest one: the range selects nothing.
    const Translated none = translated(m, R"({"gt": [{"column": "i"}, {"literal": {"int": 9223372036854775807}}]})");
    ASSERT_EQ(none.conditions.size(), 1u);
    const auto* empty = std::get_if<QueryCondition::Range>(&none.conditions[0].condition);
    ASSERT_NE(empty, nullptr);
    EXPECT_GT(empty->lo, empty->hi);
    // Ranges on one column reach the engine as their intersection.
    const Translated window = translated(m, R"({"and": [{"gte": [{"column": "i"}, {"literal": {"int": 5}}]},
        {"lt": [{"column": "i"}, {"literal": {"int": 10}}]}, {"lt": [{"column": "f"}, {"literal": {"int": 3}}]},
        {"gt": [{"column": "f"}, {"literal": {"float": 1.5}}]}, {"lte": [{"column": "f"}, {"literal": {"int": 3}}]}]})");
    ASSERT_EQ(window.conditions.size(), 2u);
    EXPECT_TRUE(window.exact);
    const auto* merged = std::get_if<QueryCondition::Range>(&window.conditions[0].condition);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->lo, 5);
    EXPECT_EQ(merged->hi, 9);
    const auto* merged_f = std::get_if<QueryCondition::RangeF64>(&window.conditions[1].condition);
    ASSERT_NE(merged_f, nullptr);
    EXPECT_EQ(merged_f->lo, 1.5);
    EXPECT_FALSE(merged_f->lo_inclusive);
    EXPECT_EQ(merged_f->hi, 3.0);
    EXPECT_FALSE(merged_f->hi_inclusive);
    const Translated f = translated(m, R"({"lte": [{"column": "f"}, {"literal": {"int": 10}}]})");
    const auto* rf = std::get_if<QueryCondition::RangeF64>(&f.conditions.at(0).condition);
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(rf->lo, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(rf->hi, 10.0);
    EXPECT_TRUE(rf->hi_inclusive);
}

TEST(KitFilterTranslationTest, LargeAndKeepsTheEngineLimit) {
    const Table m = mixed_table();
    std::string filter = R"({"and": [)";
    for (int k = 0; k < 300; ++k) {
        filter += std::string(k ? "," : "") + R"({"eq": [{"column": "s"}, {"literal": {"text": "v)" + std::to_string(k) + "\"}}]}";
    }
    const Translated t = translated(m, filter + "]}");
    EXPECT_EQ(t.conditions.size(), kMaxEngineConditions);
    EXPECT_FALSE(t.exact);
}

class KitFilterTranslationDbTest : public testing::KitDatabaseFixture {};

// Whatever the translation gives, reading through it must find the rows
// that evaluation finds.
TEST_F(KitFilterTranslationDbTest, EngineReadAgreesWithEvaluation) {
    Table m = mixed_table();
    // The engine's answers from bitmap and FM indexes come later; the
    // columns read here need none.
    m.indexes.clear();
    m.unique_constraints.clear();
    auto schema = Schema::from_tables({m});
    ASSERT_TRUE(schema.has_value());
    auto db = create_db(*schema);
    ASSERT_TRUE(db);
    commit_rows(*db, "m",
                {R"({"id": 1, "i": 1, "f": 1.0, "b": true, "s": "a"})", R"({"id": 2, "i": 2, "f": 2.5, "b": false, "s": "b"})",
                 R"({"id": 3, "i": -4, "f": -0.0, "s": "ab"})", R"({"id": 4, "f": 0.0, "b": true})",
                 R"({"id": 5, "i": 9223372036854775807, "f": 2.0, "s": ""})"});
    const char* filters[] = {
        R"({"eq": [{"column": "id"}, {"literal": {"int": 2}}]})",
        R"({"eq": [{"column": "id"}, {"literal": {"float": 2.0}}]})",
        R"({"eq": [{"column": "id"}, {"literal": {"text": "2"}}]})",
        R"({"gt": [{"column": "i"}, {"literal": {"int": 1}}]})",
        R"({"gt": [{"column": "i"}, {"literal": {"float": 1.5}}]})",
        R"({"gte": [{"column": "i"}, {"literal": {"bool": true}}]})",
        R"({"gt": [{"column": "i"}, {"literal": {"int": 9223372036854775807}}]})",
        R"({"lt": [{"column": "i"}, {"literal": {"int": -9223372036854775808}}]})",
        R"({"lt": [{"literal": {"int": 0}}, {"column": "i"}]})",
        R"({"eq": [{"column": "f"}, {"literal": {"int": 2}}]})",
        R"({"eq": [{"column": "f"}, {"literal": {"float": 0.0}}]})",
        R"({"gte": [{"column": "f"}, {"literal": {"float": 1.0}}]})",
        R"({"lt": [{"column": "f"}, {"literal": {"int": 1}}]})",
        R"({"lt": [{"column": "f"}, {"literal": {"text": "z"}}]})",
        R"({"eq": [{"column": "b"}, {"literal": {"bool": true}}]})",
        R"({"eq": [{"column": "b"}, {"literal": {"int": 1}}]})",
        R"({"gt": [{"column": "b"}, {"literal": {"bool": false}}]})",
        R"({"is_null": {"column": "i"}})",
        R"({"is_not_null": {"column": "b"}})",
        R"({"and": [{"gte": [{"column": "i"}, {"literal": {"int": -10}}]}, {"lte": [{"column": "f"}, {"literal": {"float": 2.0}}]}]})",
        R"({"and": [{"gt": [{"column": "id"}, {"literal": {"int": 1}}]}, {"like": [{"column": "s"}, "a%"]}]})",
    };
    KitTransaction txn = db->begin();
    const TransactionRowSource source(txn);
    QueryContext plain;
    plain.source = &source;
    QueryContext translating = plain;
    translating.schema = &db->schema();
    std::size_t found = 0;
    for (const char* filter : filters) {
        const std::string select = std::string(R"({"table": "m", "columns": [], "order_by": [], "filter": )") + filter + "}";
        auto want = execute_select(plain, testing::select_of(select));
        auto got = execute_select(translating, testing::select_of(select));
        ASSERT_TRUE(want.has_value()) << filter << want.error().text();
        ASSERT_TRUE(got.has_value()) << filter << got.error().text();
        EXPECT_EQ(testing::text_of(*got), testing::text_of(*want)) << filter;
        found += want->size();
    }
    EXPECT_GT(found, 25u);
    std::move(txn).rollback();
}

}  // namespace
}  // namespace rerazuder::kit
