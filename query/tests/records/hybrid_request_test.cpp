#include "query/src/records/hybrid_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

// A request around one condition, so each case reads through the list.
std::string with_must(std::string_view condition) {
    return std::string(R"({"must":[)") + std::string(condition) +
           R"(],"retrievers":[{"name":"r","ann":["e",[1],1]}],"limit":5})";
}

tl::expected<HybridCondition, std::string> condition(std::string_view text) {
    auto spec = parse_hybrid_spec(with_must(text));
    if (!spec) return tl::unexpected(spec.error());
    if (spec->must.size() != 1) return tl::unexpected(std::string("not one condition"));
    return spec->must[0];
}

// The message without its position suffix.
std::string message(const std::string& error) {
    const auto at = error.rfind(" at line ");
    return at == std::string::npos ? error : error.substr(0, at);
}

std::string condition_error(std::string_view text) {
    auto read = condition(text);
    return read ? "read" : message(read.error());
}

TEST(HybridConditionTest, EveryKindInObjectAndArrayForm) {
    using C = HybridCondition;
    struct Case {
        std::string_view object;
        std::string_view array;
        HybridCondition expected;
    };
    const Case cases[] = {
        {R"({"pk":{"value":7}})", R"({"pk":[7]})", {C::Pk{json::JsonValue(7)}}},
        {R"({"bitmap_eq":{"value":"x","column":"c"}})", R"({"bitmap_eq":["c","x"]})",
         {C::BitmapEq{"c", json::JsonValue("x")}}},
        {R"({"bitmap_in":{"column":"c","values":[1,null]}})", R"({"bitmap_in":["c",[1,null]]})",
         {C::BitmapIn{"c", {json::JsonValue(1), json::JsonValue()}}}},
        {R"({"range":{"hi":20,"column":"ts","lo":10}})", R"({"range":["ts",10,20]})", {C::Range{"ts", 10, 20}}},
        {R"({"range_f64":{"column":"x","lo":0.5,"lo_inclusive":true,"hi":2.5,"hi_inclusive":false}})",
         R"({"range_f64":["x",0.5,true,2.5,false]})", {C::RangeF64{"x", 0.5, true, 2.5, false}}},
        {R"({"is_null":{"column":"c","note":[1,2]}})", R"({"is_null":["c"]})", {C::IsNull{"c"}}},
        {R"({"is_not_null":{"column":"c"}})", R"({"is_not_null":["c"]})", {C::IsNotNull{"c"}}},
        {R"({"fm_contains":{"column":"c","pattern":"ab"}})", R"({"fm_contains":["c","ab"]})",
         {C::FmContains{"c", "ab"}}},
        {R"({"fm_contains_all":{"column":"c","patterns":["a","b"]}})", R"({"fm_contains_all":["c",["a","b"]]})",
         {C::FmContainsAll{"c", {"a", "b"}}}},
    };
    for (const Case& c : cases) {
        auto object = condition(c.object);
        ASSERT_TRUE(object) << c.object << ": " << object.error();
        EXPECT_EQ(*object, c.expected) << c.object;
        auto array = condition(c.array);
        ASSERT_TRUE(array) << c.array << ": " << array.error();
        EXPECT_EQ(*array, c.expected) << c.array;
    }
    auto null_pk = condition(R"({"pk":{"value":null}})");
    ASSERT_TRUE(null_pk);
    EXPECT_EQ(*null_pk, (HybridCondition{C::Pk{json::JsonValue()}}));
}

TEST(HybridConditionTest, RefusedConditions) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"pk":null})", "invalid type: null, expected struct variant HybridCondition::Pk"},
        {R"({"pk":{"value":1,"value":2}})", "duplicate field `value`"},
        {R"({"pk":{}})", "missing field `value`"},
        {R"({"range":{"column":"ts","lo":1}})", "missing field `hi`"},
        {R"({"range":{"column":"ts","lo":1.5,"hi":3}})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"bitmap_eq":["c"]})", "invalid length 1, expected struct variant HybridCondition::BitmapEq with 2 elements"},
        {R"({"bitmap_eq":["c",1,2]})", "trailing characters"},
        {R"({"bitmap_eq":["c",1,]})", "trailing comma"},
        {R"({"range_f64":["x",0.5,true,2.5]})",
         "invalid length 4, expected struct variant HybridCondition::RangeF64 with 5 elements"},
        {R"({"PK":{"value":1}})",
         "unknown variant `PK`, expected one of `pk`, `bitmap_eq`, `bitmap_in`, `range`, `range_f64`, `is_null`, "
         "`is_not_null`, `fm_contains`, `fm_contains_all`"},
        {R"({"is_null":{"column":"c"},"is_not_null":{"column":"c"}})", "expected value"},
        {R"("is_null")", "invalid type: unit variant, expected struct variant"},
        {R"("nothing")",
         "unknown variant `nothing`, expected one of `pk`, `bitmap_eq`, `bitmap_in`, `range`, `range_f64`, "
         "`is_null`, `is_not_null`, `fm_contains`, `fm_contains_all`"},
        {"5", "expected value"},
        {"{}", "expected value"},
        {R"({"is_null":{"column":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"fm_contains_all":{"column":"c","patterns":[1]}})", "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(condition_error(c.text), c.error) << c.text;
}

