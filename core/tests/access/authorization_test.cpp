/*
 * Runs the authorization checks against small scratch cores and compares "ok" or the kind of
 * refusal with the expected text. Session principals are built from the catalog the core is given,
 * which must happen before the options holding it are moved into the core. The table-driven tests
 * make a new core for each row, so no row sees another's state; the test about catalog changes
 * instead keeps one handle and installs new catalogs beneath it. Later tests judge a principal
 * passed as an argument, to a handle without a session or to the core itself.
 */
#include "core/src/access/authorization.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tests/database/database_test_support.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::ScratchCore;
using database_test::user;

// alice reads t and column a of u; wendy holds all; root administers.
Catalog security_catalog(bool require_auth) {
    Catalog catalog;
    catalog.db_epoch = 1;
    catalog.security_version = 1;
    catalog.require_auth = require_auth;
    // Role 0 holds two permissions, and both its position and that count matter: the test that
    // adds a grant appends to roles[0] and then expects three.
    catalog.roles = {RoleEntry{"reader", {Permission::select("t"), Permission::select_columns("u", {"a"})}, 1},
                     RoleEntry{"writer", {Permission::all()}, 1}};
    // Root has no role, so what it may do comes from the administrator flag alone. Alice must stay
    // first, because a later test gives users[0] a new created epoch to stand for a recreated
    // alice.
    catalog.users = {user(1, "alice", {"reader"}), user(2, "wendy", {"writer"}), user(3, "root", {}, true)};
    return catalog;
}

// An unknown name gives an empty optional, which opens a handle without a session, so a case that
// names a user must spell it as the catalog does.
std::optional<Principal> principal_of(const Catalog& catalog, const std::string& name) {
    for (const UserEntry& entry : catalog.users) {
        if (entry.username == name) return build_principal(entry, catalog.roles);
    }
    return std::nullopt;
}

// "ok", or the kind of the refusal.
std::string outcome(const Result<void>& checked) {
    return checked ? "ok" : std::string(error_kind_name(checked.error().kind()));
}

struct Case {
    const char* what;
    bool require_auth;
    bool replica;
    const char* session;  // nullptr: a credentialless handle
    Permission required;
    const char* outcome;
};

TEST(AuthorizeTest, EachOperationKindAgainstTheSessionPrincipal) {
    // Rows that could be refused for two reasons show which check wins: root may run ddl, yet on a
    // replica it gets ReadOnlyReplica. Of the permissions tried on a replica, only the plain table
    // select passes.
    const Case cases[] = {
        {"no auth, no principal", false, false, nullptr, Permission::insert("t"), "ok"},
        {"replica allows plain select", false, true, nullptr, Permission::select("t"), "ok"},
        {"replica refuses insert", false, true, nullptr, Permission::insert("t"), "ReadOnlyReplica"},
        {"replica refuses select_columns", false, true, nullptr, Permission::select_columns("u", {"a"}),
         "ReadOnlyReplica"},
        {"replica refuses ddl to an admin", true, true, "root", Permission::ddl(), "ReadOnlyReplica"},
        {"auth without principal", true, false, nullptr, Permission::select("t"), "AuthRequired"},
        {"granted select", true, false, "alice", Permission::select("t"), "ok"},
        {"select of another table", true, false, "alice", Permission::select("v"), "PermissionDenied"},
        {"insert", true, false, "alice", Permission::insert("t"), "PermissionDenied"},
        {"update", true, false, "alice", Permission::update("t"), "PermissionDenied"},
        {"delete", true, false, "alice", Permission::delete_rows("t"), "PermissionDenied"},
        {"granted column", true, false, "alice", Permission::select_columns("u", {"a"}), "ok"},
        {"column outside the grant", true, false, "alice", Permission::select_columns("u", {"a", "b"}),
         "PermissionDenied"},
        {"ddl", true, false, "alice", Permission::ddl(), "PermissionDenied"},
        {"all covers ddl", true, false, "wendy", Permission::ddl(), "ok"},
        {"all covers delete", true, false, "wendy", Permission::delete_rows("t"), "ok"},
        {"all does not cover admin", true, false, "wendy", Permission::admin(), "PermissionDenied"},
        {"an administrator passes admin", true, false, "root", Permission::admin(), "ok"},
        {"no auth: permissions not consulted", false, false, "alice", Permission::ddl(), "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreOptions options;
        options.catalog = security_catalog(c.require_auth);
        options.read_only_replica = c.replica;
        const std::optional<Principal> session =
            c.session ? principal_of(options.catalog, c.session) : std::nullopt;
        ScratchCore scratch(std::move(options));
        const Database database(scratch.shared(), session);
        EXPECT_EQ(outcome(authorize(database, c.required)), c.outcome);
    }
}

TEST(AuthorizeTest, TableActionsNameTheirPermissionInTheRefusal) {
    CoreOptions options;
    options.catalog = security_catalog(true);
    const auto alice = principal_of(options.catalog, "alice");
    ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), alice);
    EXPECT_TRUE(authorize_on_table(database, "t", TableAction::Select));
    const auto refused = authorize_on_table(database, "t", TableAction::Delete);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "permission denied: principal \"alice\" lacks DELETE ON t");
    ASSERT_NE(refused.error().required_permission(), nullptr);
    EXPECT_EQ(*refused.error().required_permission(), Permission::delete_rows("t"));
}

