#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/recovery/recovered_record_checks.h"
#include "core/tests/recovery/table_recovery_fixture.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

std::string building_name() { return std::string(kBuildingTablePrefix) + "x"; }

// Table 9 live from epoch 4, table 10 dropped at epoch 8, table 11 a
// dropped build table (dropped at 8), table 12 building.
std::vector<CatalogEntry> entries() {
    return {CatalogEntry{9, "t", two_int_schema(), LiveTable{}, 4},
            CatalogEntry{10, "gone", two_int_schema(), DroppedTable{8}, 1},
            CatalogEntry{11, building_name(), two_int_schema(), DroppedTable{8}, 1},
            CatalogEntry{12, building_name(), two_int_schema(), BuildingTable{}, 1}};
}

struct Resolution {
    const char* name;
    uint64_t table_id;
    uint64_t epoch;
    bool mounted;  // table 9 mounted, and its plan present
    std::string replay_error;  // empty: passes
    std::string plan_error;
};

class TableResolutionTest : public ::testing::TestWithParam<Resolution> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, TableResolutionTest,
    ::testing::Values(
        Resolution{"UnknownTable", 77, 5, true, "committed record references unknown table 77",
                   "committed record references unknown table 77"},
        Resolution{"BeforeCreation", 9, 3, true, "table 9 record epoch 3 precedes creation epoch 4",
                   "table 9 record epoch 3 precedes creation epoch 4"},
        Resolution{"AtCreation", 9, 4, true, "", ""},
        Resolution{"LiveNotMounted", 9, 5, false, "live table 9 has no mounted recovery handle",
                   "live table 9 has no recovery plan"},
        Resolution{"BeforeDrop", 10, 7, false, "", ""},
        Resolution{"AtDrop", 10, 8, false, "table 10 record epoch 8 is not before drop epoch 8",
                   "table 10 record epoch 8 is not before drop epoch 8"},
        Resolution{"BuildTableAtDrop", 11, 8, false, "", ""},
        Resolution{"BuildTableAfterDrop", 11, 9, false, "table 11 record epoch 9 is not before drop epoch 8",
                   "table 11 record epoch 9 is not before drop epoch 8"},
        Resolution{"BuildingNotMounted", 12, 5, false, "live table 12 has no mounted recovery handle",
                   "building table 12 was not normalized before recovery"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TableResolutionTest, ResolvesOrRefusesAtTheRecordOffset) {
    const Resolution& c = GetParam();
    MountedTables mounted;
    RecoveryPlans plans;
    if (c.mounted) {
        mounted.mount(9, share_table_engine(make_table_engine(9, "t", two_int_schema())));
        plans.emplace(9, RecoveryPlan{two_int_schema(), 2, {}});
    }
    const std::vector<CatalogEntry> catalog = entries();
    auto replay = resolve_replay_table(catalog, mounted, c.table_id, c.epoch, 42);
    auto plan = resolve_plan_table(catalog, plans, c.table_id, c.epoch, 42);
    for (auto [error, expected] : {std::pair(replay ? std::optional<Error>() : replay.error(), c.replay_error),
                                   std::pair(plan ? std::optional<Error>() : plan.error(), c.plan_error)}) {
        if (expected.empty()) {
            EXPECT_FALSE(error) << describe(*error);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ErrorKind::CorruptWal);
        EXPECT_EQ(error->offset(), 42u);
        EXPECT_EQ(error->text(), expected);
    }
    // A live table's plan is the one stored; a dropped table has none.
    if (plan && c.table_id == 9) {
        EXPECT_EQ((*plan)->checkpoint_epoch, 2u);
    }
    if (plan && c.table_id != 9) {
        EXPECT_EQ(*plan, nullptr);
    }
}

Schema auto_increment_schema() {
    Schema schema = two_int_schema(true);
    schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    return schema;
}

struct RowCase {
    const char* name;
    std::function<Row()> row;
    std::string error;  // empty: passes
};

class RecoveredRowTest : public ::testing::TestWithParam<RowCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveredRowTest,
    ::testing::Values(
        RowCase{"Valid", [] { return key_value_row(5, 1, 10); }, ""},
        RowCase{"Tombstone",
                [] {
                    Row row = key_value_row(5, 1, 10);
                    row.deleted = true;
                    row.columns[7] = Value::int64(1);  // never looked at
                    return row;
                },
                "committed Put payload contains a tombstone or exhausted row id"},
        RowCase{"ExhaustedRowId", [] { return key_value_row(kMaxU64, 1); },
                "committed Put payload contains a tombstone or exhausted row id"},
        RowCase{"UnknownColumn",
                [] {
                    Row row = key_value_row(5, 1);
                    row.columns[7] = Value::int64(1);
                    return row;
                },
                "recovered row violates table schema: "},
        RowCase{"LastAutoIncrementValue",
                [] { return key_value_row(5, std::numeric_limits<int64_t>::max()); },
                "recovered AUTO_INCREMENT value exhausts i64"},
        RowCase{"OneBelowTheLastAutoIncrementValue",
                [] { return key_value_row(5, std::numeric_limits<int64_t>::max() - 1); }, ""},
        RowCase{"AutoIncrementLeftOut",
                [] {
                    Row row;
                    row.row_id = RowId{5};
                    return row;
                },
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecoveredRowTest, IsJudgedWithTheRowIdAsOffset) {
    const Row row = GetParam().row();
    auto checked = validate_recovered_row(auto_increment_schema(), row);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(checked) << describe(checked.error());
        return;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::CorruptWal);
    EXPECT_EQ(checked.error().offset(), row.row_id.value);
    EXPECT_TRUE(checked.error().text().starts_with(GetParam().error)) << checked.error().text();
}

TEST(PutDecodeTest, APayloadShorterThanItsCountIsADecodeErrorNotAnEmptyBatch) {
    const WalRecord record{31, 6, Op{Op::Put{9, std::vector<uint8_t>(7, 0)}}};
    auto rows = decode_put_rows(record, *record.op.get_if<Op::Put>());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), ErrorKind::CorruptWal);
    EXPECT_EQ(rows.error().offset(), 31u);
    EXPECT_TRUE(rows.error().text().starts_with("committed Put payload for transaction 6 could not be decoded: "))
        << rows.error().text();
    EXPECT_EQ(rows.error().message(), "corrupt wal record at offset 31: " + rows.error().text());
}

