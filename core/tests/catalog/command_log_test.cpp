#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/src/catalog/commands/command_json.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using namespace catalog_cmd;

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

CatalogCommandRecord record(uint64_t version, CatalogCommand command) {
    return CatalogCommandRecord{kCommandRecordVersion, version, std::move(command)};
}

// A command that is always valid, distinct for each n.
CatalogCommand group(uint64_t n) { return SetResourceGroup{ResourceGroup{"g" + std::to_string(n), n}}; }

// At version `last`, logging the versions `first` to `last`.
Catalog logged_catalog(uint64_t first, uint64_t last) {
    Catalog catalog;
    catalog.catalog_version = last;
    for (uint64_t v = first; v <= last; ++v) catalog.command_log.push_back(record(v, group(v)));
    return catalog;
}

std::string outcome(Catalog& catalog, const CatalogCommandRecord& given) {
    auto change = apply_command_record(catalog, given);
    if (!change) return change.error().message();
    return std::holds_alternative<delta::NoOp>(*change) ? "NoOp" : "applied";
}

TEST(CommandLog, VersionRules) {
    const struct {
        const char* name;
        Catalog start;
        CatalogCommandRecord given;
        std::string outcome;
    } cases[] = {
        {"layout version 2", logged_catalog(1, 5), CatalogCommandRecord{2, 6, group(6)},
         Error::unsupported_storage_version("catalog command", 2, 1).message()},
        {"a gap", logged_catalog(1, 5), record(7, group(7)),
         "transaction conflict: catalog command version gap: got 7, expected 6"},
        {"the next version", logged_catalog(1, 5), record(6, group(6)), "applied"},
        {"the first of a new catalog", Catalog{}, record(1, group(1)), "applied"},
        {"version 0 of a new catalog", Catalog{}, record(0, DropTable{"nope", 1}), "NoOp"},
        {"refused by validation", logged_catalog(1, 5), record(6, DropTable{"nope", 1}),
         "not found: table nope not found"},
    };
    for (const auto& c : cases) {
        Catalog catalog = c.start;
        EXPECT_EQ(outcome(catalog, c.given), c.outcome) << c.name;
        if (c.outcome == "applied") {
            EXPECT_EQ(catalog.catalog_version, c.given.catalog_version) << c.name;
            EXPECT_EQ(catalog.command_log.size(), c.start.command_log.size() + 1) << c.name;
            EXPECT_EQ(catalog.command_log.back(), c.given) << c.name;
        } else {
            EXPECT_EQ(catalog, c.start) << c.name;
        }
    }
}

TEST(CommandLog, KeepsTheNewest256) {
    Catalog catalog = logged_catalog(45, 300);
    ASSERT_EQ(catalog.command_log.size(), kCommandLogCapacity);
    auto change = apply_command_record(catalog, record(301, group(301)));
    ASSERT_TRUE(change) << change.error().message();
    EXPECT_EQ(*change, (CatalogDelta{delta::ResourceGroupUpserted{ResourceGroup{"g301", 301}}}));
    ASSERT_EQ(catalog.command_log.size(), kCommandLogCapacity);
    EXPECT_EQ(catalog.command_log.front().catalog_version, 46u);
    EXPECT_EQ(catalog.command_log.back().catalog_version, 301u);
    EXPECT_EQ(catalog.resource_groups.back().name, "g301");
}

// A record at or below the catalog's version is compared with the one logged
// there through fresh JSON texts; older than the log it is taken as applied.
TEST(CommandLog, ReplayIsAcceptedOnlyForTheSameRecord) {
    const Catalog start = logged_catalog(45, 300);
    std::string text;
    ASSERT_TRUE(serialize_command_record(record(50, group(50)), text));
    ASSERT_EQ(text, R"({"version":1,"catalog_version":50,"command":{"SetResourceGroup":{"group":{"name":"g50",)"
                    R"("max_concurrency":50,"max_queue":0,"memory_bytes":0,"temporary_disk_bytes":0,"work_units":0,)"
                    R"("cpu_weight":0,"priority":0,"max_result_bytes":0}}}})")
        << "the comparison below reorders these keys";
    auto reordered = json::parse_json(
        R"({"command":{"SetResourceGroup":{"group":{"max_result_bytes":0,"priority":0,"cpu_weight":0,)"
        R"("work_units":0,"temporary_disk_bytes":0,"memory_bytes":0,"max_queue":0,"max_concurrency":50,)"
        R"("name":"g50"}}},)"
        R"("catalog_version":50,"version":1})");
    ASSERT_TRUE(reordered);
    auto read_back = deserialize_catalog_command_record(json::Node(*reordered));
    ASSERT_TRUE(read_back) << read_back.error().message;

    const struct {
        const char* name;
        CatalogCommandRecord given;
        std::string outcome;
    } cases[] = {
        {"the same record", record(50, group(50)), "NoOp"},
        {"the same record from reordered text", *read_back, "NoOp"},
        {"a field differs", record(50, SetResourceGroup{ResourceGroup{"g50", 51}}),
         "transaction conflict: a different catalog command is already recorded at version 50"},
        {"another command", record(50, DropTable{"t", 1}),
         "transaction conflict: a different catalog command is already recorded at version 50"},
        {"older than the log, unchecked", record(44, DropTable{"nope", 1}), "NoOp"},
    };
    for (const auto& c : cases) {
        Catalog catalog = start;
        EXPECT_EQ(outcome(catalog, c.given), c.outcome) << c.name;
        EXPECT_EQ(catalog, start) << c.name;
    }
}

// A record whose text cannot be written cannot be compared: the replay
// check reports it instead of calling it equal or different.
TEST(CommandLog, ARecordThatCannotBeWrittenIsReported) {
    StoredTrigger trigger;
    trigger.name = "nan";
    trigger.target.name = "t";
    const Value nan = Value::float64(std::numeric_limits<double>::quiet_NaN());
    trigger.program.steps.push_back(TriggerStep::insert("t", {TriggerCell{1, TriggerValue::literal_of(nan)}}));
    const CatalogCommandRecord unwritable = record(5, CreateTrigger{trigger});
    auto text = encode_command_record(unwritable);
    ASSERT_FALSE(text) << text.value();
    EXPECT_EQ(text.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(text.error().message().starts_with("catalog command serialize: ")) << text.error().message();

    Catalog catalog = logged_catalog(1, 5);
    auto replay = apply_command_record(catalog, unwritable);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(), text.error().message());
}

TEST(CommandLog, IssuingTakesTheNextVersionUntilTheSpaceRunsOut) {
    Catalog catalog = logged_catalog(1, 7);
    auto change = record_catalog_command(catalog, group(8));
    ASSERT_TRUE(change) << change.error().message();
    EXPECT_EQ(catalog.catalog_version, 8u);
    EXPECT_EQ(catalog.command_log.back(), record(8, group(8)));

    // The largest version is never issued, so no version is issued twice.
    for (uint64_t at : {kLargest - 1, kLargest}) {
        Catalog full;
        full.catalog_version = at;
        auto refused = record_catalog_command(full, group(1));
        ASSERT_FALSE(refused) << at;
        EXPECT_EQ(refused.error().message(), "table is full: catalog version space exhausted");
        EXPECT_EQ(full.catalog_version, at);
        EXPECT_TRUE(full.command_log.empty() && full.resource_groups.empty());
    }
}

}  // namespace
}  // namespace rerazuder::core
