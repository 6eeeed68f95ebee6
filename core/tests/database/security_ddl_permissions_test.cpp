#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ddl/authentication_mode.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/security_catalog_replacement.h"
#include "core/src/ddl/sql_pragmas.h"
#include "core/src/ddl/user_accounts.h"
#include "core/tests/database/security_ddl_test_support.h"

namespace rerazuder::core {
namespace {

using namespace security_ddl_test;

// Each operation as the caller reaches it, reporting only success or the
// error; every one changes something when it is allowed.
using Operation = std::function<Result<void>(const Database&)>;

template <typename T>
Result<void> outcome(Result<T> result) {
    if (!result) return fail(std::move(result.error()));
    return {};
}

struct OperationCase {
    const char* name;
    // Whether `ddl` suffices; all others need `admin`.
    bool ddl;
    Operation run;
};

SecurityCatalog rls_on_t() {
    SecurityCatalog security;
    security.rls_tables = {"t"};
    return security;
}

const std::vector<OperationCase>& operations() {
    static const std::vector<OperationCase> cases = {
        {"create_user", false, [](const Database& db) { return outcome(create_user(db, "dave", "pw")); }},
        {"alter_user_password", false,
         [](const Database& db) { return outcome(alter_user_password(db, "alice", "new")); }},
        {"issue_create_user", false,
         [](const Database& db) {
             return outcome(issue_create_user(db, "dave", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", std::nullopt));
         }},
        {"store_user_password", false,
         [](const Database& db) {
             return outcome(store_user_password(db, "alice", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$bmV3", std::nullopt));
         }},
        {"drop_user", false, [](const Database& db) { return outcome(drop_user(db, "alice")); }},
        {"drop_role", false, [](const Database& db) { return outcome(drop_role(db, "spare")); }},
        {"grant_role", false, [](const Database& db) { return outcome(grant_role(db, "alice", "spare")); }},
        {"revoke_role", false, [](const Database& db) { return outcome(revoke_role(db, "alice", "reader")); }},
        {"set_user_admin", false, [](const Database& db) { return outcome(set_user_admin(db, "alice", true)); }},
        {"set_security_policy", false, [](const Database& db) { return outcome(set_security_policy(db, rls_on_t())); }},
        {"disable_auth", false, [](const Database& db) { return disable_auth(db); }},
        {"set_sql_pragma", true, [](const Database& db) { return outcome(set_sql_pragma(db, "user_version", 7)); }},
    };
    return cases;
}

// Who calls: an administrator, a holder of `ddl`, a reader, nobody.
TEST(SecurityDdlPermissions, EachOperationAdmitsOnlyTheCallersItsPermissionCovers) {
    struct Caller {
        const char* session;
        // The error kind for an `admin` and for a `ddl` operation; "" passes.
        const char* admin_outcome;
        const char* ddl_outcome;
    };
    const Caller callers[] = {
        {"root", "", ""},
        {"carol", "PermissionDenied", ""},
        {"alice", "PermissionDenied", "PermissionDenied"},
        {nullptr, "AuthRequired", "AuthRequired"},
    };
    for (const Caller& caller : callers) {
        for (const OperationCase& op : operations()) {
            SCOPED_TRACE(std::string(caller.session ? caller.session : "no principal") + " / " + op.name);
            ScratchCore scratch(secured());
            const Catalog before = scratch.core().catalog().snapshot();
            const Database database(scratch.shared(),
                                    caller.session ? principal_of(before, caller.session) : std::nullopt);

            Result<void> ran = op.run(database);
            const std::string expected = op.ddl ? caller.ddl_outcome : caller.admin_outcome;
            if (expected.empty()) {
                ASSERT_TRUE(ran.has_value()) << ran.error().message();
                EXPECT_NE(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
                EXPECT_EQ(catalog_file_text(scratch), catalog_text(scratch.core().catalog().snapshot()));
            } else {
                ASSERT_FALSE(ran.has_value());
                EXPECT_EQ(error_kind_name(ran.error().kind()), expected) << ran.error().message();
                expect_untouched(scratch, before);
            }
        }
    }
}

// A replica, a poisoned core and a closed one refuse every change before
// anything is locked or written, whatever the change would do.
TEST(SecurityDdlPermissions, EachOperationIsRefusedOnAReplicaAPoisonedAndAClosedCore) {
    struct Refusal {
        const char* what;
        bool replica;
        bool poisoned;
        bool closed;
        const char* message;
    };
    const Refusal refusals[] = {
        {"replica", true, false, false, "read-only replica: writes must be applied by ReplicationFollower"},
        {"poisoned", false, true, false, "database poisoned by fsync error"},
        {"closed", false, false, true, "transaction conflict: database core is not open (lifecycle state: closed)"},
    };
    for (const Refusal& r : refusals) {
        for (const OperationCase& op : operations()) {
            SCOPED_TRACE(std::string(r.what) + " / " + op.name);
            ScratchCore scratch(secured(r.replica));
            const Catalog before = scratch.core().catalog().snapshot();
            if (r.poisoned) scratch.core().poison()->poison_by_fsync();
            if (r.closed) {
                std::lock_guard lock(scratch.core().lifecycle()->mu);
                scratch.core().lifecycle()->state = LifecycleState::Closed;
            }
            const Database database(scratch.shared(), principal_of(before, "root"));

            Result<void> ran = op.run(database);
            ASSERT_FALSE(ran.has_value());
            EXPECT_EQ(ran.error().message(), r.message);
            expect_untouched(scratch, before);
        }
    }
}

// A credentialed catalog keeps an administrator: dropping the last one or
// clearing its flag is refused, and its reserved epoch abandoned; without
// authentication both go through.
TEST(SecurityDdlPermissions, TheLastAdministratorStaysWhileAuthenticationIsOn) {
    const std::vector<std::pair<const char*, Operation>> changes = {
        {"drop_user", [](const Database& db) { return outcome(drop_user(db, "root")); }},
        {"set_user_admin", [](const Database& db) { return outcome(set_user_admin(db, "root", false)); }},
    };
    for (const auto& [name, change] : changes) {
        for (const bool credentialed : {true, false}) {
            SCOPED_TRACE(std::string(name) + (credentialed ? " / credentialed" : " / credentialless"));
            CoreOptions options = secured();
            options.catalog.require_auth = credentialed;
            ScratchCore scratch(std::move(options));
            const Catalog before = scratch.core().catalog().snapshot();
            const Database root(scratch.shared(), principal_of(before, "root"));

            Result<void> ran = change(root);
            if (credentialed) {
                ASSERT_FALSE(ran.has_value());
                EXPECT_EQ(ran.error().message(), "schema error: authenticated catalog has no administrator");
                EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
                EXPECT_TRUE(logged(scratch).empty());
                // The abandoned epoch holds back no later change.
                auto next = grant_role(root, "alice", "spare");
                ASSERT_TRUE(next.has_value()) << next.error().message();
                EXPECT_EQ(scratch.core().data_version(), *next);
            } else {
                ASSERT_TRUE(ran.has_value()) << ran.error().message();
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
