// The database's record of published commits: what its background worker
// takes, that a commit through a mounted table wakes it, and that the
// database's end ends its wait.

#include "core/src/database/commit_notifications.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using Published = std::map<uint64_t, uint64_t>;

TEST(CommitNotificationsTest, EachTableKeepsItsNewestEpochUntilTaken) {
    CommitNotifications notifications;
    notifications.epoch_published(7, 3);
    notifications.epoch_published(7, 5);
    notifications.epoch_published(7, 4);  // published late, after a newer epoch
    notifications.epoch_published(9, 2);
    EXPECT_EQ(notifications.next_published(), (Published{{7, 5}, {9, 2}}));

    notifications.epoch_published(7, 6);
    EXPECT_EQ(notifications.next_published(), (Published{{7, 6}}));

    // Closed: what is left can still be taken, nothing more is recorded, and
    // the wait ends with nothing.
    notifications.epoch_published(9, 8);
    notifications.close();
    notifications.epoch_published(9, 9);
    EXPECT_EQ(notifications.next_published(), (Published{{9, 8}}));
    EXPECT_EQ(notifications.next_published(), Published{});
}

TEST(CommitNotificationsTest, ACommitWakesTheWorkerAndTheDatabasesEndEndsItsWait) {
    open_test::ScratchRoot root;
    auto created = root.create();
    ASSERT_TRUE(created) << created.error().message();
    std::shared_ptr<Database> database = std::move(*created);
    auto table_id = create_table(*database, "t", LiveTable{}, catalog_testing::catalog_table_schema(1));
    ASSERT_TRUE(table_id) << table_id.error().message();
    const std::shared_ptr<CommitNotifications> notifications = database->core().commit_notifications();

    std::optional<Published> woken;
    std::thread worker([&] { woken = notifications->next_published(); });
    uint64_t epoch = 0;
    {
        auto handle = table_handle(*database, "t");
        ASSERT_TRUE(handle) << handle.error().message();
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        Row row;
        row.row_id = RowId{table.memory().next_row_id};  // the commit advances the next id
        row.columns[1] = Value::int64(1);
        row.columns[2] = Value::int64(10);
        table.staged_writes().stage_row(std::move(row));
        auto committed = commit_staged_writes(table);
        ASSERT_TRUE(committed) << committed.error().message();
        epoch = *committed;
    }
    worker.join();
    EXPECT_EQ(woken, (Published{{*table_id, epoch}}));

    std::optional<Published> last;
    std::thread waiting([&] { last = notifications->next_published(); });
    open_test::close_or_fail(database);
    database.reset();
    waiting.join();
    EXPECT_EQ(last, Published{});
}

}  // namespace
}  // namespace rerazuder::core
