#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "core/src/access/authorization.h"
#include "core/src/database/history_retention.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/write_admission.h"
#include "core/src/ddl/building_tables.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/ddl/table_ttl.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/database/table_ddl_fixture.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

// Every path of the core that takes more than one lock, run against the
// others at once: with one lock order they all finish.
TEST(LockOrderTest, TheCoresPathsRunTogetherAndFinish) {
    database_test::CoreOptions options;
    options.catalog.require_auth = true;
    UserEntry admin;
    admin.id = 1;
    admin.username = "alice";
    admin.is_admin = true;
    admin.created_epoch = 1;
    options.catalog.users = {admin};
    testing::TableFixture table;
    CatalogEntry table_entry;
    table_entry.table_id = table.table.table_id();
    table_entry.name = table.table.name();
    options.catalog.tables = {table_entry};
    const Principal alice = build_principal(options.catalog.users[0], {});
    database_test::ScratchCore scratch(std::move(options));
    DatabaseCore& core = scratch.core();
    const Database database(scratch.shared(), alice);
    (void)mount_on_core(core, std::move(table.table));
    constexpr int kRounds = 200;
    constexpr int kTableCommits = 40;
    std::atomic<int> failures{0};
    const auto expect = [&](bool ok) {
        if (!ok) ++failures;
    };

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // metadata mutex, then the pin lock
        for (int i = 0; i < kRounds; ++i) expect(set_history_retention(core, i % 7).has_value());
    });
    threads.emplace_back([&] {  // pin lock, then commit visibility
        for (int i = 0; i < kRounds; ++i) {
            expect(begin_snapshot(core).has_value());
            (void)core.epoch_pins()->history_horizon(*core.visibility());
        }
    });
    threads.emplace_back([&] {  // sequencer, log, sync state, lifecycle: a commit
        for (int i = 0; i < kRounds; ++i) {
            auto admitted = admit_write(core);
            expect(admitted.has_value());
            std::uint64_t epoch = 0;
            Result<std::uint64_t> position = 0;
            {
                std::lock_guard sequencer(core.commit_sequencer());
                epoch = core.visibility()->reserve_epoch();
                std::lock_guard log(core.log()->mutex);
                position = core.log()->wal.append(core.next_transaction_id().value(), Op{Op::CommitTimestamp{1}});
            }
            expect(position.has_value() && core.sync_log(*position).has_value());
            core.epoch_timestamps()->record_commit_timestamp(epoch, core.clock()->update(types::HlcTimestamp{}));
            core.visibility()->mark_epoch_published(epoch);
        }
    });
    threads.emplace_back([&] {  // catalog lock, then the principal's locks
        for (int i = 0; i < kRounds; ++i) expect(authorize(database, Permission::ddl()).has_value());
    });
    threads.emplace_back([&] {  // a catalog publisher
        for (int i = 0; i < kRounds; ++i) {
            std::unique_lock publication(core.catalog().publication_lock());
            Catalog next = core.catalog().snapshot();
            ++next.db_epoch;
            core.catalog().install(std::move(next));
        }
    });
    threads.emplace_back([&] {  // catalog lock, map lock, table lock, then a commit's locks
        for (int i = 0; i < kTableCommits; ++i) {
            auto handle = table_handle(database, "t");
            expect(handle.has_value());
            if (!handle) return;
            TableLockGuard guard = lock_table(*handle);
            TableEngine& engine = table_engine_make_mut(guard);
            Row row;
            row.row_id = RowId{static_cast<std::uint64_t>(i) + 1};
            row.columns[1] = Value::int64(i);
            engine.staged_writes().stage_row(std::move(row));
            expect(commit_staged_writes(engine).has_value());
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(core.data_version(), static_cast<std::uint64_t>(kRounds + kTableCommits));
}

// Renames (which also rewrite the schema of a table whose foreign key names
// the renamed one) and TTL changes, each locking its tables inside a DDL
// frame, run against staged commits on both tables. A frame that waited for
// a table lock under the sequencer would meet a commit holding that lock
// and waiting for the sequencer; the rank checks refuse such a wait outright.
TEST(LockOrderTest, DdlFramesAndStagedCommitsOnTheirTablesRunTogetherAndFinish) {
    table_ddl_test::DdlDatabase d;
    Schema parent_schema = table_ddl_test::keyed();
    parent_schema.columns.push_back(catalog_testing::catalog_column(3, "ts", TypeId(TypeKind::TimestampNanos)));
    auto parent = create_user_table(d.db(), "t", parent_schema);
    ASSERT_TRUE(parent.has_value()) << parent.error().message();
    Schema child_schema = table_ddl_test::keyed();
    child_schema.constraints.foreign_keys.push_back(ForeignKey{1, "fk_parent", {2}, "t", {1}});
    auto child = create_user_table(d.db(), "child", child_schema);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    const std::uint64_t start = d.core().data_version();

    constexpr int kDdlRounds = 40;  // each: rename, TTL on, rename back, TTL off
    constexpr int kCommits = 150;
    std::atomic<int> failures{0};
    const auto expect = [&](bool ok) {
        if (!ok) ++failures;
    };
    // The parent's rows stamped far ahead, so no TTL expires them.
    const auto commit_rows = [&](std::uint64_t table_id, bool stamped) {
        for (int i = 0; i < kCommits; ++i) {
            auto handle = d.core().mounted_tables().find(table_id);
            expect(handle.has_value());
            if (!handle) return;
            TableLockGuard guard = lock_table(*handle);
            TableEngine& engine = table_engine_make_mut(guard);
            Row row;
            row.row_id = RowId{static_cast<std::uint64_t>(i) + 1};
            row.columns[1] = Value::int64(i);
            row.columns[2] = Value::int64(i);
            if (stamped) row.columns[3] = Value::int64(std::numeric_limits<std::int64_t>::max() / 2);
            engine.staged_writes().stage_row(std::move(row));
            expect(commit_staged_writes(engine).has_value());
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        const TtlRequest ttl = std::pair<std::string, std::int64_t>{"ts", 1000};
        for (int i = 0; i < kDdlRounds; ++i) {
            expect(rename_table(d.db(), "t", "u", false).has_value());
            expect(set_table_ttl(d.db(), "u", ttl, false).has_value());
            expect(rename_table(d.db(), "u", "t", false).has_value());
            expect(set_table_ttl(d.db(), "t", std::nullopt, false).has_value());
        }
    });
    threads.emplace_back([&] { commit_rows(*parent, true); });
    threads.emplace_back([&] { commit_rows(*child, false); });
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(d.core().data_version(), start + 4 * kDdlRounds + 2 * kCommits);
    EXPECT_EQ(d.engine_name(*parent), "t");
    EXPECT_EQ(d.row_count(*parent), static_cast<std::uint64_t>(kCommits));
    EXPECT_EQ(d.row_count(*child), static_cast<std::uint64_t>(kCommits));
    const Catalog after = d.catalog();
    const CatalogEntry* renamed_child = table_ddl_test::entry_with_id(after, *child);
    ASSERT_NE(renamed_child, nullptr);
    EXPECT_EQ(renamed_child->schema.constraints.foreign_keys[0].ref_table, "t");
    // What was published is what the next open reads.
    d.reopen();
    EXPECT_EQ(d.engine_name(*parent), "t");
    EXPECT_EQ(d.row_count(*parent), static_cast<std::uint64_t>(kCommits));
    EXPECT_EQ(d.row_count(*child), static_cast<std::uint64_t>(kCommits));
}

}  // namespace
}  // namespace rerazuder::core