// The request is level 1, "must" 2, the condition 3, its body 4.
TEST(HybridConditionTest, NestingCountsFromTheRequest) {
    const auto request = [](std::size_t value_levels, std::string_view key) {
        return std::string(R"({"must":[{"pk":{")") + std::string(key) + "\":" + std::string(value_levels, '[') +
               std::string(value_levels, ']') + (key == "value" ? "" : R"(,"value":1)") +
               R"(}}],"retrievers":[],"limit":1})";
    };
    EXPECT_TRUE(parse_hybrid_spec(request(123, "value")));
    auto deep = parse_hybrid_spec(request(124, "value"));
    ASSERT_FALSE(deep);
    EXPECT_EQ(message(deep.error()), "recursion limit exceeded");
    // A skipped member's value takes no levels.
    EXPECT_TRUE(parse_hybrid_spec(request(300, "note")));
}

TEST(HybridConditionTest, CutRequests) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"must":[{"pk":[1])", "EOF while parsing an object"},
        {R"({"must":[{"pk":[1]})", "EOF while parsing a list"},
        {R"({"must":[{"pk")", "EOF while parsing an object"},
        {R"({"must":[{"pk":)", "EOF while parsing a value"},
        {R"({"must":[{"pk" [1]}]})", "expected `:`"},
        {R"({"must":[{"pk":[1)", "EOF while parsing a list"},
        {R"({"must":[{5:1}]})", "key must be a string"},
    };
    for (const Case& c : cases) {
        auto read = parse_hybrid_spec(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(message(read.error()), c.error) << c.text;
    }
}

TEST(HybridConditionTest, KindNamesAreExact) {
    EXPECT_EQ(*hybrid_condition_kind_from_str("fm_contains_all"), 8u);
    EXPECT_FALSE(hybrid_condition_kind_from_str("Range"));
}

TEST(HybridSpecTest, DefaultsAndRequiredMembers) {
    auto spec = parse_hybrid_spec(R"({"retrievers":[{"name":"a","ann":{"column":"e","query":[1,2],"k":3}}],"limit":10})");
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_TRUE(spec->must.empty());
    EXPECT_EQ(spec->rrf_constant, 60u);
    EXPECT_EQ(spec->limit, 10u);
    ASSERT_EQ(spec->retrievers.size(), 1u);
    EXPECT_EQ(spec->retrievers[0].weight, 1.0);
    EXPECT_EQ(spec->retrievers[0].retriever, (HybridRetriever{HybridRetriever::Ann{"e", {1.0f, 2.0f}, 3}}));

    auto positional = parse_hybrid_spec(R"([[],[{"name":"a","weight":2,"ann":["e",[1,2],3]}],7,10])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->rrf_constant, 7u);
    EXPECT_EQ(positional->retrievers[0].weight, 2.0);

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"retrievers":[]})", "missing field `limit`"},
        {R"({"limit":1})", "missing field `retrievers`"},
        {R"({"limit":1,"retrievers":[],"limit":2})", "duplicate field `limit`"},
        {R"([[],[],60])", "invalid length 3, expected struct HybridSpec with 4 elements"},
        {R"([[]])", "invalid length 1, expected struct HybridSpec with 4 elements"},
        {R"([[],[],60,1,2])", "trailing characters"},
        {R"({"retrievers":[],"limit":1,"rrf_constant":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"retrievers":[],"limit":-1})", "invalid value: integer `-1`, expected u64"},
        {"5", "invalid type: integer `5`, expected struct HybridSpec"},
    };
    for (const Case& c : cases) {
        auto read = parse_hybrid_spec(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(message(read.error()), c.error) << c.text;
    }
}

