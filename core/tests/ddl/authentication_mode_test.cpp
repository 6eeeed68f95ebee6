#include "core/src/ddl/authentication_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/src/access/authorization.h"
#include "core/src/ddl/user_accounts.h"
#include "core/src/open/database_assembly.h"
#include "core/tests/database/security_ddl_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using namespace security_ddl_test;
using open_test::ScratchRoot;

Result<std::shared_ptr<Database>> open_as(const ScratchRoot& root, std::string_view user, std::string_view password) {
    return open_database_with_credentials(root.path(), nullptr, user, password, root.lease(), kDefaultMemoryBudget,
                                          kDefaultSpillBudget, std::nullopt);
}

void close_or_fail(std::shared_ptr<Database>& database) {
    open_test::close_or_fail(database);
    database.reset();
}

TEST(AuthenticationMode, TurnedOnTheHandleActsAsTheNewAdministratorAndOnlyItsPasswordOpensTheRoot) {
    ScratchRoot root;
    auto created = root.create();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    std::shared_ptr<Database> database = std::move(*created);
    auto bob = create_user(*database, "bob", "bob-pw");
    ASSERT_TRUE(bob.has_value()) << bob.error().message();
    const Catalog before = database->core().catalog().snapshot();

    ASSERT_TRUE(enable_auth(*database, "admin", "s3cret").has_value());
    const Catalog after = database->core().catalog().snapshot();
    EXPECT_TRUE(after.require_auth);
    EXPECT_EQ(after.security_version, before.security_version + 1);
    EXPECT_EQ(after.db_epoch, database->core().data_version());
    const UserEntry* admin = find_user(after, "admin");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->id, bob->id + 1);
    EXPECT_TRUE(admin->is_admin);
    EXPECT_EQ(admin->created_epoch, after.db_epoch);
    // Only the hash and the salted verifier are kept.
    EXPECT_EQ(admin->password_hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(admin->scram_sha_256.has_value());
    EXPECT_FALSE(admin->mysql_caching_sha2.has_value());

    // The same handle now passes every check as the administrator.
    ASSERT_TRUE(database->session_principal().get().has_value());
    EXPECT_EQ(database->session_principal().get()->username, "admin");
    EXPECT_TRUE(authorize(*database, Permission::admin()).has_value());

    close_or_fail(database);
    auto wrong = open_as(root, "admin", "bob-pw");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(error_kind_name(wrong.error().kind()), "InvalidCredentials");
    auto reopened = open_as(root, "admin", "s3cret");
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_TRUE((*reopened)->core().catalog().require_auth());
    EXPECT_TRUE(authorize(**reopened, Permission::admin()).has_value());
    close_or_fail(*reopened);
}

TEST(AuthenticationMode, TurningItOffNeedsAnAdministratorAndKeepsTheUsers) {
    ScratchCore scratch(secured());
    const Catalog on = scratch.core().catalog().snapshot();
    const Database root(scratch.shared(), principal_of(on, "root"));

    // Neither an unauthenticated handle nor a plain user may turn it off.
    const Database nobody(scratch.shared(), std::nullopt);
    const Database alice(scratch.shared(), principal_of(on, "alice"));
    for (const Database* caller : {&nobody, &alice}) {
        auto refused = disable_auth(*caller);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(error_kind_name(refused.error().kind()), caller == &nobody ? "AuthRequired" : "PermissionDenied");
        expect_untouched(scratch, on);
    }

    ASSERT_TRUE(disable_auth(root).has_value());
    const Catalog off = scratch.core().catalog().snapshot();
    EXPECT_FALSE(off.require_auth);
    EXPECT_EQ(off.security_version, on.security_version + 1);
    EXPECT_EQ(off.users, on.users);
    EXPECT_EQ(catalog_file_text(scratch), catalog_text(off));
    // The handle is unauthenticated again, and everyone may act.
    EXPECT_FALSE(root.session_principal().get().has_value());
    EXPECT_FALSE(root.auth_state()->principal().has_value());
    EXPECT_TRUE(authorize(nobody, Permission::admin()).has_value());
}

TEST(AuthenticationMode, SwitchedOnOffAndOnAgainEachSwitchRaisesTheSecurityVersion) {
    ScratchCore scratch;
    const Database database(scratch.shared(), std::nullopt);
    const std::uint64_t start = scratch.core().catalog().security_version();
    ASSERT_TRUE(enable_auth(database, "first", "a").has_value());
    ASSERT_TRUE(disable_auth(database).has_value());
    ASSERT_TRUE(enable_auth(database, "second", "b").has_value());
    const Catalog catalog = scratch.core().catalog().snapshot();
    EXPECT_EQ(catalog.security_version, start + 3);
    EXPECT_TRUE(catalog.require_auth);
    EXPECT_EQ(database.session_principal().get()->username, "second");
    EXPECT_EQ(catalog.users.size(), 2u);
}

// Each refusal leaves the catalog, the log and the handle as they were.
TEST(AuthenticationMode, EachRefusalNamesItsCauseAndChangesNothing) {
    struct Refusal {
        const char* what;
        bool credentialed;
        bool shared_core;
        std::function<Result<void>(const Database&)> run;
        const char* message;
    };
    const Refusal refusals[] = {
        {"enable twice", true, false, [](const Database& db) { return enable_auth(db, "other", "pw"); },
         "invalid argument: database already has require_auth enabled"},
        {"name taken", false, false, [](const Database& db) { return enable_auth(db, "alice", "pw"); },
         "invalid argument: user alice already exists"},
        {"empty name", false, false, [](const Database& db) { return enable_auth(db, "", "pw"); },
         "schema error: invalid or duplicate user "},
        {"shared core", false, true, [](const Database& db) { return enable_auth(db, "other", "pw"); },
         "transaction conflict: enable_auth requires an exclusive Database owner; shared cores reject auth-mode "
         "transitions"},
        {"disable when off", false, false, [](const Database& db) { return disable_auth(db); },
         "invalid argument: database does not have require_auth enabled"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        CoreOptions options = secured();
        options.catalog.require_auth = r.credentialed;
        ScratchCore scratch(std::move(options));
        const Catalog before = scratch.core().catalog().snapshot();
        const Database database(scratch.shared(), principal_of(before, "root"), r.shared_core);

        auto refused = r.run(database);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), r.message);
        EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
        EXPECT_EQ(catalog_file_text(scratch), "no file");
        EXPECT_TRUE(logged(scratch).empty());
        EXPECT_EQ(database.session_principal().get(), principal_of(before, "root"));
    }
}

}  // namespace
}  // namespace rerazuder::core
