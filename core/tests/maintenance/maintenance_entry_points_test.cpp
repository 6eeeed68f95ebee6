// The maintenance entry points by table name: each refusal comes from its
// gate in order and releases what it took, and checkpoints and compaction
// through them keep every committed row.

#include "core/src/maintenance/maintenance_entry_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/security/principal.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::ScratchCore;
using Rows = std::map<uint64_t, int64_t>;

// "ok", or the refusal's kind and text.
template <class T>
std::string outcome(const Result<T>& result) {
    if (result) return "ok";
    return std::string(error_kind_name(result.error().kind())) + ": " + result.error().message();
}

struct Gate {
    const char* what;
    std::function<void(CoreOptions&)> setup;
    std::function<void(DatabaseCore&)> after_open;
    bool alice;  // the session principal: alice, who holds no ddl
    const char* compaction;
    const char* checkpoint;
};

TEST(MaintenanceEntryPointsTest, EachGateRefusesInOrderAndReleasesTheAdmission) {
    const auto alice_catalog = [](CoreOptions& options) {
        options.catalog.require_auth = true;
        options.catalog.security_version = 1;
        options.catalog.roles = {RoleEntry{"reader", {Permission::select("t")}, 1}};
        options.catalog.users = {database_test::user(1, "alice", {"reader"})};
    };
    const auto nothing = [](auto&) {};
    const Gate gates[] = {
        {"a principal without ddl", alice_catalog, nothing, true,
         "PermissionDenied: permission denied: principal \"alice\" lacks DDL",
         "PermissionDenied: permission denied: principal \"alice\" lacks DDL"},
        {"a replica", [](CoreOptions& o) { o.read_only_replica = true; }, nothing, false,
         "ReadOnlyReplica: read-only replica: writes must be applied by ReplicationFollower",
         "ReadOnlyReplica: read-only replica: writes must be applied by ReplicationFollower"},
        {"a handle in another process", [](CoreOptions& o) { o.owner_pid = current_process_id() + 1; }, nothing,
         false, "ForkedProcess", "ForkedProcess"},
        {"a poisoned database", nothing,
         [](DatabaseCore& core) {
             core.poison()->poison_after_commit(4, Error::other("manifest publication failed"));
             poison_lifecycle(*core.lifecycle());
         },
         false, "Conflict: transaction conflict: database core is not open (lifecycle state: poisoned)",
         "Other: database poisoned by post-commit failure at epoch 4: manifest publication failed; reopen required"},
        {"a closing database", nothing, [](DatabaseCore& core) { core.lifecycle()->state = LifecycleState::Closing; },
         false, "Conflict: transaction conflict: database core is not open (lifecycle state: closing)",
         "Conflict: transaction conflict: database core is not open (lifecycle state: closing)"},
        {"no such table", nothing, nothing, false, "NotFound: not found: table t not found",
         "NotFound: not found: table t not found"},
    };
    for (const Gate& gate : gates) {
        SCOPED_TRACE(gate.what);
        CoreOptions options;
        gate.setup(options);
        std::optional<Principal> session;
        if (gate.alice) session = build_principal(options.catalog.users[0], options.catalog.roles);
        ScratchCore scratch(std::move(options));
        gate.after_open(scratch.core());
        const Database database(scratch.shared(), session);

        const std::string compacted = outcome(compact_table(database, "t"));
        const std::string checkpointed = outcome(checkpoint_table(database, "t"));
        // A forked handle's refusal names both process ids; the kind says enough.
        EXPECT_EQ(compacted.substr(0, std::string(gate.compaction).size()), gate.compaction);
        EXPECT_EQ(checkpointed.substr(0, std::string(gate.checkpoint).size()), gate.checkpoint);
        EXPECT_EQ(scratch.core().lifecycle()->in_flight, 0u);
    }
}

