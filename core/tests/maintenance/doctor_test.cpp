// The doctor drops and quarantines exactly the tables the integrity check
// reports with an error, in one catalog change that survives a reopen, and
// is refused where no catalog change is admitted.

#include "core/src/maintenance/doctor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/maintenance/database_compaction.h"
#include "core/src/maintenance/integrity_check.h"
#include "core/src/table/table_writes.h"
#include "core/src/wal/wal.h"
#include "fault/include/testing.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::expected_rows;
using maintenance_test::MaintenanceDatabase;

Result<DoctorOutcome> doctor(const Database& database, int* asked = nullptr) {
    return doctor_database(database, new_cancellation_scope(std::nullopt), [asked] {
        if (asked) ++*asked;
        return true;
    });
}

std::string table_dir(std::uint64_t table_id) { return "tables/" + std::to_string(table_id); }

// Tables with one run each.
struct DamagedDatabase {
    MaintenanceDatabase db;
    std::vector<std::uint64_t> ids;

    explicit DamagedDatabase(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            ids.push_back(db.add_table(name));
            db.commit_rows(name, 1, 3);
            db.flush(name);
        }
    }

    // The run file of the table is deleted: an error finding.
    void lose_run(std::size_t table) const {
        const std::string runs = table_dir(ids[table]) + "/_runs";
        for (const std::string& name : db.root().dir().names(runs)) {
            if (name.ends_with(".sr")) std::filesystem::remove(db.root().dir().at(runs + "/" + name));
        }
    }
};

TEST(DoctorTest, DamagedTablesAreDroppedUnmountedAndQuarantinedInOneChange) {
    DamagedDatabase damaged({"a", "b", "c", "d"});
    damaged.lose_run(3);
    damaged.lose_run(1);
    // A stray run file is only a warning: "a" stays.
    damaged.db.root().dir().write(table_dir(damaged.ids[0]) + "/_runs/r-99.sr", "x");
    auto earlier = table_handle(damaged.db.database(), "b");
    ASSERT_TRUE(earlier.has_value());

    int asked = 0;
    const std::uint64_t before = damaged.db.core().data_version();
    auto outcome = doctor(damaged.db.database(), &asked);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outcome->quarantined, (std::vector<std::uint64_t>{damaged.ids[1], damaged.ids[3]}));
    EXPECT_EQ(outcome->epoch, before + 1);
    EXPECT_EQ(damaged.db.core().data_version(), before + 1);

    for (const std::size_t t : {1u, 3u}) {
        EXPECT_FALSE(damaged.db.root().dir().has(table_dir(damaged.ids[t])));
        EXPECT_TRUE(damaged.db.root().dir().has(std::string(kQuarantineDir) + "/" + std::to_string(damaged.ids[t])));
        EXPECT_FALSE(damaged.db.core().mounted_tables().find(damaged.ids[t]).has_value());
    }
    EXPECT_EQ(table_handle(damaged.db.database(), "b").error().kind(), ErrorKind::NotFound);
    // A writer that kept a handle from before finds the table poisoned.
    EXPECT_EQ(check_table_writable(lock_table(*earlier).table()).error().message(), kTablePoisonedText);
    auto findings = check_database(damaged.db.core());
    ASSERT_TRUE(findings.has_value());
    for (const IntegrityFinding& finding : *findings) EXPECT_NE(finding.severity, kFindingError) << finding.message;

    // The change is durable: after a crash the tables are still dropped and
    // the others keep their rows.
    damaged.db.crash_and_reopen();
    EXPECT_EQ(table_handle(damaged.db.database(), "d").error().kind(), ErrorKind::NotFound);
    for (const char* name : {"a", "c"}) EXPECT_EQ(damaged.db.rows(name), expected_rows(1, 3)) << name;
}

// The committed records of the database's log, in order.
std::vector<WalRecord> logged(const MaintenanceDatabase& db) {
    auto records = Wal::plan_recovery(db.core().root(), std::nullopt);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    return records ? *records : std::vector<WalRecord>{};
}

// What one record of the change is: "drop {id}", "catalog", "clock",
// "commit {epoch}" or "other".
std::string shape(const WalRecord& record) {
    if (const auto* ddl = record.op.get_if<Op::Ddl>()) {
        if (const auto* drop = std::get_if<DdlOp::DropTable>(&ddl->op.value)) return fmt::format("drop {}", drop->table_id);
        if (std::holds_alternative<DdlOp::CatalogSnapshot>(ddl->op.value)) return "catalog";
    }
    if (const auto* clock = record.op.get_if<Op::CommitTimestamp>()) return clock->unix_nanos > 0 ? "clock" : "clock 0";
    if (const auto* commit = record.op.get_if<Op::TxnCommit>()) {
        return fmt::format("commit {}{}", commit->epoch, commit->added_runs.empty() ? "" : " with runs");
    }
    return "other";
}

TEST(DoctorTest, TheChangeIsLoggedTableByTableThenCatalogClockAndCommitUnderOneTransaction) {
    DamagedDatabase damaged({"a", "b", "c"});
    damaged.lose_run(2);
    damaged.lose_run(0);
    auto outcome = doctor(damaged.db.database());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    ASSERT_TRUE(outcome->epoch);

    // The change's transaction is the one its commit record names.
    const std::vector<WalRecord> records = logged(damaged.db);
    const std::string committed = fmt::format("commit {}", *outcome->epoch);
    const auto commit = std::find_if(records.begin(), records.end(),
                                     [&](const WalRecord& record) { return shape(record) == committed; });
    ASSERT_NE(commit, records.end());
    std::vector<std::string> shapes;
    for (const WalRecord& record : records) {
        if (record.txn_id == commit->txn_id) shapes.push_back(shape(record));
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{fmt::format("drop {}", damaged.ids[0]),
                                                fmt::format("drop {}", damaged.ids[2]), "catalog", "clock",
                                                committed}));
}

