#include <gtest/gtest.h>

#include "core/src/catalog/log_texts.h"
#include "core/src/catalog/ttl_policy.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

std::string prefix_of(const Error& error) { return error.message().substr(0, error.message().find(": ") + 2); }

TEST(LogTexts, EveryKindRoundTripsAndPrefixesItsFailures) {
    const Schema schema = catalog_table_schema(3);
    EXPECT_EQ(*schema_from_json_text(schema_to_json_text(schema)), schema);
    EXPECT_EQ(schema_to_json_text(schema), schema_to_json_text(catalog_table_schema(3)));
    Schema renamed = schema;
    renamed.columns[0].name = "other";
    EXPECT_NE(schema_to_json_text(renamed), schema_to_json_text(schema));
    EXPECT_EQ(*column_from_json_text(column_to_json_text(schema.columns[1])), schema.columns[1]);
    const MaterializedViewEntry view = incremental_view("v", "t", 1);
    EXPECT_EQ(*materialized_view_from_json_text(encode_materialized_view(view)), view);
    SecurityCatalog security;
    security.rls_tables = {"t"};
    EXPECT_EQ(*security_catalog_from_json_text(security_catalog_to_json_text(security)), security);
    EXPECT_EQ(*ttl_policy_from_json_text(ttl_policy_to_json_text(TtlPolicy{3, 5})), (TtlPolicy{3, 5}));

    const std::vector<std::pair<Error, std::string>> failures = {
        {schema_from_json_text("").error(), "schema json: "},
        {schema_from_json_text(schema_to_json_text(schema) + " 1").error(), "schema json: "},
        {column_from_json_text(R"({"id":1})").error(), "column json: "},
        {ttl_policy_from_json_text("").error(), "TTL json: "},
        {materialized_view_from_json_text("").error(), "materialized view json: "},
        {security_catalog_from_json_text("").error(), "security catalog json: "},
    };
    for (const auto& [error, prefix] : failures) {
        EXPECT_EQ(error.kind(), ErrorKind::Other);
        EXPECT_EQ(prefix_of(error), prefix) << error.message();
    }
    EXPECT_NE(column_from_json_text(R"({"id":1})").error().message().find("missing field"), std::string::npos);
}

TEST(TtlPolicyText, NullPoliciesAndMessages) {
    EXPECT_EQ(ttl_policy_to_json_text(std::nullopt), "null");
    EXPECT_EQ(ttl_policy_to_json_text(TtlPolicy{3, 5}), R"({"column_id":3,"duration_nanos":5})");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "none"},
        {" \n null \t", "none"},
        {"[3,5]", "3/5"},
        {R"({"column_id":3,"duration_nanos":5,"x":1})", "3/5"},
        {"null x", "TTL json: trailing characters at line 1 column 6"},
        {R"({"duration_nanos":5})", "TTL json: missing field `column_id` at line 1 column 20"},
        {R"({"column_id":70000,"duration_nanos":5})", "TTL json: invalid value: integer `70000`, expected u16 at line 1 column 18"},
        {"[3]", "TTL json: invalid length 1, expected struct TtlPolicy with 2 elements at line 1 column 3"},
    };
    for (const auto& [text, outcome] : cases) {
        auto read = ttl_policy_from_json_text(text);
        const std::string got = !read ? read.error().message()
                                : !*read ? "none"
                                         : std::to_string((*read)->column_id) + "/" + std::to_string((*read)->duration_nanos);
        EXPECT_EQ(got, outcome) << text;
    }
}

TEST(TtlPolicy, BuildingAndExpiry) {
    Schema schema = catalog_table_schema(1);
    schema.columns.push_back(catalog_column(3, "at", TypeId(TypeKind::TimestampNanos)));
    EXPECT_EQ(*build_ttl_policy(schema, "at", 10), (TtlPolicy{3, 10}));
    EXPECT_EQ(*build_ttl_policy(schema, "at", INT64_MAX), (TtlPolicy{3, uint64_t{INT64_MAX}}));
    EXPECT_EQ(build_ttl_policy(schema, "at", 0).error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(build_ttl_policy(schema, "nope", 5).error().message(), "schema error: unknown TTL column nope");
    EXPECT_EQ(build_ttl_policy(schema, "k", 5).error().message(),
              "schema error: TTL column k must be TimestampNanos, is Int64");

    const TtlPolicy policy{3, 10};
    EXPECT_FALSE(ttl_expired(policy, 100, 109));
    EXPECT_TRUE(ttl_expired(policy, 100, 110));
    EXPECT_FALSE(ttl_expired(policy, std::nullopt, INT64_MAX));
    EXPECT_FALSE(ttl_expired(policy, INT64_MAX - 5, INT64_MAX - 1));
    EXPECT_TRUE(ttl_expired(policy, INT64_MAX - 5, INT64_MAX));
}

}  // namespace
}  // namespace rerazuder::core
