// The external-table framework's parts on their own: module names and the
// registry, the text form of CREATE VIRTUAL TABLE, filter classification
// and plans, and the rows' budgets, checks and encoding.

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include "query/src/ddl/create_virtual_table.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/filter_helpers.h"
#include "query/src/modules/module_registry.h"
#include "query/src/modules/scan_finish.h"
#include "query/tests/modules/test_module.h"

namespace rerazuder::query::external {
namespace {

std::string error_text(const QueryError& error) { return to_string(error); }

TEST(ModuleRegistry, NamesNormaliseAndResolve) {
    // An empty registry: the built-in modules would be listed too.
    auto registry = std::make_shared<ExternalModuleRegistry>();
    ASSERT_TRUE(registry->register_module(std::make_shared<test::TestModule>("json_each")));
    ASSERT_TRUE(registry->register_module(std::make_shared<test::TestModule>("series")));
    ASSERT_TRUE(registry->register_module(std::make_shared<test::TestModule>("dbstat")));
    struct Case {
        std::string name;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {" JSON_Each ", "json_each"},
        {"\u00a0series\u2003", "series"},
        {"json-each", "schema error: invalid external table module name json-each"},
        {"  ", "schema error: invalid external table module name "},
        {"Foo", "schema error: external table module foo is not registered"},
    };
    for (const Case& c : cases) {
        auto found = registry->resolve_module(c.name);
        EXPECT_EQ(found ? (*found)->name() : error_text(found.error()), c.outcome) << c.name;
    }
    EXPECT_TRUE(registry->module_is_registered("DBSTAT"));
    EXPECT_FALSE(registry->module_is_registered("db-stat"));
    EXPECT_EQ(registry->module_names(), (std::vector<std::string>{"dbstat", "json_each", "series"}));
    // A module registered again under its name replaces the first.
    auto again = std::make_shared<test::TestModule>("series");
    ASSERT_TRUE(registry->register_module(again));
    EXPECT_EQ(registry->resolve_module("series")->get(), again.get());
    EXPECT_EQ(error_text(registry->register_module(std::make_shared<test::TestModule>("a b")).error()),
              "schema error: invalid external table module name a b");
}

TEST(CreateVirtualTableText, ReadsTheStatementForms) {
    struct Case {
        std::string text;
        std::string outcome;  // name|flag|module|args joined by '/'
    };
    const auto shown = [](const QueryResult<CreateVirtualTableText>& read) {
        if (!read) return to_string(read.error());
        std::string out = read->name + "|" + (read->if_not_exists ? "ine" : "-") + "|" + read->module + "|";
        for (std::size_t i = 0; i < read->args.size(); ++i) out += (i == 0 ? "" : "/") + read->args[i];
        return out;
    };
    const std::vector<Case> cases = {
        {"create virtual table nums using series(1, 10);", "nums|-|series|1/10"},
        {"CREATE VIRTUAL TABLE IF NOT EXISTS t USING json_each('[1, 2]')", "t|ine|json_each|[1, 2]"},
        {"CREATE VIRTUAL TABLE t USING m(a, (b, c), [d])", "t|-|m|a/(b, c)/[d]"},
        {"CREATE VIRTUAL TABLE t USING m(a, , b)", "t|-|m|a/b"},
        {"CREATE VIRTUAL TABLE t USING m()", "t|-|m|"},
        {"CREATE VIRTUAL TABLE t USING m('it''s')", "t|-|m|it''s"},
        {"CREATE VIRTUAL TABLE t USING m", "t|-|m|"},
        {"CREATE VIRTUAL TABLE \"My Table\" USING m(x) trailing", "My Table|-|m|x"},
        {"CREATE VIRTUAL TABLE t USING m(a))",
         "schema error: unbalanced CREATE VIRTUAL TABLE module argument delimiters"},
        {"CREATE VIRTUAL TABLE t USING m(a", "schema error: CREATE VIRTUAL TABLE missing ')'"},
        {"CREATE VIRTUAL TABLE t USING m('a)",
         "schema error: unterminated CREATE VIRTUAL TABLE module argument string"},
        {"CREATE VIRTUAL TABLE t USING m(a, [b)", "schema error: unbalanced CREATE VIRTUAL TABLE module argument delimiters"},
        {"CREATE VIRTUAL  TABLE t USING m", "schema error: expected CREATE VIRTUAL TABLE"},
        {"CREATE VIRTUAL TABLE t", "schema error: CREATE VIRTUAL TABLE requires USING module"},
        {"CREATE VIRTUAL TABLE ;; USING m", "schema error: missing identifier"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(read_create_virtual_table(c.text)), c.outcome) << c.text;
}

plan::Expr column_ref(std::uint32_t column, plan::DataType type) {
    return plan::Expr{plan::ColumnRef{0, column}, std::move(type)};
}
plan::Expr int_literal(std::int64_t value) {
    return plan::Expr{plan::Literal{plan::Value{value}, std::nullopt}, plan::int64_type()};
}
plan::Expr binary(plan::BinaryOp op, plan::Expr left, plan::Expr right) {
    return plan::Expr{plan::Binary{op, sql::Box<plan::Expr>(std::move(left)), sql::Box<plan::Expr>(std::move(right))},
                      plan::boolean_type()};
}

TEST(ModuleFilters, ClassifyAndPlan) {
    const arrow::Schema schema({{"x", plan::int64_type(), true}, {"y", plan::int64_type(), true},
                                {"z", plan::int64_type(), true}});
    // 5 < x: the column goes left, the operator mirrored.
    ModuleFilter mirrored = classify_filter(binary(plan::BinaryOp::Lt, int_literal(5), column_ref(0, plan::int64_type())),
                                            schema);
    ASSERT_EQ(mirrored.kind, ModuleFilter::Kind::Compare);
    EXPECT_EQ(mirrored.column_index, 0u);
    EXPECT_EQ(mirrored.op, CompareOp::Gt);
    EXPECT_EQ(mirrored.value, plan::Value{std::int64_t{5}});
    EXPECT_EQ(classify_filter(binary(plan::BinaryOp::Eq, column_ref(0, plan::int64_type()),
                                     column_ref(1, plan::int64_type())),
                              schema)
                  .kind,
              ModuleFilter::Kind::Unsupported);
    ModuleFilter both = classify_filter(
        binary(plan::BinaryOp::And, binary(plan::BinaryOp::Gt, column_ref(0, plan::int64_type()), int_literal(1)),
               binary(plan::BinaryOp::Or, binary(plan::BinaryOp::Lt, column_ref(1, plan::int64_type()), int_literal(2)),
                      binary(plan::BinaryOp::Eq, column_ref(2, plan::int64_type()), int_literal(3)))),
        schema);
    ASSERT_EQ(both.kind, ModuleFilter::Kind::And);
    EXPECT_EQ(both.operands[0].kind, ModuleFilter::Kind::Compare);
    EXPECT_EQ(both.operands[1].kind, ModuleFilter::Kind::Unsupported);
    // A prepared statement's parameter is no literal yet.
    plan::Expr parameter{plan::Literal{plan::Value{}, 0u}, plan::int64_type()};
    EXPECT_EQ(classify_filter(binary(plan::BinaryOp::Eq, column_ref(0, plan::int64_type()), std::move(parameter)), schema)
                  .kind,
              ModuleFilter::Kind::Unsupported);
    // Another literal is another plan-cache key.
    EXPECT_NE(classify_filter(binary(plan::BinaryOp::Gt, column_ref(0, plan::int64_type()), int_literal(5)), schema)
                  .debug_text(),
              classify_filter(binary(plan::BinaryOp::Gt, column_ref(0, plan::int64_type()), int_literal(6)), schema)
                  .debug_text());

    const ModuleScanPlan mixed = build_module_plan({2, 0, 1}, std::nullopt, 1.0, false);
    EXPECT_EQ(mixed.pushed_filters, (std::vector<std::pair<std::size_t, FilterSupport>>{{0, 2}, {2, 1}}));
    EXPECT_TRUE(mixed.has_residual);
    EXPECT_FALSE(build_module_plan({2, 2}, std::nullopt, 1.0, false).has_residual);
    EXPECT_FALSE(build_module_plan({}, std::nullopt, 1.0, false).has_residual);
}

TEST(ScanFinish, ProjectsAndLimits) {
    const std::vector<core::ColumnDef> columns = {test::test_column(1, "a", core::TypeKind::Int64),
                                                  test::test_column(2, "b", core::TypeKind::Int64),
                                                  test::test_column(3, "c", core::TypeKind::Int64)};
    Batches batches;
    for (int rows : {0, 3, 4}) {
        std::vector<ExternalRow> list(rows);
        for (int i = 0; i < rows; ++i) list[i] = ExternalRow{{1, core::Value::int64(i)}, {3, core::Value::int64(-i)}};
        batches.push_back(external_rows_to_batch(columns, list)->front());
    }
    const arrow::SchemaRef schema = batches.front()->schema();
    auto limited = finish_module_scan(schema, batches, std::vector<std::uint32_t>{2, 0}, 5, nullptr);
    ASSERT_TRUE(limited);
    ASSERT_EQ(limited->batches.size(), 3u);
    EXPECT_EQ(limited->batches[2]->num_rows(), 2u);
    EXPECT_EQ(limited->schema->field(0).name, "c");
    EXPECT_EQ(limited->schema->field(1).name, "a");
    EXPECT_TRUE(finish_module_scan(schema, batches, std::nullopt, 0, nullptr)->batches.empty());
    auto counted = finish_module_scan(schema, batches, std::vector<std::uint32_t>{}, std::nullopt, nullptr);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->batches[1]->num_rows(), 3u);
    EXPECT_EQ(counted->batches[1]->num_columns(), 0u);
    core::CancellationScope cancelled = core::new_cancellation_scope(std::nullopt);
    cancelled.cancel();
    auto refused = finish_module_scan(schema, batches, std::nullopt, std::nullopt, &cancelled);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(QueryError::Kind::QueryEngine));
    EXPECT_TRUE(scan_checkpoint(&cancelled, 255));
    EXPECT_FALSE(scan_checkpoint(&cancelled, 256));
}

TEST(ExternalRows, BudgetsChecksAndEncoding) {
    const std::vector<core::ColumnDef> columns = {test::test_column(1, "id", core::TypeKind::Int64, true),
                                                  test::test_column(2, "score", core::TypeKind::Float64)};
    const auto checked = [&](std::vector<ExternalRow> rows) {
        auto valid = validate_external_rows(columns, rows);
        return valid ? std::string("ok") : error_text(valid.error());
    };
    EXPECT_EQ(checked({{{1, core::Value::int64(1)}, {9, core::Value::int64(0)}}}),
              "schema error: external row contains unknown column id 9");
    EXPECT_EQ(checked({{{2, core::Value::float64(1.5)}}}), "schema error: external row is missing primary key column 1");
    EXPECT_EQ(checked({{{1, core::Value::null()}}}), "ok");
    EXPECT_EQ(checked({{{1, core::Value::null()}}, {{1, core::Value::null()}}}),
              "schema error: external table primary key conflict");
    EXPECT_EQ(checked({{{1, core::Value::int64(1)}}, {{1, core::Value::float64(1.0)}}}), "ok");
    EXPECT_EQ(checked({{{1, core::Value::int64(1)}}, {{1, core::Value::int64(1)}}}),
              "schema error: external table primary key conflict");
    // What the state's reader refuses is refused before a state is made.
    const std::string infinite = checked({{{1, core::Value::int64(1)}, {2, core::Value::float64(HUGE_VAL)}}});
    EXPECT_NE(infinite.find("value cannot be stored in JSON: Float64"), std::string::npos) << infinite;

    ExternalRow reversed;
    reversed.insert_or_assign(2, core::Value::float64(2.5));
    reversed.insert_or_assign(1, core::Value::int64(7));
    auto encoded = encode_external_rows(std::vector<ExternalRow>{reversed});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find("[1,"), encoded->find("[[") + 1) << *encoded;
    auto decoded = decode_external_rows(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0], reversed);
    EXPECT_TRUE(decode_external_rows("[]")->empty());
    EXPECT_EQ(error_text(decode_external_rows("[] x").error()).rfind("schema error: decode external state: ", 0), 0u);

    std::vector<ExternalRow> many(1'000'001);
    auto too_many = check_external_row_budget(many, nullptr);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(error_text(too_many.error()),
              "rerazuder error: execution resource limit exceeded for external table rows: requested 1000001, limit "
              "1000000");
    many.pop_back();
    EXPECT_TRUE(check_external_row_budget(many, nullptr));
    std::vector<ExternalRow> big(1);
    big[0].insert_or_assign(1, core::Value::bytes(std::vector<std::uint8_t>(kExternalBytesLimit)));
    auto too_big = check_external_row_budget(big, nullptr);
    ASSERT_FALSE(too_big);
    EXPECT_NE(error_text(too_big.error()).find("external table row bytes"), std::string::npos);
}

