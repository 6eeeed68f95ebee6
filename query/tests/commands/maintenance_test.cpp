// VACUUM INTO through a session: the backup is published only through the
// statement's hook, so a statement cancelled while the copy runs publishes
// nothing and records no commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fault/include/testing.h"
#include "query/src/session/sql_session.h"
#include "query/tests/ddl/ddl_session_fixture.h"

namespace rerazuder::query {
namespace {

class VacuumInto : public ddl::test::DdlStatements {
protected:
    std::string target() const { return (std::filesystem::path(db()->core().root().path).parent_path() / "copy").string(); }
};

TEST_F(VacuumInto, ACancelledCopyPublishesNothing) {
    ok("CREATE TABLE t (a BIGINT PRIMARY KEY)");
    ok("INSERT INTO t VALUES (1)");
    fault::testing::InjectionScope faults;
    const RegisteredQuery* running = nullptr;
    before_run = [&](const RegisteredQuery& query) { running = &query; };
    auto cancel = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) {
        running->control->request_cancel(core::CancellationReason::ClientRequest);
    });
    fault::testing::arm("backup.copy.file", fault::CallbackAction{cancel}, 1);
    auto cut = run("VACUUM INTO '" + target() + "'");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::QueryCancelled)) << to_string(cut.error());
    EXPECT_EQ(to_string(cut.error()).find("committed=true"), std::string::npos) << to_string(cut.error());
    EXPECT_FALSE(std::filesystem::exists(target()));

    before_run = nullptr;
    EXPECT_EQ(shown("VACUUM INTO '" + target() + "'"), "ok");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(target()) / "_meta" / "backup.json"));
}

}  // namespace
}  // namespace rerazuder::query
