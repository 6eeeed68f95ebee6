#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/manifest/manifest.h"
#include "core/src/recovery/table_recovery_planning.h"
#include "core/tests/recovery/table_recovery_fixture.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

class AcceptingGlobalIndex final : public GlobalIndexCheck {
public:
    Result<void> check_readable(const DurableDir&, uint64_t, const Schema&, std::optional<KeyView>,
                                const DurableDir*) const override {
        return {};
    }
};

// Table 9 stored with its checkpoint at epoch 3; table 10 dropped at epoch 6.
struct PlanningSetup {
    PlanningSetup() {
        (void)r.stored_table(3);
        r.catalog.tables.push_back(CatalogEntry{10, "gone", two_int_schema(), DroppedTable{6}, 1});
        services.global_index = std::make_shared<AcceptingGlobalIndex>();
    }

    Result<void> plan() const {
        return plan_table_recovery(r.root, r.catalog.tables, new_tables, changed_schemas, std::nullopt, std::nullopt,
                                   log, services);
    }

    RecoveryRoot r;
    std::unordered_set<uint64_t> new_tables;
    std::unordered_set<uint64_t> changed_schemas;
    std::vector<WalRecord> log;
    TableRecoveryServices services;
};

void rewrite_manifest(PlanningSetup& s, const std::function<void(Manifest&)>& change) {
    auto manifest = testing::load_manifest_at(s.r.table_dir(), std::nullopt);
    ASSERT_TRUE(manifest);
    change(*manifest);
    ASSERT_TRUE(Manifest::write(open_durable_root(s.r.table_dir()).value(), std::move(*manifest), std::nullopt));
}

struct PlanCase {
    const char* name;
    std::function<void(PlanningSetup&)> setup;
    std::optional<ErrorKind> kind;  // none: the plan passes
    std::string text = "";
    uint64_t offset = 0;
};

