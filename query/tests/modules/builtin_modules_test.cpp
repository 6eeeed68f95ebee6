// The built-in modules through the module interface, where SQL cannot show
// the answer directly: which series filters are decided inside the module,
// the ordering it declares, and the registry's names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "query/src/modules/module_registry.h"

namespace rerazuder::query::external {
namespace {

ModuleFilter compare(CompareOp op, plan::Value value, plan::DataType type, std::uint32_t column = 0) {
    ModuleFilter filter;
    filter.kind = ModuleFilter::Kind::Compare;
    filter.column_index = column;
    filter.op = op;
    filter.value = std::move(value);
    filter.value_type = type;
    return filter;
}

ModuleFilter both(ModuleFilter left, ModuleFilter right) {
    ModuleFilter filter;
    filter.kind = ModuleFilter::Kind::And;
    filter.operands = {std::move(left), std::move(right)};
    return filter;
}

class SeriesModule : public ::testing::Test {
protected:
    std::shared_ptr<const ExternalTable> connect(std::vector<std::string> args) {
        auto module = build_module_registry()->resolve_module("series");
        EXPECT_TRUE(module);
        ExternalTableEntry entry;
        entry.name = "s";
        entry.module = "series";
        for (auto& text : args) entry.args.push_back(core::ModuleArg{core::ModuleArgKind::Number, std::move(text)});
        auto table = (*module)->connect(ModuleContext{.database = nullptr, .scope = &scope_, .query_id = std::nullopt},
                                        entry);
        EXPECT_TRUE(table) << to_string(table.error());
        return *table;
    }

    std::vector<std::int64_t> scan(const ExternalTable& table, std::vector<ModuleFilter> filters) {
        ModuleScanRequest request;
        request.filters = std::move(filters);
        auto result = table.scan(request, scope_);
        EXPECT_TRUE(result) << to_string(result.error());
        std::vector<std::int64_t> out;
        for (const auto& batch : result->batches) {
            const auto values = batch->column(0)->values<std::int64_t>();
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }

    core::CancellationScope scope_ = core::new_cancellation_scope(std::nullopt);
};

TEST_F(SeriesModule, OnlyIntegerComparisonsOnValueAreDecidedInside) {
    const auto table = connect({"1", "10", "2"});
    const plan::Value five{std::int64_t{5}};
    struct Case {
        const char* what;
        ModuleFilter filter;
        FilterSupport support;
    };
    const std::vector<Case> cases = {
        {"value = 5", compare(CompareOp::Eq, five, plan::int64_type()), kFilterExact},
        {"value = 5 (UInt8 literal)", compare(CompareOp::Eq, five, plan::DataType::uint8()), kFilterExact},
        {"value = 5.0", compare(CompareOp::Eq, plan::Value{5.0}, plan::float64_type()), kFilterUnsupported},
        {"value = NULL", compare(CompareOp::Eq, plan::Value{}, plan::int64_type()), kFilterUnsupported},
        {"UInt64 past Int64", compare(CompareOp::Lt, plan::Value{std::int64_t{-1}}, plan::DataType::uint64()),
         kFilterUnsupported},
        {"another column", compare(CompareOp::Eq, five, plan::int64_type(), 1), kFilterUnsupported},
        {"value > 3 AND value < 7",
         both(compare(CompareOp::Gt, plan::Value{std::int64_t{3}}, plan::int64_type()),
              compare(CompareOp::Lt, plan::Value{std::int64_t{7}}, plan::int64_type())),
         kFilterExact},
        {"value > 3 AND value = 5.0",
         both(compare(CompareOp::Gt, plan::Value{std::int64_t{3}}, plan::int64_type()),
              compare(CompareOp::Eq, plan::Value{5.0}, plan::float64_type())),
         kFilterUnsupported},
    };
    for (const Case& c : cases) {
        ModuleScanRequest request;
        request.filters = {c.filter};
        auto planned = table->plan(request, scope_);
        ASSERT_TRUE(planned) << c.what;
        EXPECT_EQ(planned->filter_support, std::vector<FilterSupport>{c.support}) << c.what;
        EXPECT_EQ(planned->has_residual, c.support != kFilterExact) << c.what;
    }
    // An undecided part never rejects: the engine still applies it.
    EXPECT_EQ(scan(*table, {cases[7].filter}), (std::vector<std::int64_t>{5, 7, 9}));
    EXPECT_EQ(scan(*table, {cases[6].filter}), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(scan(*table, {cases[4].filter}), (std::vector<std::int64_t>{1, 3, 5, 7, 9}));
}

TEST_F(SeriesModule, OnlyAnAscendingSeriesIsDeclaredOrdered) {
    EXPECT_TRUE(connect({"1", "3"})->plan(ModuleScanRequest{}, scope_)->ordered);
    EXPECT_FALSE(connect({"3", "1", "-1"})->plan(ModuleScanRequest{}, scope_)->ordered);
}

TEST_F(SeriesModule, ALimitStopsGenerationBeforeTheCap) {
    const auto table = connect({"0", "2000000"});
    ModuleScanRequest request;
    request.limit = 3;
    auto result = table->scan(request, scope_);
    ASSERT_TRUE(result) << to_string(result.error());
    ASSERT_EQ(result->batches.size(), 1u);
    EXPECT_EQ(result->batches[0]->num_rows(), 3u);
}

TEST(BuiltinModules, AreRegisteredUnderTheirNames) {
    const auto names = build_module_registry()->module_names();
    for (const char* name : {"dbstat", "fts_docs", "json_each", "json_tree", "jsonb_each", "jsonb_tree", "kv_store", "rtree_rects",
                             "schema_tables", "series"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

}  // namespace
}  // namespace rerazuder::query::external