plan::Expr typed_literal(plan::Value value, plan::DataType type) {
    return plan::Expr{plan::Literal{std::move(value), std::nullopt}, std::move(type)};
}

TEST(ModuleHelpers, LiteralsOptionsRectanglesAndTokens) {
    EXPECT_EQ(literal_as_text(typed_literal(plan::Value{std::string("abc")}, plan::utf8_type())), "abc");
    EXPECT_EQ(literal_as_text(typed_literal(plan::Value{plan::Blob{"abc"}}, plan::binary_type())), "abc");
    EXPECT_FALSE(literal_as_text(typed_literal(plan::Value{plan::Blob{"\xff"}}, plan::binary_type())));
    EXPECT_FALSE(literal_as_text(typed_literal(plan::Value{}, plan::utf8_type())));
    EXPECT_EQ(literal_as_f64(typed_literal(plan::Value{std::int64_t{-5}}, plan::int64_type())), -5.0);
    EXPECT_FALSE(literal_as_f64(typed_literal(plan::Value{std::int64_t{-1}}, plan::DataType::uint64())));
    EXPECT_FALSE(literal_as_f64(typed_literal(plan::Value{std::string("1")}, plan::utf8_type())));

    const arrow::Schema schema({{"min_x", plan::float64_type(), true}, {"max_x", plan::float64_type(), true},
                                {"min_y", plan::float64_type(), true}, {"max_y", plan::float64_type(), true},
                                {"query_min_x", plan::float64_type(), true}, {"QUERY_MIN_X", plan::float64_type(), true}});
    const auto rect = query_rect_filter(binary(plan::BinaryOp::Eq, int_literal(3), column_ref(4, plan::float64_type())),
                                        schema);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->first, "query_min_x");
    EXPECT_EQ(rect->second, 3.0);
    EXPECT_FALSE(query_rect_filter(binary(plan::BinaryOp::Eq, column_ref(5, plan::float64_type()), int_literal(3)), schema));
    EXPECT_FALSE(query_rect_filter(binary(plan::BinaryOp::Lt, column_ref(4, plan::float64_type()), int_literal(3)), schema));

    const auto intersects = [&](std::vector<int> columns, int args) {
        plan::Call call;
        call.name = "RTREE_INTERSECTS";
        for (int column : columns) call.args.push_back(column_ref(column, plan::float64_type()));
        for (int value : {0, 10, 0, 5}) {
            if (static_cast<int>(call.args.size()) < args) call.args.push_back(int_literal(value));
        }
        return plan::Expr{std::move(call), plan::boolean_type()};
    };
    const plan::Expr good = intersects({0, 1, 2, 3}, 8);
    const plan::Expr swapped = intersects({1, 0, 2, 3}, 8);
    const plan::Expr short_call = intersects({0, 1, 2, 3}, 7);
    EXPECT_EQ(collect_rtree_rectangles({&good, &swapped, &short_call}, schema),
              (std::vector<QueryRectangle>{{0, 10, 0, 5}}));

    for (std::string_view yes : {"TRUE", "Yes", "oN", "1"}) EXPECT_TRUE(parse_bool_option(yes).value()) << yes;
    EXPECT_FALSE(parse_bool_option("off").value());
    EXPECT_EQ(error_text(parse_bool_option(" true").error()),
              "schema error: expected boolean option value, got \" true\"");
    EXPECT_EQ(error_text(parse_bool_option("2").error()), "schema error: expected boolean option value, got \"2\"");

    std::vector<std::string> runs;
    split_token_runs("Hello, w\xc3\xb6rld_42", [&](const TokenRun& run) {
        runs.push_back(fmt::format("{}:{}-{}", run.text, run.start, run.end));
    });
    EXPECT_EQ(runs, (std::vector<std::string>{"Hello:0-5", "w:7-8", "rld:10-13", "42:14-16"}));
}

}  // namespace
}  // namespace rerazuder::query::external