TEST(DoctorTest, AFailedAppendWritesNothingMoreAndPoisonsTheDatabase) {
    DamagedDatabase damaged({"a", "b"});
    damaged.lose_run(1);
    const std::size_t before = logged(damaged.db).size();
    const std::uint64_t epoch = damaged.db.core().data_version() + 1;
    fault::testing::InjectionScope injection;
    fault::testing::arm("wal.append.before", fault::FailAction{}, 1);
    auto failed = doctor(damaged.db.database());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::CommitOutcomeUnknown);
    EXPECT_TRUE(failed.error().message().starts_with(fmt::format("commit outcome at epoch {} is unknown: ", epoch)))
        << failed.error().message();
    EXPECT_NE(failed.error().message().find("injected fault at `wal.append.before`"), std::string::npos)
        << failed.error().message();
    EXPECT_EQ(logged(damaged.db).size(), before);
    // Every later operation is refused until the database is reopened.
    auto refused = doctor(damaged.db.database());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "database poisoned by fsync error");
    EXPECT_FALSE(compact_all(damaged.db.database()).has_value());
}

TEST(DoctorTest, OnlyWarningsChangeNothingAndAskNothing) {
    DamagedDatabase damaged({"a"});
    damaged.db.root().dir().write(table_dir(damaged.ids[0]) + "/_runs/r-99.sr", "x");
    const std::uint64_t before = damaged.db.core().data_version();
    int asked = 0;
    auto outcome = doctor(damaged.db.database(), &asked);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, DoctorOutcome{});
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(damaged.db.core().data_version(), before);
    EXPECT_FALSE(damaged.db.root().dir().has(std::string(kQuarantineDir)));
}

TEST(DoctorTest, AQuarantineEntryInTheWayFailsTheMoveButTheDropStands) {
    DamagedDatabase damaged({"a"});
    damaged.lose_run(0);
    damaged.db.root().dir().mkdirs(std::string(kQuarantineDir) + "/" + std::to_string(damaged.ids[0]) + "/old");
    auto outcome = doctor(damaged.db.database());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::DurableCommit);
    EXPECT_NE(outcome.error().message().find(fmt::format("DOCTOR dropped table {} but quarantine move failed: ",
                                                         damaged.ids[0])),
              std::string::npos)
        << outcome.error().message();
    EXPECT_TRUE(damaged.db.root().dir().has(table_dir(damaged.ids[0])));
    EXPECT_EQ(table_handle(damaged.db.database(), "a").error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(damaged.db.core().poison()->is_set());
}

// A table flushed while an earlier epoch of another commit is still
// unpublished holds versions above the visible epoch; its run is no damage,
// and the table reopens after a crash, also once the rows the log replays
// into memory again are flushed and compacted with the run that has them.
TEST(DoctorTest, ARunFlushedAheadOfTheVisibleEpochIsNoDamageAndReopens) {
    DamagedDatabase healthy({"a"});
    DatabaseCore& core = healthy.db.core();
    std::uint64_t unpublished = 0;
    {
        std::lock_guard sequencer(core.commit_sequencer());
        unpublished = core.visibility()->reserve_epoch();
    }
    healthy.db.commit_rows("a", 4, 5);
    healthy.db.flush("a");
    core.epoch_timestamps()->record_commit_timestamp(unpublished, core.clock()->update(types::HlcTimestamp{}));
    core.visibility()->mark_epoch_published(unpublished);

    auto outcome = doctor(healthy.db.database());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, DoctorOutcome{});
    EXPECT_EQ(healthy.db.rows("a"), expected_rows(1, 5));
    healthy.db.crash_and_reopen();
    EXPECT_EQ(healthy.db.rows("a"), expected_rows(1, 5));
    healthy.db.flush("a");
    ASSERT_TRUE(compact_all(healthy.db.database()).has_value());
    healthy.db.crash_and_reopen();
    EXPECT_EQ(healthy.db.rows("a"), expected_rows(1, 5));
    auto again = doctor(healthy.db.database());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, DoctorOutcome{});
}

// Each gate refuses before the check runs or anything is written.
TEST(DoctorTest, RefusedWithoutAnAdministratorOnAReplicaAndOnAPoisonedOrUnopenDatabase) {
    struct Case {
        const char* name;
        bool replica;
        bool admin;
        std::function<void(DatabaseCore&)> damage;
        ErrorKind kind;
    };
    const std::vector<Case> cases{
        {"not an administrator", false, false, [](DatabaseCore&) {}, ErrorKind::PermissionDenied},
        {"read-only replica", true, true, [](DatabaseCore&) {}, ErrorKind::ReadOnlyReplica},
        {"poisoned", false, true, [](DatabaseCore& core) { core.poison()->poison_by_fsync(); }, ErrorKind::Other},
        {"lifecycle not open", false, true, [](DatabaseCore& core) { poison_lifecycle(*core.lifecycle()); },
         ErrorKind::Conflict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database_test::CoreOptions options;
        options.catalog.require_auth = true;
        options.catalog.users = {database_test::user(1, "alice", {}, c.admin)};
        options.read_only_replica = c.replica;
        const Principal alice = build_principal(options.catalog.users[0], {});
        database_test::ScratchCore scratch(std::move(options));
        c.damage(scratch.core());
        const Database database(scratch.shared(), alice);
        int asked = 0;
        auto refused = doctor(database, &asked);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), c.kind) << refused.error().message();
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(scratch.dir().has(std::string(kQuarantineDir)));
    }
}

}  // namespace
}  // namespace rerazuder::core
