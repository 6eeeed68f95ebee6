#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/manifest/manifest.h"
#include "core/src/recovery/table_recovery_replay.h"
#include "core/tests/recovery/table_recovery_fixture.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

using Visible = std::map<int64_t, std::optional<int64_t>>;

// Table 9 stored with its checkpoint at epoch 3 and mounted; the log holds
// the commit its run already has (epoch 2), two it lacks (epochs 4 and 5)
// and a transaction that never committed.
struct ReplaySetup {
    ReplaySetup() : stored(r.stored_table(3)) {
        r.mount(stored);
        log = {put_record(1, 1, kTable, {key_value_row(1, 1, 10), key_value_row(2, 2, 20)}),
               commit_record(2, 1, 2),
               put_record(3, 2, kTable, {key_value_row(3, 3, 30), key_value_row(4, 4, 40)}),
               commit_record(4, 2, 4),
               // Row 1 deleted; row 5 takes key 2 from row 2.
               delete_record(5, 3, kTable, {1}),
               put_record(6, 3, kTable, {key_value_row(5, 2, 50)}),
               WalRecord{7, 3, Op{Op::CommitTimestamp{9'000'000}}},
               commit_record(8, 3, 5),
               // Never committed: garbled rows, and a deletion.
               WalRecord{9, 4, Op{Op::Put{kTable, {1, 2, 3}}}},
               delete_record(10, 4, kTable, {3})};
    }

    Result<void> recover() {
        return recover_tables(r.root, r.mounted, r.catalog, visibility, log, std::nullopt, services);
    }

    RecoveryRoot r;
    TableEngine stored;
    std::vector<WalRecord> log;
    CommitVisibility visibility{3};
    TableRecoveryServices services;
};

class ReplayTest : public ::testing::Test, public ReplaySetup {};

const Visible kAfterReplay{{2, 50}, {3, 30}, {4, 40}};