class PlanningTest : public ::testing::TestWithParam<PlanCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanningTest,
    ::testing::Values(
        PlanCase{"ConsistentTableAndLog",
                 [](PlanningSetup& s) {
                     s.log = {put_record(1, 2, kTable, {key_value_row(3, 3, 30)}), commit_record(2, 2, 4)};
                 },
                 std::nullopt},
        PlanCase{"MissingManifestOfANewTable",
                 [](PlanningSetup& s) {
                     std::filesystem::remove(s.r.dir.at("tables/9/_mf"));
                     s.new_tables = {kTable};
                     // With checkpoint 0 every spilled run of the table is checked.
                     AddedRun run = s.r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, {key_value_row(10, 10)});
                     s.log = {commit_record(1, 6, 1, {run})};
                 },
                 std::nullopt},
        PlanCase{"MissingManifest", [](PlanningSetup& s) { std::filesystem::remove(s.r.dir.at("tables/9/_mf")); },
                 ErrorKind::NotFound, "live table 9 manifest is missing"},
        PlanCase{"ManifestOfAnotherTable",
                 [](PlanningSetup& s) { rewrite_manifest(s, [](Manifest& m) { m.table_id = 8; }); },
                 ErrorKind::Conflict, "catalog table 9 storage identity mismatch"},
        PlanCase{"ManifestSchemaBehind",
                 [](PlanningSetup& s) { rewrite_manifest(s, [](Manifest& m) { m.schema_id = 2; }); },
                 ErrorKind::InvalidArgument, "table 9 manifest counters or schema identity are invalid"},
        PlanCase{"ManifestSchemaBehindAfterASchemaChange",
                 [](PlanningSetup& s) {
                     rewrite_manifest(s, [](Manifest& m) { m.schema_id = 2; });
                     s.changed_schemas = {kTable};
                 },
                 std::nullopt},
        PlanCase{"CountersStillCheckedAfterASchemaChange",
                 [](PlanningSetup& s) {
                     rewrite_manifest(s, [](Manifest& m) { m.next_auto_increment = 5; });
                     s.changed_schemas = {kTable};
                 },
                 ErrorKind::InvalidArgument, "table 9 manifest counters or schema identity are invalid"},
        PlanCase{"RunDiffersFromTheManifest",
                 [](PlanningSetup& s) { rewrite_manifest(s, [](Manifest& m) { m.runs[0].row_count = 5; }); },
                 ErrorKind::InvalidArgument,
                 "table 9 run 1 differs from its manifest: header=(id 1, level 0, rows 2, epoch 2, schema 3), "
                 "manifest=(id 1, level 0, rows 5, epoch 2, schema <= 3)"},
        PlanCase{"NextRowIdAtTheLargestStoredRow",
                 [](PlanningSetup& s) { rewrite_manifest(s, [](Manifest& m) { m.next_row_id = 2; }); },
                 ErrorKind::InvalidArgument, "table 9 next_row_id does not advance beyond persisted rows"},
        PlanCase{"RetiredRunAliasingALiveOne",
                 [](PlanningSetup& s) { rewrite_manifest(s, [](Manifest& m) { m.retired_runs.push_back({1, 2}); }); },
                 ErrorKind::InvalidArgument, "table 9 manifest contains an invalid or aliased retired run"},
        PlanCase{"RowIdRepeatedAcrossTransactions",
                 [](PlanningSetup& s) {
                     s.log = {put_record(1, 2, kTable, {key_value_row(3, 3)}), commit_record(2, 2, 4),
                              put_record(3, 5, kTable, {key_value_row(3, 4)}), commit_record(4, 5, 5)};
                 },
                 ErrorKind::CorruptWal, "committed WAL repeats recovered row id 3 for table 9", 3},
        PlanCase{"GarbledUncommittedPut",
                 [](PlanningSetup& s) { s.log = {WalRecord{1, 2, Op{Op::Put{kTable, {1, 2}}}}}; }, std::nullopt},
        PlanCase{"GarbledPutOfADroppedTable",
                 [](PlanningSetup& s) {
                     s.log = {WalRecord{1, 2, Op{Op::Put{10, {1, 2}}}}, commit_record(2, 2, 4)};
                 },
                 ErrorKind::CorruptWal, "committed Put payload for transaction 2 could not be decoded: ", 1},
        PlanCase{"InvalidRowOfADroppedTableIsNotJudged",
                 [](PlanningSetup& s) {
                     Row row = key_value_row(3, 3);
                     row.deleted = true;
                     s.log = {put_record(1, 2, 10, {row}), commit_record(2, 2, 4)};
                 },
                 std::nullopt},
        PlanCase{"InvalidRow",
                 [](PlanningSetup& s) {
                     Row row = key_value_row(3, 3);
                     row.deleted = true;
                     s.log = {put_record(1, 2, kTable, {row}), commit_record(2, 2, 4)};
                 },
                 ErrorKind::CorruptWal, "committed Put payload contains a tombstone or exhausted row id", 3},
        PlanCase{"SpilledRunAtTheCheckpointIsNotOpened",
                 [](PlanningSetup& s) {
                     AddedRun run;
                     run.table_id = kTable;
                     platform::store_le<RunId>(run.run_id, 0, 8);
                     s.log = {commit_record(1, 6, 3, {run})};
                 },
                 std::nullopt},
        PlanCase{"SpilledRunAboveTheCheckpointIsChecked",
                 [](PlanningSetup& s) {
                     AddedRun run;
                     run.table_id = kTable;
                     platform::store_le<RunId>(run.run_id, 0, 8);
                     s.log = {commit_record(1, 6, 4, {run})};
                 },
                 ErrorKind::CorruptWal, "committed spilled run 8 for transaction 6 is missing", 4},
        PlanCase{"RunAddedTwice",
                 [](PlanningSetup& s) {
                     AddedRun run;
                     run.table_id = kTable;
                     platform::store_le<RunId>(run.run_id, 0, 8);
                     s.log = {commit_record(1, 6, 2, {run}), commit_record(2, 7, 3, {run})};
                 },
                 ErrorKind::CorruptWal, "duplicate or invalid recovered run 8 for table 9", 2},
        PlanCase{"ExternalStateWithoutItsComponent",
                 [](PlanningSetup& s) {
                     s.log = {WalRecord{1, 2, Op{Op::ExternalTableState{"v", {}}}}, commit_record(2, 2, 4)};
                 },
                 ErrorKind::Other, "external table recovery is not available"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlanningTest, PassesOrRefusesWithItsText) {
    PlanningSetup s;
    GetParam().setup(s);
    auto planned = s.plan();
    if (!GetParam().kind) {
        EXPECT_TRUE(planned) << describe(planned.error());
        return;
    }
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().kind(), *GetParam().kind) << describe(planned.error());
    EXPECT_TRUE(planned.error().text().starts_with(GetParam().text)) << planned.error().text();
    if (planned.error().is(ErrorKind::CorruptWal)) {
        EXPECT_EQ(planned.error().offset(), GetParam().offset);
    }
}

