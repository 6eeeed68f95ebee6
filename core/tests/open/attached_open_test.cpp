// ATTACH opens a second root as a plain open does, for its tables to be
// read; a root already open in the process is refused, whoever holds it.

#include "core/src/open/attached_open.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

TEST(AttachedOpenTest, ASecondDatabaseOpensWithItsRowsReadableAndOnlyOnce) {
    MaintenanceDatabase session;
    MaintenanceDatabase other;
    other.add_table("t");
    other.commit_rows("t", 1, 3);
    other.close();

    auto attached = open_attached_database(other.root().path());
    ASSERT_TRUE(attached.has_value()) << attached.error().message();
    auto handle = table_handle(**attached, "t");
    ASSERT_TRUE(handle.has_value()) << handle.error().message();
    auto rows = collect_visible_rows_now(*lock_table(*handle).share(), kLatestStamp);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 3u);

    // A second alias for the same directory while the first is held.
    auto again = open_attached_database(other.root().path());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::DatabaseLocked);
    open_test::close_or_fail(*attached);
}

TEST(AttachedOpenTest, RefusalsNameThePathOrTheLock) {
    MaintenanceDatabase session;
    const std::string missing = session.root().path() + "/no-such-dir";
    auto absent = open_attached_database(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().kind(), ErrorKind::NotFound);
    EXPECT_NE(absent.error().message().find(fmt::format("database root {}: ", missing)), std::string::npos)
        << absent.error().message();

    auto own = open_attached_database(session.root().path());
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().kind(), ErrorKind::DatabaseLocked);
}

}  // namespace
}  // namespace rerazuder::core