TEST_F(ReplayTest, AppliesOnlyTheCommitsAboveTheCheckpoint) {
    auto recovered = recover();
    ASSERT_TRUE(recovered) << describe(recovered.error());
    EXPECT_EQ(r.visible(), kAfterReplay);
    EXPECT_EQ(r.owner_of(1), std::nullopt) << "the deleted row's key is unmapped";
    EXPECT_EQ(r.owner_of(2), 5u);
    EXPECT_EQ(r.owner_of(3), 3u);
    auto table = r.mounted_table();
    EXPECT_EQ(table->counters().row_count, 3u);
    EXPECT_EQ(table->memory().next_row_id, 6u);
    EXPECT_EQ(memtable_len(table->memory().memtable), 5u) << "rows 3, 4, 5 and the markers of rows 1 and 2";
    auto row5 = be_tree_get(table->memory().memtable, 5, kLatestStamp);
    ASSERT_TRUE(row5);
    EXPECT_EQ(row5->row.committed_epoch, 5u);
    EXPECT_EQ(row5->commit_ts, (types::HlcTimestamp{9'000, 0, 0}));
    EXPECT_EQ(be_tree_get(table->memory().memtable, 3, kLatestStamp)->commit_ts, std::nullopt) << "no commit time logged";
    auto manifest = testing::load_manifest_at(r.table_dir(), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_EQ(manifest->current_epoch, 5u);
    EXPECT_EQ(manifest->flushed_epoch, 3u) << "the replayed rows are not in a run";
    EXPECT_EQ(manifest->row_count, 3u);
    EXPECT_EQ(manifest->next_row_id, 6u);
    EXPECT_EQ(visibility.visible_epoch(), 5u);
    EXPECT_EQ(visibility.reserve_epoch(), 6u);
}

TEST_F(ReplayTest, ReplayingAgainGivesTheSameTable) {
    ASSERT_TRUE(recover());
    ASSERT_TRUE(recover()) << "over the same mounted table";
    EXPECT_EQ(r.visible(), kAfterReplay);
    EXPECT_EQ(r.mounted_table()->counters().row_count, 3u);
    EXPECT_EQ(r.owner_of(2), 5u);
    // The next open mounts the table as stored again: its checkpoint did not move.
    ASSERT_EQ(testing::load_manifest_at(r.table_dir(), std::nullopt)->flushed_epoch, 3u);
    r.mount(stored);
    ASSERT_TRUE(recover());
    EXPECT_EQ(r.visible(), kAfterReplay);
    EXPECT_EQ(r.mounted_table()->counters().row_count, 3u);
}

TEST_F(ReplayTest, AnUncommittedLogChangesNothing) {
    log = {put_record(1, 7, kTable, {key_value_row(3, 3, 30)}), WalRecord{2, 7, Op{Op::Truncate{kTable}}},
           WalRecord{3, 8, Op{Op::Put{kTable, {9}}}}};
    const auto before = r.mounted_table();
    const auto manifest_before = testing::load_manifest_at(r.table_dir(), std::nullopt);
    ASSERT_TRUE(recover());
    EXPECT_EQ(r.mounted_table(), before) << "the table state was not even copied";
    ASSERT_TRUE(manifest_before);
    EXPECT_EQ(*testing::load_manifest_at(r.table_dir(), std::nullopt), *manifest_before);
    EXPECT_EQ(visibility.visible_epoch(), 3u);
}

TEST_F(ReplayTest, ATruncateDiscardsWhatCameBeforeIt) {
    log = {put_record(1, 2, kTable, {key_value_row(3, 3, 30)}), commit_record(2, 2, 4),
           WalRecord{3, 3, Op{Op::Truncate{kTable}}}, commit_record(4, 3, 5),
           put_record(5, 4, kTable, {key_value_row(7, 7, 70)}), commit_record(6, 4, 6)};
    ASSERT_TRUE(recover());
    EXPECT_EQ(r.visible(), (Visible{{7, 70}}));
    auto table = r.mounted_table();
    EXPECT_TRUE(table->files().run_refs.empty());
    ASSERT_EQ(table->files().retired_runs.size(), 1u);
    EXPECT_EQ(table->files().retired_runs[0].retire_epoch, 5u);
    EXPECT_EQ(table->counters().row_count, 1u);
}

TEST_F(ReplayTest, ASpilledRunIsMovedIntoTheRunsAndAdoptedOnce) {
    const AddedRun run =
        r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, {key_value_row(10, 10, 100), key_value_row(11, 11, 110)});
    log = {commit_record(1, 6, 4, {run})};
    ASSERT_TRUE(recover());
    EXPECT_TRUE(std::filesystem::exists(r.dir.at("tables/9/_runs/r-8.sr")));
    EXPECT_FALSE(std::filesystem::exists(r.dir.at("tables/9/_txn/6/r-8.sr")));
    ASSERT_TRUE(recover()) << "the published file is found and the run known";
    auto table = r.mounted_table();
    ASSERT_EQ(table->files().run_refs.size(), 2u);
    EXPECT_EQ(table->files().run_refs[1], (RunRef{8, 0, 4, 2}));
    EXPECT_EQ(table->counters().row_count, 4u);
    EXPECT_EQ(table->memory().next_row_id, 12u) << "new rows must not reuse the run's row ids";
    EXPECT_FALSE(table->changes().indexes_ready);
    EXPECT_EQ(r.visible(), (Visible{{1, 10}, {2, 20}, {10, 100}, {11, 110}}));
    auto manifest = testing::load_manifest_at(r.table_dir(), std::nullopt);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->runs, table->files().run_refs);
    EXPECT_EQ(manifest->next_row_id, 12u);
}

TEST_F(ReplayTest, ASpilledRunAtOrBelowTheCheckpointIsNeitherCheckedNorMoved) {
    AddedRun run = r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, {key_value_row(10, 10, 100)});
    run.row_count = 5;  // would differ from the log if it were looked at
    log = {commit_record(1, 6, 3, {run})};
    ASSERT_TRUE(recover());
    EXPECT_TRUE(std::filesystem::exists(r.dir.at("tables/9/_txn/6/r-8.sr")));
    EXPECT_EQ(r.mounted_table()->files().run_refs.size(), 1u);
}

TEST_F(ReplayTest, ASpilledRunOfATruncatedTableIsRetiredNotRevived) {
    const AddedRun run = r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, {key_value_row(10, 10, 100)});
    log = {commit_record(1, 6, 4, {run}), WalRecord{2, 7, Op{Op::Truncate{kTable}}}, commit_record(3, 7, 5)};
    ASSERT_TRUE(recover());
    EXPECT_EQ(r.visible(), Visible{});
    auto table = r.mounted_table();
    EXPECT_TRUE(table->files().run_refs.empty());
    EXPECT_EQ(table->files().retired_runs.back(), (RetiredRun{8, 5}));
    EXPECT_TRUE(std::filesystem::exists(r.dir.at("tables/9/_runs/r-8.sr")));
}

