#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ddl/authentication_mode.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/security_catalog_replacement.h"
#include "core/src/ddl/sql_pragmas.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/ddl/user_accounts.h"
#include "core/src/open/database_assembly.h"
#include "core/tests/database/security_ddl_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using namespace security_ddl_test;
using open_test::ScratchRoot;

template <typename T>
Result<void> outcome(Result<T> result) {
    if (!result) return fail(std::move(result.error()));
    return {};
}

void ok(Result<void> done) { ASSERT_TRUE(done.has_value()) << done.error().message(); }

const UserEntry* user_in(const Catalog& catalog, const std::string& name) { return find_user(catalog, name); }

// A change on a new database: what it needs first, the change itself, and
// whether a catalog shows it.
struct Change {
    const char* name;
    std::function<void(const Database&)> prepare;
    std::function<Result<void>(const Database&)> run;
    std::function<bool(const Catalog& before, const Catalog& after)> shows;
};

const std::vector<Change>& changes() {
    static const std::vector<Change> cases = {
        {"create_user", [](const Database&) {},
         [](const Database& db) { return outcome(create_user(db, "dave", "pw")); },
         [](const Catalog&, const Catalog& c) { return user_in(c, "dave") != nullptr; }},
        {"alter_user_password", [](const Database& db) { ok(outcome(create_user(db, "bob", "old"))); },
         [](const Database& db) { return outcome(alter_user_password(db, "bob", "new")); },
         [](const Catalog& before, const Catalog& c) {
             return user_in(c, "bob")->password_hash != user_in(before, "bob")->password_hash;
         }},
        {"drop_user", [](const Database& db) { ok(outcome(create_user(db, "bob", "old"))); },
         [](const Database& db) { return outcome(drop_user(db, "bob")); },
         [](const Catalog&, const Catalog& c) { return user_in(c, "bob") == nullptr; }},
        {"set_security_policy",
         [](const Database& db) { ok(outcome(create_table(db, "t", LiveTable{}, owner_schema()))); },
         [](const Database& db) {
             SecurityCatalog security;
             security.rls_tables = {"t"};
             security.masks = {ColumnMask{"m", "t", 2, MaskStrategy::sha256(), {}}};
             return outcome(set_security_policy(db, security));
         },
         [](const Catalog&, const Catalog& c) { return c.security.rls_tables.size() == 1 && c.security.masks.size() == 1; }},
        {"set_sql_pragma", [](const Database&) {},
         [](const Database& db) { return outcome(set_sql_pragma(db, "user_version", 7)); },
         [](const Catalog&, const Catalog& c) { return c.user_version == 7; }},
        {"enable_auth", [](const Database&) {}, [](const Database& db) { return enable_auth(db, "admin", "pw"); },
         [](const Catalog&, const Catalog& c) { return c.require_auth && user_in(c, "admin") != nullptr; }},
        {"disable_auth", [](const Database& db) { ok(enable_auth(db, "admin", "pw")); },
         [](const Database& db) { return disable_auth(db); },
         [](const Catalog&, const Catalog& c) { return !c.require_auth && user_in(c, "admin") != nullptr; }},
    };
    return cases;
}

std::shared_ptr<Database> reopen(ScratchRoot& root, std::shared_ptr<Database>& database) {
    // A poisoned database is dropped rather than closed; the lease goes with it.
    if (!database->core().poison()->is_set()) {
        auto closed = close_database(database);
        EXPECT_TRUE(closed.has_value()) << closed.error().message();
    }
    database.reset();
    auto reopened = root.open();
    // A change that turned authentication on opens only with its credentials.
    if (!reopened && reopened.error().is(ErrorKind::AuthRequired)) {
        reopened = open_database_with_credentials(root.path(), nullptr, "admin", "pw", root.lease(),
                                                  kDefaultMemoryBudget, kDefaultSpillBudget, std::nullopt);
    }
    EXPECT_TRUE(reopened.has_value()) << reopened.error().message();
    return reopened ? *reopened : nullptr;
}

TEST(SecurityDdlReopen, EachChangeIsThereAfterAReopen) {
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        ScratchRoot root;
        auto created = root.create();
        ASSERT_TRUE(created.has_value()) << created.error().message();
        std::shared_ptr<Database> database = std::move(*created);
        change.prepare(*database);
        const Catalog before = database->core().catalog().snapshot();
        ok(change.run(*database));
        const Catalog after = database->core().catalog().snapshot();
        ASSERT_TRUE(change.shows(before, after));

        std::shared_ptr<Database> reopened = reopen(root, database);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(catalog_text(reopened->core().catalog().snapshot()), catalog_text(after));
        open_test::close_or_fail(reopened);
    }
}

// Each step of the publication failing once: what the call reports, and
// whether the change is there after a reopen (none: either catalog may come
// back, the log's sync having failed), never anything in between.
TEST(SecurityDdlReopen, AFaultAtEachPublicationStepGivesTheOldOrTheNewCatalogAfterReopen) {
    struct Step {
        const char* point;
        const char* kind;
        std::optional<bool> changed_after_reopen;
    };
    const Step steps[] = {
        {"wal.append.before", "CommitOutcomeUnknown", false},
        {"wal.append.after", "CommitOutcomeUnknown", false},
        {"wal.fsync.before", "CommitOutcomeUnknown", std::nullopt},
        {"catalog.publish.before", "DurableCommit", true},
        {"catalog.publish.after", "DurableCommit", true},
        {"commit.publish.before", "DurableCommit", true},
        {"commit.publish.after", "DurableCommit", true},
    };
    for (const Change& change : changes()) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(change.name) + " / " + step.point);
            ScratchRoot root;
            auto created = root.create();
            ASSERT_TRUE(created.has_value()) << created.error().message();
            std::shared_ptr<Database> database = std::move(*created);
            change.prepare(*database);
            const Catalog before = database->core().catalog().snapshot();
            {
                fault::testing::InjectionScope injection;
                fault::testing::arm(step.point, fault::FailAction{}, 1);
                Result<void> ran = change.run(*database);
                ASSERT_FALSE(ran.has_value());
                EXPECT_EQ(error_kind_name(ran.error().kind()), step.kind) << ran.error().message();
            }
            EXPECT_TRUE(database->core().poison()->is_set());

            std::shared_ptr<Database> reopened = reopen(root, database);
            ASSERT_NE(reopened, nullptr);
            const Catalog recovered = reopened->core().catalog().snapshot();
            const bool changed = change.shows(before, recovered);
            if (step.changed_after_reopen) {
                EXPECT_EQ(changed, *step.changed_after_reopen);
            }
            if (!changed) {
                EXPECT_EQ(catalog_text(recovered), catalog_text(before));
            }
            open_test::close_or_fail(reopened);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
