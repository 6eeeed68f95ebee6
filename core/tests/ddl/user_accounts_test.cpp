/*
 * Checks how user accounts are stored: creation, password changes and refusals. The first test
 * uses a database on disk and scans its files for the password; the others use a ScratchCore set
 * up by secured() and act through a handle with root's principal. Catalog snapshots taken before
 * and after a call show what it changed.
 */
#include "core/src/ddl/user_accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/catalog/commands/security_commands.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/open/database_assembly.h"
#include "core/tests/database/security_ddl_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using namespace security_ddl_test;
using open_test::ScratchRoot;

// Every byte of every file under `dir`, to look for a secret in the clear.
bool any_file_holds(const std::string& dir, std::string_view secret) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Reads the whole file into one string, so a secret cannot be missed by straddling two
        // reads. The extra parentheses keep the line from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(secret) != std::string::npos) return true;
    }
    return false;
}

TEST(UserAccounts, ACreatedUserKeepsOnlyTheHashAndTheSaltedVerifierAndOpensTheRootAfterAReopen) {
    ScratchRoot root;
    auto created = root.create();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    std::shared_ptr<Database> database = std::move(*created);
    // Long and distinctive, so that finding it in a file cannot be a chance match.
    const std::string password = "correct horse battery staple";

    auto user = create_user(*database, "alice", password);
    ASSERT_TRUE(user.has_value()) << user.error().message();
    const Catalog catalog = database->core().catalog().snapshot();
    ASSERT_EQ(catalog.users.size(), 1u);
    EXPECT_EQ(catalog.users[0], *user);
    EXPECT_EQ(user->id, 1u);
    // The first user takes id 1, which leaves 2 as the next.
    EXPECT_EQ(catalog.next_user_id, 2u);
    EXPECT_FALSE(user->is_admin);
    EXPECT_TRUE(user->roles.empty());
    EXPECT_EQ(user->created_epoch, catalog.db_epoch);
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(user->password_hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(user->scram_sha_256.has_value());
    EXPECT_FALSE(user->mysql_caching_sha2.has_value());
    // Recorded as the command that carries the verifier, never the password.
    ASSERT_FALSE(catalog.command_log.empty());
    EXPECT_TRUE(std::holds_alternative<catalog_cmd::CreateUserWithScram>(catalog.command_log.back().command));
    // Run while the database is still open, so it covers the files as the creation left them,
    // before a close can rewrite any.
    EXPECT_FALSE(any_file_holds(root.path(), password));

    open_test::close_or_fail(database);
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ((*reopened)->core().catalog().snapshot().users, catalog.users);
    open_test::close_or_fail(*reopened);
}

TEST(UserAccounts, APasswordChangeKeepsTheUserAndGivesTheSqlUserItsVerifier) {
    ScratchCore scratch(secured());
    const Catalog start = scratch.core().catalog().snapshot();
    const Database root(scratch.shared(), principal_of(start, "root"));
    // Gives the users something to lose: alice an extra role, carol the admin flag. A password
    // change that rebuilt the entry from defaults would be caught by the comparisons below.
    ASSERT_TRUE(grant_role(root, "alice", "spare").has_value());
    ASSERT_TRUE(set_user_admin(root, "carol", true).has_value());
    // As the SQL statement creates it: a hash, no verifier.
    auto sql_user = issue_create_user(root, "erin", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", std::nullopt);
    ASSERT_TRUE(sql_user.has_value()) << sql_user.error().message();
    EXPECT_FALSE(sql_user->scram_sha_256.has_value());

    for (const char* name : {"alice", "carol", "erin"}) {
        SCOPED_TRACE(name);
        const Catalog before = scratch.core().catalog().snapshot();
        // A copy of the entry as it was, to compare field by field with the one after the change.
        const UserEntry kept = *find_user(before, name);
        auto changed = alter_user_password(root, name, "new password");
        ASSERT_TRUE(changed.has_value()) << changed.error().message();
        const Catalog after = scratch.core().catalog().snapshot();
        const UserEntry& user = *find_user(after, name);
        EXPECT_EQ(user.id, kept.id);
        EXPECT_EQ(user.created_epoch, kept.created_epoch);
        EXPECT_EQ(user.roles, kept.roles);
        EXPECT_EQ(user.is_admin, kept.is_admin);
        EXPECT_NE(user.password_hash, kept.password_hash);
        EXPECT_TRUE(user.scram_sha_256.has_value());
        // One password change is one catalog change, and the epoch it returns is the one the
        // catalog now stands at.
        EXPECT_EQ(after.catalog_version, before.catalog_version + 1);
        EXPECT_EQ(after.db_epoch, *changed);
    }
    // A hash alone removes the verifier.
    ASSERT_TRUE(store_user_password(root, "erin", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$bmV3", std::nullopt).has_value());
    // The snapshot is a temporary that lives to the end of this expression, so the pointer into it
    // must not be kept.
    EXPECT_FALSE(find_user(scratch.core().catalog().snapshot(), "erin")->scram_sha_256.has_value());
}

TEST(UserAccounts, EachRefusalNamesItsCauseAndSpendsNoUserId) {
    struct Refusal {
        const char* what;
        std::function<Result<void>(const Database&)> run;
        const char* message;
    };
    // The calls under test return different result types. This adapter and the next drop the value
    // and pass on the error, so that one table can hold them all.
    const auto created = [](Result<UserEntry> r) -> Result<void> {
        if (!r) return fail(std::move(r.error()));
        return {};
    };
    const auto stored = [](Result<std::uint64_t> r) -> Result<void> {
        if (!r) return fail(std::move(r.error()));
        return {};
    };
    const Refusal refusals[] = {
        {"taken", [&](const Database& db) { return created(create_user(db, "alice", "pw")); },
         "invalid argument: user alice already exists"},
        {"empty", [&](const Database& db) { return created(create_user(db, "", "pw")); },
         "invalid argument: username must not be empty"},
        {"missing", [&](const Database& db) { return stored(alter_user_password(db, "ghost", "pw")); },
         "not found: user ghost not found"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // A new core for each case, so the catalog file and the log can be checked as never
        // written, not merely unchanged.
        ScratchCore scratch(secured());
        const Catalog before = scratch.core().catalog().snapshot();
        const Database root(scratch.shared(), principal_of(before, "root"));
        auto refused = r.run(root);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), r.message);
        // The full catalog text includes more than the users, so a refusal that altered anything
        // printed there would show.
        EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
        EXPECT_EQ(catalog_file_text(scratch), "no file");
        EXPECT_TRUE(logged(scratch).empty());
    }

    // Names differ by letter case.
    ScratchCore scratch(secured());
    const Database root(scratch.shared(), principal_of(scratch.core().catalog().snapshot(), "root"));
    auto upper = create_user(root, "Alice", "pw");
    ASSERT_TRUE(upper.has_value()) << upper.error().message();
    EXPECT_EQ(upper->id, 4u);
}

}  // namespace
}  // namespace rerazuder::core