TEST(AuthorizeTest, TheSessionPrincipalFollowsTheCatalog) {
    CoreOptions options;
    options.catalog = security_catalog(false);
    const auto alice = principal_of(options.catalog, "alice");
    ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), alice);
    DatabaseCatalog& catalog = scratch.core().catalog();

    // A grant added to alice's role reaches the handle at its next check.
    Catalog granted = catalog.snapshot();
    // Authentication has to be on for the next check to prove anything: with it off, a session
    // passes without its permissions being consulted.
    granted.require_auth = true;
    granted.db_epoch = 2;
    granted.roles[0].permissions.push_back(Permission::insert("t"));
    catalog.install(granted);
    EXPECT_TRUE(authorize(database, Permission::insert("t")));
    // Two permissions from the reader role plus the new insert make three. The handle was opened
    // with a principal holding two, so the check itself must have replaced it.
    EXPECT_EQ(database.session_principal().get()->permissions.size(), 3u);
    EXPECT_EQ(database.auth_state()->principal(), database.session_principal().get());

    // Dropped and created again under the same name: another user.
    Catalog recreated = catalog.snapshot();
    recreated.db_epoch = 3;
    // Turned off so that the AuthRequired at the end can come only from the stale session, not
    // from the catalog's demand for a login.
    recreated.require_auth = false;
    // The name and user id stay the same; the changed created epoch is all that tells this alice
    // from the one the session was opened for.
    recreated.users[0].created_epoch = 3;
    catalog.install(recreated);
    const auto refreshed = refresh_session_principal(database);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "invalid credentials for user \"alice\"");
    ASSERT_TRUE(database.session_principal().get());
    EXPECT_EQ(database.session_principal().get()->permissions.size(), 3u) << "a failed refresh changes nothing";
    EXPECT_EQ(outcome(authorize(database, Permission::select("t"))), "AuthRequired")
        << "refused even though the catalog does not require authentication";
}

TEST(AuthorizePrincipalTest, AGivenPrincipalIsAlwaysJudged) {
    struct GivenCase {
        const char* what;
        bool require_auth;
        bool replica;
        Principal given;
        Permission required;
        const char* outcome;
    };
    // With authentication off, a session's permissions would not be consulted; the refusals
    // expected below show that a principal passed in is checked all the same.
    const Catalog catalog = security_catalog(false);
    // Only a name is set, with no user id or created epoch, so nothing ties this principal to a
    // catalog user and its own fields decide.
    Principal unbound;
    unbound.username = "anonymous";
    Principal unbound_admin = unbound;
    unbound_admin.is_admin = true;
    Principal stale_alice = *principal_of(catalog, "alice");
    stale_alice.permissions = {Permission::all()};  // a copy claiming more than the catalog grants
    Principal gone = stale_alice;
    // No user in the catalog has this epoch, so matching the name alice is not enough to be taken
    // for her.
    gone.created_epoch = 9;

    const GivenCase cases[] = {
        {"unbound without permissions, no auth", false, false, unbound, Permission::select("t"), "PermissionDenied"},
        {"unbound administrator", false, false, unbound_admin, Permission::admin(), "ok"},
        {"bound: judged by the catalog, not its copy", false, false, stale_alice, Permission::insert("t"),
         "PermissionDenied"},
        {"bound: the catalog's grant", true, false, stale_alice, Permission::select("t"), "ok"},
        {"bound to a user that is gone", false, false, gone, Permission::select("t"), "AuthRequired"},
        {"replica refuses its writes", false, true, unbound_admin, Permission::insert("t"), "ReadOnlyReplica"},
        {"replica still serves its select", false, true, stale_alice, Permission::select("t"), "ok"},
    };
    for (const GivenCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoreOptions options;
        options.catalog = security_catalog(c.require_auth);
        options.read_only_replica = c.replica;
        ScratchCore scratch(std::move(options));
        const Database database(scratch.shared(), std::nullopt);
        EXPECT_EQ(outcome(authorize_principal(database, c.given, c.required)), c.outcome);
    }
}

TEST(AuthorizePrincipalTest, AForkedHandleIsRefusedForAGivenPrincipalToo) {
    CoreOptions options;
    // A pid other than this process's makes the core look inherited across a fork, without the
    // test having to fork.
    options.owner_pid = current_process_id() + 1;
    ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);
    Principal admin;
    admin.username = "root";
    admin.is_admin = true;
    // An administrator would otherwise pass this insert, so the refusal shows that the process
    // check comes ahead of the permission check.
    EXPECT_EQ(outcome(authorize_principal(database, admin, Permission::insert("t"))), "ForkedProcess");
    EXPECT_EQ(outcome(authorize_principal(database, std::nullopt, Permission::select("t"))), "ForkedProcess");
}

TEST(RecheckPrincipalTest, OnlyACatalogRequiringAuthLooksAtThePrincipal) {
    for (const bool require_auth : {false, true}) {
        SCOPED_TRACE(require_auth);
        CoreOptions options;
        options.catalog = security_catalog(require_auth);
        const auto alice = principal_of(options.catalog, "alice");
        ScratchCore scratch(std::move(options));
        const char* expected = require_auth ? "AuthRequired" : "ok";
        EXPECT_EQ(outcome(recheck_principal(scratch.core(), std::nullopt, Permission::select("t"))), expected);
        EXPECT_EQ(outcome(recheck_principal(scratch.core(), alice, Permission::select("t"))), "ok");
        // Alice lacks admin, so passing with authentication off shows that her permissions are not
        // examined there; with it on, the same call is denied.
        EXPECT_EQ(outcome(recheck_principal(scratch.core(), alice, Permission::admin())),
                  require_auth ? "PermissionDenied" : "ok");
    }
}

}  // namespace
}  // namespace rerazuder::core