TEST(ExternalStateResetTest, MustCarryItsCommitEpoch) {
    const WalRecord record{12, 3, Op{Op::Ddl{DdlOp{DdlOp::ResetExternalTableState{"v", 6}}}}};
    const auto& reset = std::get<DdlOp::ResetExternalTableState>(record.op.get_if<Op::Ddl>()->op.value);
    EXPECT_TRUE(check_external_state_reset(record, reset, 6));
    auto refused = check_external_state_reset(record, reset, 7);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().offset(), 12u);
    EXPECT_EQ(refused.error().text(), "external state reset epoch 6 does not match WAL commit epoch 7");
}

class SpilledRunTest : public ::testing::Test {
protected:
    Result<void> check(const AddedRun& run) const {
        return check_spilled_run(r.root, 44, 17, run, r.schema, std::nullopt);
    }
    RecoveryRoot r;
    std::vector<Row> rows{key_value_row(5, 5, 50), key_value_row(6, 6, 60)};
};

TEST_F(SpilledRunTest, IsFoundPublishedOrInItsSpillDirectory) {
    const AddedRun published = r.write_spilled_run("tables/9/_runs/r-3.sr", 3, rows);
    EXPECT_TRUE(check(published));
    const AddedRun spilled = r.write_spilled_run("tables/9/_txn/44/r-4.sr", 4, rows);
    auto ok = check(spilled);
    EXPECT_TRUE(ok) << describe(ok.error());
}

TEST_F(SpilledRunTest, AbsentFromBothPlacesIsMissingAtTheCommitEpoch) {
    AddedRun run = r.write_spilled_run("tables/9/_txn/45/r-4.sr", 4, rows);  // another transaction's
    auto refused = check(run);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::CorruptWal);
    EXPECT_EQ(refused.error().offset(), 17u);
    EXPECT_EQ(refused.error().text(), "committed spilled run 4 for transaction 44 is missing");
}

TEST_F(SpilledRunTest, AnyDifferenceFromTheLogIsRefused) {
    const AddedRun good = r.write_spilled_run("tables/9/_runs/r-3.sr", 3, rows);
    std::vector<std::function<void(AddedRun&)>> changes{
        [](AddedRun& run) { run.row_count = 3; },
        [](AddedRun& run) { run.level = 1; },
        [](AddedRun& run) { run.min_row_id = 4; },
        [](AddedRun& run) { run.max_row_id = 7; },
        [](AddedRun& run) { run.content_hash[0] ^= 1; },
    };
    for (const auto& change : changes) {
        AddedRun run = good;
        change(run);
        auto refused = check(run);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().offset(), 17u);
        EXPECT_EQ(refused.error().text(), "committed spilled run 3 metadata differs from WAL");
    }
}

TEST_F(SpilledRunTest, ARunWrittenWithItsEpochIsNotTheSpilledRunTheLogDescribes) {
    RunWriteOptions options;
    options.run_id = 3;
    options.schema = run_schema_of(r.schema);
    options.epoch_created = 17;
    auto header = write_run_at(r.dir.at("tables/9/_runs/r-3.sr"), options, rows);
    ASSERT_TRUE(header) << describe(header.error());
    AddedRun run;
    run.table_id = kTable;
    platform::store_le<RunId>(run.run_id, 0, 3);
    run.row_count = header->row_count;
    run.min_row_id = header->min_row_id;
    run.max_row_id = header->max_row_id;
    run.content_hash = header->content_hash;
    auto refused = check(run);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "committed spilled run 3 metadata differs from WAL");
}

}  // namespace
}  // namespace rerazuder::core::testing
