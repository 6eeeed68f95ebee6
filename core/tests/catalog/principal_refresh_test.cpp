#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/src/catalog/principal_refresh.h"
#include "core/src/security/password_hash.h"
#include "platform/include/hashing.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using testing::ScratchDir;

UserEntry user_named(uint64_t id, std::string name, uint64_t created_epoch) {
    UserEntry user;
    user.id = id;
    user.username = std::move(name);
    user.created_epoch = created_epoch;
    user.roles = {"r"};
    return user;
}

Catalog auth_catalog(uint64_t epoch, uint64_t security_version, std::vector<UserEntry> users) {
    Catalog catalog;
    catalog.db_epoch = epoch;
    catalog.security_version = security_version;
    catalog.require_auth = true;
    catalog.users = std::move(users);
    catalog.roles.push_back(RoleEntry{"r", {}, 0});
    catalog.next_user_id = 10;
    return catalog;
}

class PrincipalRefreshTest : public ::testing::Test {
protected:
    PrincipalRefreshTest()
        : alice(user_named(1, "alice", 1)),
          database(std::nullopt, auth_catalog(1, 1, {alice})),
          cache(build_principal(alice, {RoleEntry{"r", {}, 0}})),
          auth(1, true, cache.get()) {}

    // A publisher's catalog: saved, installed and published.
    void publish(const Catalog& catalog) {
        ASSERT_TRUE(save_catalog_in_root(root, catalog, nullptr));
        database.install(catalog);
        database.set_published_security_version(catalog.security_version);
    }

    ScratchDir dir;
    DurableDir root = dir.root();
    UserEntry alice;
    DatabaseCatalog database;
    PrincipalCache cache;
    AuthStateInner auth;
};

TEST_F(PrincipalRefreshTest, SameVersionReadsNothing) {
    // No CATALOG exists: a reload at the current version must not look.
    EXPECT_TRUE(reload_principal(root, database, cache, auth, database.security_version()));
    EXPECT_EQ(database.reloads(), 0u);
}

TEST_F(PrincipalRefreshTest, MissingOrDamagedFileChangesNothing) {
    const Catalog before = database.snapshot();
    auto missing = reload_principal(root, database, cache, auth, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "not found: catalog vanished during write");
    // Damage is damage, not a vanished file.
    dir.write("CATALOG", "TERVACAT but damaged");
    auto damaged = reload_principal(root, database, cache, auth, 0);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(), "checksum mismatch for catalog (too short): expected 0, got 0");
    ASSERT_NE(damaged.error().damage(), nullptr);
    EXPECT_EQ(damaged.error().damage()->path, dir.at("CATALOG"));
    // Framed right, unreadable inside: the reader's error, naming the file.
    const std::string body = "{";
    const auto digest = platform::sha256({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
    dir.write("CATALOG", std::string(kCatalogMagic) + std::string(digest.begin(), digest.end()) + body);
    auto unreadable = reload_principal(root, database, cache, auth, 0);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message().rfind("catalog deserialize: ", 0), 0u) << unreadable.error().message();
    ASSERT_NE(unreadable.error().damage(), nullptr);
    EXPECT_EQ(unreadable.error().damage()->path, dir.at("CATALOG"));
    EXPECT_EQ(database.snapshot(), before);
    EXPECT_EQ(cache.get()->username, "alice");
    EXPECT_EQ(database.reloads(), 3u);
}

TEST_F(PrincipalRefreshTest, RecreatedUserLosesThePrincipalOnlyUnderAuth) {
    // alice dropped and created again: another incarnation.
    Catalog recreated = auth_catalog(2, 2, {user_named(2, "alice", 2)});
    ASSERT_TRUE(save_catalog_in_root(root, recreated, nullptr));
    // Another handle published it: this object last published version 0.
    ASSERT_TRUE(reload_principal(root, database, cache, auth, 0));
    EXPECT_EQ(database.snapshot(), recreated);
    EXPECT_FALSE(cache.get());
    EXPECT_FALSE(auth.principal());
    EXPECT_FALSE(resolve_principal(database, build_principal(alice, {})));

    PrincipalCache kept(build_principal(alice, {}));
    AuthStateInner kept_auth(1, true, kept.get());
    recreated.require_auth = false;
    recreated.db_epoch = 3;
    recreated.security_version = 3;
    ASSERT_TRUE(save_catalog_in_root(root, recreated, nullptr));
    ASSERT_TRUE(reload_principal(root, database, kept, kept_auth, 0));
    EXPECT_EQ(kept.get()->username, "alice");
    EXPECT_FALSE(kept_auth.require_auth());
}

