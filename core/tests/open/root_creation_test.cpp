#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/open/open_front_ends.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;

const RootAccess kEncrypted{std::string("secret"), std::nullopt, std::nullopt};

// An encrypted database at `path`, closed again; returns its salt.
std::string make_encrypted_database(const testing::ScratchDir& dir, const std::string& rel) {
    auto db = create_database_at(dir.at(rel), kEncrypted);
    EXPECT_TRUE(db.has_value()) << db.error().message();
    if (db) close_or_fail(*db);
    return dir.read(rel + "/_meta/keys");
}

TEST(RootCreation, ACreateOverAnythingButAnUnfinishedCreationKeepsTheSalt) {
    struct Case {
        std::string name;
        // Damages the closed database at "db".
        std::function<void(const testing::ScratchDir&)> damage;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const auto&) {}},
        {"catalog gone", [](const auto& dir) { std::filesystem::remove(dir.at("db/CATALOG")); }},
        {"salt unreadable",
         [](const auto& dir) {
             std::filesystem::remove(dir.at("db/_meta/keys"));
             dir.mkdirs("db/_meta/keys");
         }},
        {"log head gone, table data left",
         [](const auto& dir) {
             std::filesystem::remove(dir.at(std::string("db/") + kWalHeadPath));
             std::filesystem::remove_all(dir.at(std::string("db/") + kWalDirName));
             dir.write("db/tables/1/schema.json", "{}");
         }},
        {"tables not a directory",
         [](const auto& dir) {
             std::filesystem::remove(dir.at(std::string("db/") + kWalHeadPath));
             std::filesystem::remove_all(dir.at(std::string("db/") + kWalDirName));
             std::filesystem::remove_all(dir.at("db/tables"));
             dir.write("db/tables", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        const std::string salt = make_encrypted_database(dir, "db");
        c.damage(dir);
        auto again = create_database_at(dir.at("db"), kEncrypted);
        ASSERT_FALSE(again.has_value());
        if (c.name != "tables not a directory") {
            EXPECT_EQ(again.error().message(), "invalid argument: database already exists at " + dir.at("db") +
                                                   "; use Database.open() to open it, or remove the directory first");
        }
        if (c.name != "salt unreadable") EXPECT_EQ(dir.read("db/_meta/keys"), salt);
    }
}

TEST(RootCreation, AnEmptyRootOrAnUnfinishedCreationIsCreatedOver) {
    testing::ScratchDir dir;
    dir.mkdirs("empty");
    auto created = create_database_at(dir.at("empty"), kEncrypted);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    close_or_fail(*created);
    EXPECT_EQ(dir.read("empty/_meta/keys").size(), 16u);

    // What a creation that crashed before its log head leaves: CATALOG, an
    // empty tables directory, an old salt.
    dir.write("crashed/CATALOG", "partial");
    dir.mkdirs("crashed/tables");
    dir.write("crashed/_meta/keys", std::string(16, 'o'));
    auto redone = create_database_at(dir.at("crashed"), kEncrypted);
    ASSERT_TRUE(redone.has_value()) << redone.error().message();
    close_or_fail(*redone);
    EXPECT_NE(dir.read("crashed/_meta/keys"), std::string(16, 'o'));
    auto reopened = open_database_at(dir.at("crashed"), kEncrypted);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    close_or_fail(*reopened);
}

TEST(RootCreation, RootsAreCreatedAndPinnedThroughOnePath) {
    testing::ScratchDir dir;
    auto nested = create_database_at(dir.at("a/b/c"), {});
    ASSERT_TRUE(nested.has_value()) << nested.error().message();
    auto twice = open_database_at(dir.at("a/b/c"), {});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().kind(), ErrorKind::DatabaseLocked);
    EXPECT_NE(twice.error().message().find("database is already open in this process; reuse the existing "),
              std::string::npos);
    close_or_fail(*nested);

    dir.write("file", "x");
    for (bool create : {false, true}) {
        auto refused = create ? create_database_at(dir.at("file"), {}) : open_database_at(dir.at("file"), {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
        EXPECT_NE(refused.error().message().find("refuses non-directory"), std::string::npos)
            << refused.error().message();
    }
}

}  // namespace
}  // namespace rerazuder::core
