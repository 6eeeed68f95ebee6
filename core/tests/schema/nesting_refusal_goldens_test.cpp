// The refusals of records nested past what the JSON readers accept, with the
// figures their messages quote, over depths at, just past and far past the
// limit (far enough that a walk recursing once per level would be deep).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/routines/trigger_program_json.h"
#include "core/src/schema/check_expr_form.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/security/security_validation.h"
#include "core/src/serialization/column_def_form.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

CheckExpr nots_around_null_test(std::size_t nots) {
    CheckExpr expr = CheckExpr::is_null(1);
    for (std::size_t i = 0; i < nots; ++i) expr = CheckExpr::negate(std::move(expr));
    return expr;
}

Schema schema_with(CheckExpr expr, std::optional<DefaultExpr> default_value = std::nullopt) {
    Schema s;
    ColumnDef c;
    c.id = 1;
    c.name = "a";
    c.ty = TypeId(TypeKind::Json);
    c.flags.bits = ColumnFlags::kNullable;
    c.default_value = std::move(default_value);
    s.columns = {c};
    s.constraints.checks = {{1, "deep", std::move(expr)}};
    return s;
}

std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().text(); }

TEST(NestingRefusalGoldens, SchemaChecksQuoteTheirDepth) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {122, "ok"},
        {123,
         "check constraint 'deep' nests too deeply: the schema JSON would open 128 levels of arrays and objects, "
         "at most 127 can be read back"},
        {300,
         "check constraint 'deep' nests too deeply: the schema JSON would open 305 levels of arrays and objects, "
         "at most 127 can be read back"},
        {20000,
         "check constraint 'deep' nests too deeply: the schema JSON would open 20005 levels of arrays and "
         "objects, at most 127 can be read back"},
    };
    for (const auto& [nots, expected] : cases) {
        EXPECT_EQ(outcome(validate_schema(schema_with(nots_around_null_test(nots)))), expected) << nots;
    }
    EXPECT_EQ(check_expr_json_depth(nots_around_null_test(20000)), 20001u);
    EXPECT_EQ(schema_json_depth(schema_with(nots_around_null_test(300))), 305u);
    // The whole schema's depth is what its writer opens (no longer a floor of
    // seven, the deepest fixed part, for a schema without that part).
    EXPECT_EQ(schema_json_depth(schema_with(CheckExpr::always_true())), 4u);
}

TEST(NestingRefusalGoldens, CheckExpressionTreesQuoteTheirDepth) {
    auto refused = check_expr_to_json_value(nots_around_null_test(300));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "check expression nests too deeply: its JSON would open 301 levels of arrays and "
              "objects, at most 127 can be read back");
    EXPECT_TRUE(check_expr_to_json_value(nots_around_null_test(126)));
    EXPECT_FALSE(check_expr_to_json_value(nots_around_null_test(127)));
}

TEST(NestingRefusalGoldens, DefaultsAndCheckLiteralsCountTheirValues) {
    // {"Static": {"Embedding": [...]}} inside the column: 4 + 2 levels.
    const Schema with_default =
        schema_with(CheckExpr::always_true(), DefaultExpr::static_value(Value::embedding({1, 2})));
    EXPECT_EQ(schema_json_depth(with_default), 6u);
    const Schema with_literal =
        schema_with(CheckExpr::binary(CheckExprKind::Eq, nots_around_null_test(0), CheckExpr::lit(Value::embedding({1}))));
    EXPECT_EQ(schema_json_depth(with_literal), 9u);
}


// The measure agrees with the writer, fixed parts included: an index's
// product quantization opens seven levels.
TEST(NestingRefusalGoldens, TheSchemaMeasureAgreesWithItsWriter) {
    Schema with_index = schema_with(nots_around_null_test(3), DefaultExpr::static_value(Value::embedding({1})));
    IndexDef index;
    index.name = "ann";
    index.column_id = 1;
    index.kind = IndexKind::Ann;
    index.options.ann = AnnOptions{};
    index.options.ann->quantization = AnnQuantization::product(4, 8);
    with_index.indexes.push_back(index);
    for (const Schema& schema : {with_index, schema_with(CheckExpr::regex(1, "x", false, false)),
                                 schema_with(CheckExpr::always_true(), DefaultExpr::now())}) {
        EXPECT_EQ(schema_json_depth(schema), json::text_depth(to_compact_json(schema))) << to_compact_json(schema);
    }
    with_index.constraints.checks.clear();
    EXPECT_EQ(schema_json_depth(with_index), 7u);
}

SecurityExpr nested_nots(std::size_t count) {
    SecurityExpr expr = SecurityExpr::always_true();
    for (std::size_t i = 0; i < count; ++i) expr = SecurityExpr::negate(std::move(expr));
    return expr;
}

RowPolicy policy_with(SecurityExpr condition) {
    return RowPolicy{.name = "p", .table = "t", .command = PolicyCommand::All, .using_ = std::move(condition)};
}

TEST(NestingRefusalGoldens, PoliciesQuoteTheirDepth) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {117, "ok"},
        {118,
         "policy p on t nests too deeply: the catalog JSON would open 128 levels of arrays and "
         "objects, at most 127 can be read back"},
        {20000,
         "policy p on t nests too deeply: the catalog JSON would open 20010 levels of arrays "
         "and objects, at most 127 can be read back"},
    };
    for (const auto& [nots, expected] : cases) {
        EXPECT_EQ(outcome(check_policy_persistable(policy_with(nested_nots(nots)))), expected) << nots;
    }
    EXPECT_EQ(security_expr_json_depth(nested_nots(20000)), 20001u);
    EXPECT_EQ(security_expr_json_depth(SecurityExpr::column_eq_value(1, Value::embedding({1}))), 3u);
}

TEST(NestingRefusalGoldens, RoutinesQuoteTheLimit) {
    TriggerCondition condition = TriggerCondition::is_null(1);
    for (std::size_t i = 0; i < 20000; ++i) condition = TriggerCondition::negate(std::move(condition));
    std::vector<TriggerCondition> conditions;
    conditions.push_back(std::move(condition));
    TriggerProgram program;
    program.steps.push_back(TriggerStep::select("r", "t", std::move(conditions)));
    std::string text;
    auto refused = write_trigger_program_json(program, text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "trigger program nests too deeply: its JSON would open more than 127 levels of "
              "arrays and objects, which cannot be read back");
    EXPECT_TRUE(text.empty());
}

TEST(NestingRefusalGoldens, TheCatalogEnvelopeNamesWhereItNestsTooDeeply) {
    auto nested = [](std::size_t depth) { return *json::parse_json(std::string(depth, '[') + std::string(depth, ']')); };
    Catalog deep;
    deep.external_tables.push_back(ExternalTableEntry{{nested(125)}});
    auto refused = encode_catalog_envelope(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "catalog serialize: recursion limit exceeded at line 1 column 268");
    Catalog fits;
    fits.external_tables.push_back(ExternalTableEntry{{nested(124)}});
    EXPECT_TRUE(encode_catalog_envelope(fits));
}

}  // namespace
}  // namespace rerazuder::core
