#include "core/src/open/open_front_ends.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/src/lease/process_registry.h"
#include "core/src/open/database_assembly.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;

// What a second process gets when it opens `path` now: its exit code is 0
// for a DatabaseLocked refusal, 1 for an open that succeeded, 2 otherwise.
int open_in_child(const std::string& path) {
    pid_t child = fork_without_workers();
    if (child == 0) {
        auto opened = open_database_at(path, {});
        ::_exit(opened ? 1 : opened.error().is(ErrorKind::DatabaseLocked) ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A root is open once: a second open in this process is told to reuse the
// handle it has, another process is refused by the lock files; both succeed
// once the database is closed.
TEST(RootOperations, ASecondOpenIsRefusedInAndAcrossProcessesUntilClose) {
    testing::ScratchDir dir;
    const std::string path = dir.at("db");
    auto db = create_database_at(path, {});
    ASSERT_TRUE(db.has_value()) << db.error().message();

    auto again = open_database_at(path, {});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::DatabaseLocked);
    EXPECT_EQ(again.error().message(), already_open_error(path).message());
    auto created_again = create_database_at(path, {});
    ASSERT_FALSE(created_again.has_value());
    EXPECT_EQ(created_again.error().kind(), ErrorKind::DatabaseLocked);
    EXPECT_EQ(open_in_child(path), 0);

    close_or_fail(*db);
    EXPECT_EQ(open_in_child(path), 1);
    auto reopened = open_database_at(path, {});
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    close_or_fail(*reopened);
}

TEST(RootOperations, CreateRefusesAnExistingDatabase) {
    testing::ScratchDir dir;
    const std::string path = dir.at("db");
    auto db = create_database_at(path, {});
    ASSERT_TRUE(db.has_value()) << db.error().message();
    close_or_fail(*db);
    auto again = create_database_at(path, {});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(),
              "invalid argument: database already exists at " + path +
                  "; use Database.open() to open it, or remove the directory first");
    auto missing = open_database_at(dir.at("nothing"), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message().rfind("not found: database root " + dir.at("nothing") + ": ", 0), 0u)
        << missing.error().message();
}

// A passphrase-encrypted database with credentials: the salt is drawn at
// creation, the same passphrase and password open it again, a wrong
// passphrase finds no catalog.
TEST(RootOperations, PassphraseAndCredentialsOpenWhatTheyCreated) {
    testing::ScratchDir dir;
    const std::string path = dir.at("db");
    RootAccess access{"correct horse", "admin", "pw"};
    auto db = create_database_at(path, access);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    const Catalog created = (*db)->core().catalog().snapshot();
    close_or_fail(*db);
    EXPECT_EQ(dir.read("db/_meta/keys").size(), kSaltSize);

    auto reopened = open_database_at(path, access);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ((*reopened)->core().catalog().snapshot(), created);
    close_or_fail(*reopened);

    auto wrong = open_database_at(path, RootAccess{"wrong horse", "admin", "pw"});
    ASSERT_FALSE(wrong.has_value());
    const std::string at = (*open_durable_root(path)).path;
    EXPECT_EQ(wrong.error().message(), "not found: no catalog found at " + quoted_root_path(path) + ": " + at +
                                           "/CATALOG: authentication failed (wrong passphrase, or damaged " + at +
                                           "/CATALOG or " + at + "/_meta/keys)");
    auto no_login = open_database_at(path, RootAccess{"correct horse", std::nullopt, std::nullopt});
    ASSERT_FALSE(no_login.has_value());
    EXPECT_EQ(no_login.error().kind(), ErrorKind::AuthRequired);
}

}  // namespace
}  // namespace rerazuder::core