// Row ids stay taken once a commit used them, even when a later truncate
// discards the rows before the open reads them again: the manifest on file
// predates both commits (a crash came before the truncate's manifest).
TEST(ReplayTruncateTest, RowIdsItDiscardsStayTaken) {
    for (const bool spilled : {false, true}) {
        SCOPED_TRACE(spilled ? "a spilled run" : "logged rows");
        ReplaySetup s;
        const std::vector<Row> rows = {key_value_row(11, 11, 110), key_value_row(12, 12, 120)};
        if (spilled) {
            s.log = {commit_record(1, 6, 4, {s.r.write_spilled_run("tables/9/_txn/6/r-8.sr", 8, rows)})};
        } else {
            s.log = {put_record(1, 6, kTable, rows), commit_record(2, 6, 4)};
        }
        s.log.push_back(WalRecord{3, 7, Op{Op::Truncate{kTable}}});
        s.log.push_back(commit_record(4, 7, 5));
        auto recovered = s.recover();
        ASSERT_TRUE(recovered) << describe(recovered.error());
        EXPECT_EQ(s.r.visible(), Visible{});
        EXPECT_EQ(s.r.mounted_table()->memory().next_row_id, 13u);
        auto manifest = testing::load_manifest_at(s.r.table_dir(), std::nullopt);
        ASSERT_TRUE(manifest) << describe(manifest.error());
        EXPECT_EQ(manifest->next_row_id, 13u);
    }
}

// External table "v" created at epoch 4; every name passes.
class KnownExternalTable final : public ExternalTableRecovery {
public:
    Result<void> check_recovered_name(std::string_view) const override { return {}; }
    Result<std::optional<uint64_t>> created_epoch(const Catalog&, std::string_view name) const override {
        if (name == "v") return std::optional<uint64_t>(4);
        return std::optional<uint64_t>();
    }
};

WalRecord state_record(uint64_t sequence, uint64_t txn_id, const std::string& name, const std::string& state) {
    std::vector<uint8_t> bytes(state.begin(), state.end());
    return WalRecord{sequence, txn_id, Op{Op::ExternalTableState{name, std::move(bytes)}}};
}

WalRecord reset_record(uint64_t sequence, uint64_t txn_id, const std::string& name, uint64_t epoch) {
    return WalRecord{sequence, txn_id, Op{Op::Ddl{DdlOp{DdlOp::ResetExternalTableState{name, epoch}}}}};
}