TEST(PlanningWriteTest, WritesNothing) {
    PlanningSetup s;
    AddedRun run = s.r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, {key_value_row(10, 10)});
    s.log = {commit_record(1, 6, 4, {run})};
    const auto manifest_before = testing::load_manifest_at(s.r.table_dir(), std::nullopt);
    ASSERT_TRUE(s.plan());
    ASSERT_TRUE(manifest_before);
    EXPECT_EQ(*testing::load_manifest_at(s.r.table_dir(), std::nullopt), *manifest_before);
    EXPECT_TRUE(std::filesystem::exists(s.r.dir.at("tables/9/_txn/6/r-8.sr")));
    EXPECT_FALSE(std::filesystem::exists(s.r.dir.at("tables/9/_runs/r-8.sr")));
}

// The planning hands on the directory of each live table it opened: the
// stored table's, none for a dropped table or for a new one without a
// directory yet.
TEST(PlanningWriteTest, HandsOnTheLiveTablesDirectories) {
    PlanningSetup s;
    s.r.catalog.tables.push_back(CatalogEntry{11, "fresh", two_int_schema(), LiveTable{}, 1});
    s.new_tables.insert(11);
    OpenTableDirs dirs;
    ASSERT_TRUE(plan_table_recovery(s.r.root, s.r.catalog.tables, s.new_tables, s.changed_schemas, std::nullopt,
                                    std::nullopt, s.log, s.services, nullptr, &dirs));
    ASSERT_EQ(dirs.size(), 1u);
    ASSERT_TRUE(dirs.contains(9));
    EXPECT_EQ(std::filesystem::canonical(dirs.at(9).path), std::filesystem::canonical(s.r.table_dir()));
    EXPECT_TRUE(list_durable_dir(dirs.at(9), "_runs").has_value());
}

// A directory the storage check opened is taken instead of opening the
// table's directory again, and handed on with the rest.
TEST(PlanningWriteTest, TakesTheDirectoriesTheCheckOpened) {
    PlanningSetup s;
    OpenTableDirs dirs;
    dirs.insert_or_assign(9, open_durable_dir(s.r.root, "tables/9").value());
    // Moved away: only the handle still reaches it.
    std::filesystem::rename(s.r.dir.at("tables/9"), s.r.dir.at("moved"));
    ASSERT_TRUE(plan_table_recovery(s.r.root, s.r.catalog.tables, s.new_tables, s.changed_schemas, std::nullopt,
                                    std::nullopt, s.log, s.services, nullptr, &dirs));
    ASSERT_EQ(dirs.size(), 1u);
    ASSERT_TRUE(dirs.contains(9));
    EXPECT_TRUE(list_durable_dir(dirs.at(9), "_runs").has_value());
    // Without the handle the moved table's storage is missing.
    EXPECT_FALSE(s.plan());
}

}  // namespace
}  // namespace rerazuder::core::testing