std::string retriever_error(std::string_view named) {
    auto spec = parse_hybrid_spec(std::string(R"({"retrievers":[)") + std::string(named) + R"(],"limit":1})");
    return spec ? "read" : message(spec.error());
}

HybridRetriever retriever(std::string_view named) {
    auto spec = parse_hybrid_spec(std::string(R"({"retrievers":[)") + std::string(named) + R"(],"limit":1})");
    EXPECT_TRUE(spec) << named << ": " << (spec ? "" : spec.error());
    if (!spec || spec->retrievers.size() != 1) return {};
    return spec->retrievers[0].retriever;
}

TEST(HybridRetrieverTest, KindsAndKeyRules) {
    const HybridRetriever read_min_hash =
        retriever(R"({"name":"m","minhash":{"column":"tags","members":["x",1,true],"k":10}})");
    ASSERT_TRUE(std::holds_alternative<HybridRetriever::MinHash>(read_min_hash.kind));
    EXPECT_EQ(std::get<HybridRetriever::MinHash>(read_min_hash.kind).members.size(), 3u);
    EXPECT_EQ(read_min_hash, retriever(R"({"name":"m","min_hash":{"column":"tags","members":["x",1,true],"k":10}})"));

    // The first retriever key in document order wins; the other is dropped.
    EXPECT_EQ(retriever(R"({"sparse":["s",[[3,0.5]],2],"name":"n","ann":["e",[1],1]})"),
              (HybridRetriever{HybridRetriever::Sparse{"s", {{3, 0.5f}}, 2}}));
    EXPECT_EQ(retriever(R"({"name":"n","ann":{"k":1,"query":[1e40],"column":"e","extra":{}}})"),
              (HybridRetriever{HybridRetriever::Ann{"e", {std::numeric_limits<float>::infinity()}, 1}}));

    struct Case {
        std::string_view named;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"name":"n","kind":"ann","column":"e","query":[1],"k":1})",
         "no variant of enum HybridRetriever found in flattened data"},
        {R"({"ann":["e",[1],1]})", "missing field `name`"},
        {R"({"name":"n","name":"m","ann":["e",[1],1]})", "duplicate field `name`"},
        {R"(["n",1.0])", "invalid type: sequence, expected struct HybridNamedRetriever"},
        {R"({"name":"n","ann":5})", "invalid type: integer `5`, expected struct variant"},
        {R"({"name":"n","ann":["emb",[0.1]]})", "invalid length 2, expected struct variant HybridRetriever::Ann with 3 elements"},
        {R"({"name":"n","ann":["emb",[0.1,0.2],5,9]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"name":"n","ann":{"column":"e","query":[1]}})", "missing field `k`"},
        {R"({"name":"n","ann":{"column":5,"query":[1],"k":1}})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"n","ann":["e",[1],-1]})", "invalid value: integer `-1`, expected usize"},
        {R"({"name":"n","ann":["e",[1],2.5]})", "invalid type: floating point `2.5`, expected usize"},
        {R"({"name":"n","sparse":["s",[[4294967296,0.5]],1]})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"n","sparse":["s",[{"i":1}],1]})", "invalid type: map, expected a tuple of size 2"},
        {R"({"name":"n","sparse":["s",[[1]],1]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"name":"n","minhash":["t",[null],1]})", "data did not match any variant of untagged enum SetMember"},
    };
    for (const Case& c : cases) EXPECT_EQ(retriever_error(c.named), c.error) << c.named;
}

TEST(HybridRetrieverTest, KindFromKey) {
    EXPECT_EQ(*hybrid_retriever_kind_from_str("minhash"), HybridRetrieverKind::MinHash);
    EXPECT_EQ(*hybrid_retriever_kind_from_str("min_hash"), HybridRetrieverKind::MinHash);
    EXPECT_EQ(hybrid_retriever_kind_from_str("knn").error().message,
              "unknown variant `knn`, expected one of `ann`, `sparse`, `min_hash`, `minhash`");
    EXPECT_EQ(*hybrid_retriever_kind_from_bytes("sparse"), HybridRetrieverKind::Sparse);
    EXPECT_EQ(hybrid_retriever_kind_from_bytes("a\xFF").error().message,
              "unknown variant `a\xEF\xBF\xBD`, expected one of `ann`, `sparse`, `min_hash`, `minhash`");
}

}  // namespace
}  // namespace rerazuder::query