TEST_F(ReplayTest, ExternalTableStateFollowsTheLogInOrder) {
    services.external_tables = std::make_shared<KnownExternalTable>();
    log = {state_record(1, 2, "v", "before creation"), commit_record(2, 2, 3),
           state_record(3, 3, "unknown", "{}"), commit_record(4, 3, 4),
           state_record(5, 4, "v", "old"), reset_record(6, 4, "v", 5), state_record(7, 4, "v", "new"),
           commit_record(8, 4, 5)};
    ASSERT_TRUE(recover());
    EXPECT_EQ(r.dir.read("_vtab/v/state.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(r.dir.at("_vtab/unknown")));

    log = {state_record(1, 5, "v", "x"), reset_record(2, 5, "v", 6), commit_record(3, 5, 6)};
    ASSERT_TRUE(recover());
    EXPECT_TRUE(std::filesystem::exists(r.dir.at("_vtab")));
    EXPECT_FALSE(std::filesystem::exists(r.dir.at("_vtab/v"))) << "a reset after the state removes it";
}

struct Refusal {
    const char* name;
    std::function<void(ReplaySetup&)> setup;
    ErrorKind kind;
    std::string text;
    uint64_t offset;
};

AddedRun spilled(ReplaySetup& t, RunId run_id) {
    return t.r.write_spilled_run("tables/9/_txn/6/r-" + u128_decimal(run_id) + ".sr", run_id,
                                 {key_value_row(10, 10, 100)});
}

class ReplayRefusalsTest : public ::testing::TestWithParam<Refusal> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRefusalsTest,
    ::testing::Values(
        Refusal{"UnknownTable", [](ReplaySetup& t) { t.log = {put_record(1, 2, 77, {}), commit_record(2, 2, 4)}; },
                ErrorKind::CorruptWal, "committed record references unknown table 77", 1},
        Refusal{"LiveTableNotMounted",
                [](ReplaySetup& t) {
                    t.r.mounted.unmount(kTable);
                    t.log = {delete_record(1, 2, kTable, {1}), commit_record(2, 2, 4)};
                },
                ErrorKind::CorruptWal, "live table 9 has no mounted recovery handle", 1},
        Refusal{"UndecodablePut",
                [](ReplaySetup& t) { t.log = {WalRecord{1, 2, Op{Op::Put{kTable, {1}}}}, commit_record(2, 2, 4)}; },
                ErrorKind::CorruptWal, "committed Put payload for transaction 2 could not be decoded: ", 1},
        Refusal{"RowOutsideTheSchema",
                [](ReplaySetup& t) {
                    Row row = key_value_row(3, 3);
                    row.columns[9] = Value::int64(1);
                    t.log = {put_record(1, 2, kTable, {row}), commit_record(2, 2, 4)};
                },
                ErrorKind::CorruptWal, "recovered row violates table schema: ", 3},
        Refusal{"ResetAtAnotherEpoch",
                [](ReplaySetup& t) {
                    t.log = {WalRecord{1, 2, Op{Op::Ddl{DdlOp{DdlOp::ResetExternalTableState{"v", 3}}}}},
                             commit_record(2, 2, 4)};
                },
                ErrorKind::CorruptWal, "external state reset epoch 3 does not match WAL commit epoch 4", 1},
        Refusal{"ExternalStateWithoutItsComponent",
                [](ReplaySetup& t) {
                    t.log = {WalRecord{1, 2, Op{Op::ExternalTableState{"v", {}}}}, commit_record(2, 2, 4)};
                },
                ErrorKind::Other, "external table recovery is not available", 0},
        Refusal{"MissingSpilledRun",
                [](ReplaySetup& t) {
                    AddedRun run = spilled(t, 8);
                    std::filesystem::remove(t.r.dir.at("tables/9/_txn/6/r-8.sr"));
                    t.log = {commit_record(1, 6, 4, {run})};
                },
                ErrorKind::CorruptWal, "committed spilled run 8 for transaction 6 is missing", 4},
        Refusal{"RunAddedTwice",
                [](ReplaySetup& t) {
                    AddedRun run = spilled(t, 8);
                    t.log = {commit_record(1, 6, 4, {run}), commit_record(2, 7, 5, {run})};
                },
                ErrorKind::CorruptWal, "duplicate recovered run 8 for table 9", 5},
        Refusal{"RunIdBeyondTheNamespace",
                [](ReplaySetup& t) {
                    AddedRun run = spilled(t, 8);
                    platform::store_le<RunId>(run.run_id, 0, RunId{std::numeric_limits<uint64_t>::max()});
                    t.log = {commit_record(1, 6, 4, {run})};
                },
                ErrorKind::CorruptWal, "recovered run id 18446744073709551615 exceeds the on-disk namespace", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReplayRefusalsTest, IsRefusedBeforeAnythingChanges) {
    ReplaySetup t;
    GetParam().setup(t);
    const std::optional<TableHandle> handle = t.r.mounted.find(kTable);
    const std::shared_ptr<const TableEngine> before = handle ? lock_table(*handle).share() : nullptr;
    auto refused = t.recover();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GetParam().kind) << describe(refused.error());
    EXPECT_TRUE(refused.error().text().starts_with(GetParam().text)) << refused.error().text();
    if (GetParam().kind == ErrorKind::CorruptWal) {
        EXPECT_EQ(refused.error().offset(), GetParam().offset);
    }
    if (handle) {
        EXPECT_EQ(lock_table(*handle).share(), before);
    }
    EXPECT_EQ(testing::load_manifest_at(t.r.table_dir(), std::nullopt)->current_epoch, 3u);
    EXPECT_EQ(t.visibility.visible_epoch(), 3u);
}

}  // namespace
}  // namespace rerazuder::core::testing