TEST_F(PrincipalRefreshTest, AFileOlderThanMemoryNeverRollsBack) {
    ASSERT_TRUE(save_catalog_in_root(root, auth_catalog(1, 1, {alice}), nullptr));
    // Installed in memory, not yet saved: the file is older.
    const Catalog newer = auth_catalog(5, 4, {alice, user_named(3, "bob", 5)});
    database.install(newer);
    ASSERT_TRUE(reload_principal(root, database, cache, auth, 0));
    EXPECT_EQ(database.snapshot(), newer);
    EXPECT_EQ(cache.get()->username, "alice");
}

TEST_F(PrincipalRefreshTest, ConcurrentPublishersAndRefreshersNeverEndOlder) {
    constexpr uint64_t kPublications = 200;
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (uint64_t epoch = 2; epoch <= kPublications; ++epoch) {
            std::unique_lock publication(database.publication_lock());
            publish(auth_catalog(epoch, epoch, {alice}));
        }
        done = true;
    });
    std::vector<std::thread> refreshers;
    std::atomic<uint64_t> failures{0};
    for (int i = 0; i < 3; ++i) {
        refreshers.emplace_back([&] {
            uint64_t last_seen = 0;
            while (!done) {
                // Without the publication lock, as the permission gate does.
                auto reloaded = reload_principal(root, database, cache, auth, 0);
                if (!reloaded && reloaded.error().kind() != ErrorKind::NotFound) ++failures;
                const uint64_t seen = database.snapshot().db_epoch;
                if (seen < last_seen) ++failures;
                last_seen = seen;
            }
        });
    }
    publisher.join();
    for (std::thread& thread : refreshers) thread.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(database.snapshot().db_epoch, kPublications);
    EXPECT_TRUE(lock_and_reload_principal(root, database, cache, auth));
    EXPECT_EQ(database.snapshot().db_epoch, kPublications);
    EXPECT_EQ(cache.get()->username, "alice");
}

TEST_F(PrincipalRefreshTest, VerifyUser) {
    UserEntry with_password = user_named(4, "carol", 1);
    with_password.password_hash = *hash_password("secret");
    with_password.is_admin = true;
    UserEntry without = user_named(5, "dave", 1);
    UserEntry malformed = user_named(6, "erin", 1);
    malformed.password_hash = "not a phc string";
    database.install(auth_catalog(1, 1, {with_password, without, malformed}));

    auto right = verify_user(database, "carol", "secret");
    ASSERT_TRUE(right);
    ASSERT_TRUE(*right);
    EXPECT_EQ(**right, with_password);
    EXPECT_FALSE(*verify_user(database, "carol", "wrong"));
    EXPECT_FALSE(*verify_user(database, "nobody", "secret"));
    EXPECT_FALSE(*verify_user(database, "dave", ""));
    auto bad = verify_user(database, "erin", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("malformed hash: ", 0), 0u) << bad.error().message();
}

// The version read without the catalog lock is the installed catalog's
// after every kind of install, the refused ones included.
TEST(DatabaseCatalogVersion, SecurityVersionIsTheCurrentCatalogsAfterEveryInstall) {
    DatabaseCatalog database(std::nullopt, auth_catalog(2, 3, {}));
    EXPECT_EQ(database.security_version(), 3u);
    struct Step {
        bool unless_older;
        uint64_t epoch;
        uint64_t version;
        uint64_t expected;
    };
    const Step steps[] = {
        {false, 2, 5, 5},  // a publisher's install
        {false, 2, 4, 4},  // an install is taken whole, even a lower version
        {true, 2, 3, 4},   // older by version: refused
        {true, 1, 9, 4},   // older by epoch: refused
        {true, 2, 4, 4},   // the same: taken
        {true, 3, 8, 8},   // newer: taken
    };
    for (const Step& step : steps) {
        const Catalog candidate = auth_catalog(step.epoch, step.version, {});
        if (step.unless_older) {
            database.install_unless_older(candidate);
        } else {
            database.install(candidate);
        }
        EXPECT_EQ(database.security_version(), step.expected) << step.epoch << "/" << step.version;
        EXPECT_EQ(database.security_version(), database.snapshot().security_version);
    }
}

}  // namespace
}  // namespace rerazuder::core