class DatabaseWithTable : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = root_.create();
        ASSERT_TRUE(created) << created.error().message();
        database_ = std::move(*created);
        auto table = create_table(*database_, "t", LiveTable{}, catalog_testing::catalog_table_schema(1));
        ASSERT_TRUE(table) << table.error().message();
        table_id_ = *table;
    }

    void TearDown() override {
        if (database_) open_test::close_or_fail(database_);
    }

    TableHandle handle() {
        auto found = table_handle(*database_, "t");
        EXPECT_TRUE(found) << found.error().message();
        return *found;
    }

    // Commits `rows` (row id to value) and `deletions` as one standalone
    // commit of "t", every later checkpoint of it flushing.
    uint64_t commit(const Rows& rows, std::vector<uint64_t> deletions = {}) {
        TableLockGuard guard = lock_table(handle());
        TableEngine& table = table_engine_make_mut(guard);
        table.set_flush_threshold(1);
        for (const auto& [row_id, value] : rows) {
            Row row;
            row.row_id = RowId{row_id};
            row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
            row.columns[2] = Value::int64(value);
            table.staged_writes().stage_row(std::move(row));
        }
        table.staged_writes().stage_deletions(std::move(deletions));
        auto epoch = commit_staged_writes(table);
        EXPECT_TRUE(epoch) << epoch.error().message();
        return epoch ? *epoch : 0;
    }

    std::size_t run_count() { return lock_table(handle()).table().files().run_refs.size(); }

    Rows visible_rows() {
        auto at = current_read_point(database_->core());
        EXPECT_TRUE(at) << at.error().message();
        TableLockGuard guard = lock_table(handle());
        auto rows = collect_visible_rows(guard.table(), *at, 0);
        EXPECT_TRUE(rows) << rows.error().message();
        Rows out;
        for (const Row& row : rows ? *rows : std::vector<Row>{}) out[row.row_id.value] = row.columns.at(2).as_int64();
        return out;
    }

    open_test::ScratchRoot root_;
    std::shared_ptr<Database> database_;
    uint64_t table_id_ = 0;
};

TEST_F(DatabaseWithTable, CheckpointsAndCompactionByNameKeepEveryRow) {
    const uint64_t first = commit({{1, 10}, {2, 20}});
    auto checkpointed = checkpoint_table(*database_, "t");
    ASSERT_TRUE(checkpointed) << checkpointed.error().message();
    EXPECT_EQ(*checkpointed, first);
    EXPECT_EQ(run_count(), 1u);

    // Row 1's update: its deletion and a fresh id.
    commit({{3, 11}}, {1});
    ASSERT_TRUE(checkpoint_table(*database_, "t"));
    EXPECT_EQ(run_count(), 2u);
    EXPECT_EQ(visible_rows(), (Rows{{2, 20}, {3, 11}}));

    auto compacted = compact_table(*database_, "t");
    ASSERT_TRUE(compacted) << compacted.error().message();
    EXPECT_TRUE(*compacted);
    EXPECT_EQ(run_count(), 1u);
    auto again = compact_table(*database_, "t");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(*again) << "one run has nothing to compact";
    EXPECT_EQ(visible_rows(), (Rows{{2, 20}, {3, 11}}));

    auto findings = check_database(*database_);
    ASSERT_TRUE(findings) << findings.error().message();
    EXPECT_TRUE(findings->empty());
    EXPECT_TRUE(check_database_findings(*database_).empty());
    EXPECT_EQ(database_->core().lifecycle()->in_flight, 0u);
}

TEST_F(DatabaseWithTable, ACancelledCheckpointWaitsForNoLockAndAFailedCheckIsItsOneFinding) {
    CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    {
        // The table is held: only the scope can end the wait.
        TableLockGuard held = lock_table(handle());
        EXPECT_EQ(outcome(checkpoint_table(*database_, "t", &scope)), "Cancelled: execution cancelled");
    }
    EXPECT_EQ(outcome(check_database(*database_, &scope)), "Cancelled: execution cancelled");
    EXPECT_EQ(check_database_findings(*database_, &scope),
              (std::vector<IntegrityFinding>{
                  {std::string(kFailedCheckFindingName), "error", "execution cancelled", kWalFindingTableId}}));
    EXPECT_EQ(database_->core().lifecycle()->in_flight, 0u);
}

}  // namespace
}  // namespace rerazuder::core
