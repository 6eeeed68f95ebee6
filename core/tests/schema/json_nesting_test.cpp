/*
 * Checks that schema validation, the JSON writers and the JSON readers agree on what can be stored
 * and read back. One part builds schemas whose JSON opens 127 and 128 levels, the last depth that
 * is accepted and the first that is refused. Another uses a decimal literal too large to be read
 * back, as a column default and inside a check. The last hands trees built in memory to three
 * readers in a chosen order, because one read must not affect how the next one measures depth.
 */
#include <gtest/gtest.h>

#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/schema/schema_validation.h"

namespace rerazuder::core {
namespace {

// A chain of Not around a column test: the check opens 4 + nots + 1 levels.
Schema schema_with_nots(std::size_t nots) {
    CheckExpr expr = CheckExpr::is_null(1);
    // Each pass wraps the expression in one more object, so the depth grows by exactly one per
    // Not.
    for (std::size_t i = 0; i < nots; ++i) expr = CheckExpr::negate(std::move(expr));
    Schema s;
    ColumnDef c;
    c.id = 1;
    c.name = "a";
    c.ty = TypeId(TypeKind::Int64);
    c.flags.bits = ColumnFlags::kNullable;
    s.columns = {c};
    s.constraints.checks = {{1, "deep", std::move(expr)}};
    return s;
}

TEST(SchemaNesting, WhatValidatesAlsoReadsBack) {
    // The deepest schema that passes: one more Not and the next block applies.
    const Schema at_limit = schema_with_nots(122);  // 4 + 122 + 1 = 127 levels
    EXPECT_EQ(schema_json_depth(at_limit), 127u);
    ASSERT_TRUE(validate_schema(at_limit).has_value());
    // Both writers are tried, since line breaks and indentation must not change the depth, and the
    // record read back must equal the one written.
    for (const std::string& text : {to_compact_json(at_limit), schema_to_pretty_json(at_limit)}) {
        auto read = read_schema_text(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, at_limit);
    }

    const Schema too_deep = schema_with_nots(123);
    // The writer still produces the text for 4 + 123 + 1 = 128 levels; it is the reader that
    // refuses it. Validation has to refuse such a schema earlier, or it could be written and then
    // not be read.
    EXPECT_TRUE(read_schema_text(to_compact_json(too_deep)).error().message.starts_with("recursion limit exceeded"));
    auto refused = validate_schema(too_deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(refused.error().text(),
              "check constraint 'deep' nests too deeply: the schema JSON would open 128 levels of arrays "
              "and objects, at most 127 can be read back");
}

TEST(SchemaNesting, DepthCountsEachFormOfNode) {
    const CheckExpr lit = CheckExpr::lit(Value::embedding({1, 2}));  // {"Lit":{"Embedding":[..]}}
    EXPECT_EQ(check_expr_json_depth(lit), 3u);
    // A binary node opens an object and a list around its operands, and the deeper operand counts:
    // the literal's 3 plus 2 gives 5, while the constant on the left adds nothing.
    EXPECT_EQ(check_expr_json_depth(CheckExpr::binary(CheckExprKind::Eq, CheckExpr::always_true(), lit)), 5u);
    // A regex opens two levels, one for the variant key and one for its fields.
    EXPECT_EQ(check_expr_json_depth(CheckExpr::regex(1, "x", false, false)), 2u);
    // The constant opens no array or object, so its depth is 0.
    EXPECT_EQ(check_expr_json_depth(CheckExpr::always_true()), 0u);
}

// The value is 2 to the power 100, a number of 31 digits: far past 64 bits but within the 38
// digits of the decimal type used below. The id 2 and the name differ from the check already in
// schema_with_nots, so the refusal is about the literal and not about a clash of identities.
CheckConstraint unreadable_literal_check() {
    return {2, "big", CheckExpr::lit(Value::decimal(Int128(1) << 100))};
}

TEST(SchemaNesting, UnstorableCheckLiteralIsRefused) {
    Schema s = schema_with_nots(0);
    s.constraints.checks.push_back(unreadable_literal_check());
    auto refused = validate_schema(s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("check constraint 'big' literal: ")) << refused.error().text();
}

// The tree of a schema is parsed from its text; a default the tree cannot
// hold is refused rather than turned into a number the reader refuses.
TEST(SchemaNesting, TreeOfASchemaRefusesUnreadableLiterals) {
    Schema with_default = schema_with_nots(0);
    // The column becomes a decimal to match its default, which leaves the size of the number as
    // the reason for the refusal.
    with_default.columns[0].ty = TypeId::decimal128(38, 0);
    with_default.columns[0].default_value =
        DefaultExpr::static_value(Value::decimal(Int128(1) << 100));
    auto refused = schema_to_json_value(with_default);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Schema);
    EXPECT_TRUE(refused.error().text().starts_with("DEFAULT value for column 'a' cannot be stored: "))
        << refused.error().text();

    Schema with_check = schema_with_nots(0);
    with_check.constraints.checks.push_back(unreadable_literal_check());
    // The same literal inside a check must be refused as well, not just in a default.
    EXPECT_FALSE(schema_to_json_value(with_check).has_value());

    // With -7 in place of the large number the same column converts and reads back equal, which
    // shows that decimal defaults as such are allowed.
    with_default.columns[0].default_value = DefaultExpr::static_value(Value::decimal(-7));
    auto tree = schema_to_json_value(with_default);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(read_schema(json::Node(*tree)), with_default);
}

// Arrays opened `levels` deep around an empty one.
json::JsonValue nested_arrays(std::size_t levels) {
    json::JsonValue value = json::JsonArray{};
    // The innermost array is already one level, so the loop starts at 1: for 300 levels it wraps
    // 299 times.
    for (std::size_t i = 1; i < levels; ++i) value = json::JsonArray{std::move(value)};
    return value;
}

// A schema read as a tree skips measuring what lies within it once it is
// measured itself; a tree built in memory past the cap is still refused
// whichever reader meets it first, and a read that ends, refused or not,
// leaves the next reader measuring again.
TEST(SchemaNesting, TreesPastTheCapAreRefusedByEveryReader) {
    auto tree = schema_to_json_value(schema_with_nots(0));
    ASSERT_TRUE(tree.has_value());
    // This copy has to be taken before the column is changed, because the reference below points
    // into the tree itself.
    const json::JsonValue fits = *tree;
    json::JsonValue& column = tree->as_object()->find("columns")->as_array()->at(0);
    *column.as_object()->find("ty") = nested_arrays(300);
    // Copied after the change, so it holds the deep type without the schema around it.
    const json::JsonValue deep_column = column;
    // A shallow tree with a wrong type in it: the read gets past measuring and then fails inside
    // the schema.
    json::JsonValue wrong_id = fits;
    *wrong_id.as_object()->find("schema_id") = "one";

    // The three readers return different types, so each is reduced to its message, or nothing on
    // success. The lambdas capture nothing, which lets them be stored as plain function pointers.
    const auto schema_read = [](const json::JsonValue& value) -> std::optional<std::string> {
        auto read = read_schema(json::Node(value));
        if (read) return std::nullopt;
        return read.error().message;
    };
    const auto column_read = [](const json::JsonValue& value) -> std::optional<std::string> {
        auto read = read_column_def(json::Node(value));
        if (read) return std::nullopt;
        return read.error().message;
    };
    const auto check_read = [](const json::JsonValue& value) -> std::optional<std::string> {
        auto read = read_check_expr(json::Node(value));
        if (read) return std::nullopt;
        return read.error().message;
    };
    using Reader = std::optional<std::string> (*)(const json::JsonValue&);
    const json::JsonValue deep_check = nested_arrays(200);
    // The order of the rows is part of the test. The deep column comes right after a schema read
    // that failed within, and the deep check right after one that succeeded; a reader still
    // skipping its measuring from the read before would miss them. The rows point at the values
    // above, which must outlive the loop.
    const struct {
        const char* what;
        Reader reader;
        const json::JsonValue* value;
        std::optional<std::string> refusal;
    } reads[] = {
        {"schema that fits", schema_read, &fits, std::nullopt},
        {"schema with a deep column", schema_read, &*tree, "recursion limit exceeded"},
        {"the deep column alone", column_read, &deep_column, "recursion limit exceeded"},
        {"schema refused within", schema_read, &wrong_id, "invalid type: string \"one\", expected u64"},
        {"the deep column after it", column_read, &deep_column, "recursion limit exceeded"},
        {"schema that fits again", schema_read, &fits, std::nullopt},
        {"a deep check after it", check_read, &deep_check, "recursion limit exceeded"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        // An accepted tree gives an empty optional, so success and refusal are compared in the
        // same way, with the whole message.
        EXPECT_EQ(read.reader(*read.value), read.refusal);
    }
}

}  // namespace
}  // namespace rerazuder::core
