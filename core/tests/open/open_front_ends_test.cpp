/*
 * Drives the functions that create and open a database, with and without a key or credentials,
 * against scratch roots on disk. The successful paths create, close and reopen, then compare the
 * catalog, the mounted table, the stored generation and the logged-in user. The refusals run from
 * a table of cases, each on its own root, and check the error and that the root is free again. An
 * open needs the root released, so each setup step closes its database before the next one starts.
 * The last tests cover the salt file and the quoting of paths in error texts.
 */
#include "core/src/open/open_front_ends.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/lease/open_generation.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;
using open_test::test_key;

// Returned by value, so a catalog taken before a close can be compared with the one a later open
// loads.
Catalog catalog_of(const Database& database) { return database.core().catalog().snapshot(); }

// Reads the generation from disk, not from the open database. No stored generation gives nullopt,
// which differs from a stored 0; a failed read also gives nullopt, but fails the test first.
std::optional<std::uint64_t> stored_generation(const ScratchRoot& root) {
    auto generation = read_open_generation(root.dir().root());
    EXPECT_TRUE(generation.has_value());
    return generation ? *generation : std::nullopt;
}

TEST(OpenFrontEnds, CreateThenReopenKeepsTheCatalogAndTablesWithAndWithoutAKey) {
    // A null key gives a plain database. The same key has to serve the create, the added table and
    // the reopen of one round.
    for (RootKeyCell key : {RootKeyCell{}, test_key(7)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        ScratchRoot root;
        auto created = root.create(key);
        ASSERT_TRUE(created.has_value()) << created.error().message();
        const CatalogEntry table = catalog_testing::live_table(3, "t", 0);
        open_test::add_live_table(**created, table, key);
        const Catalog fresh = catalog_of(**created);
        EXPECT_EQ(stored_generation(root), 0u);
        close_or_fail(*created);
        EXPECT_TRUE(root.is_free());

        auto reopened = root.open(key);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        EXPECT_EQ(catalog_of(**reopened), fresh);
        // Found by the table's id, 3, as given to `live_table` above: the open has mounted the
        // table and not merely listed it in the catalog.
        std::optional<TableHandle> mounted = (*reopened)->core().mounted_tables().find(3);
        ASSERT_TRUE(mounted.has_value());
        EXPECT_EQ(lock_table(*mounted).table().schema(), table.schema);
        // The generation is stored with the open's first frame, and none
        // was written yet.
        EXPECT_EQ(stored_generation(root), 0u);
        auto marker = read_storage_mode(root.dir().root());
        ASSERT_TRUE(marker.has_value());
        EXPECT_EQ(*marker, StorageMode{StandaloneMode{}});
        // The first transaction of an open is generation * 2^32 + 1.
        auto txn = (*reopened)->core().next_transaction_id();
        ASSERT_TRUE(txn.has_value());
        // The create left generation 0 on disk, so this open runs as generation 1 and its first id
        // is 1 * 4294967296 + 1 = 4294967297, although the file still says 0.
        EXPECT_EQ(*txn, (std::uint64_t{1} << 32) + 1);
        close_or_fail(*reopened);
    }
}

TEST(OpenFrontEnds, CredentialedCreateMakesOneAdministratorWhoMustLogIn) {
    ScratchRoot root;
    auto created =
        create_database_with_credentials(root.path(), test_key(3), "admin", "s3cret", root.lease());
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const Catalog catalog = catalog_of(**created);
    ASSERT_EQ(catalog.users.size(), 1u);
    EXPECT_EQ(catalog.users[0].id, 1u);
    EXPECT_EQ(catalog.users[0].username, "admin");
    EXPECT_TRUE(catalog.users[0].is_admin);
    EXPECT_TRUE(catalog.users[0].roles.empty());
    EXPECT_EQ(catalog.users[0].created_epoch, 0u);
    // The unsalted caching verifier is never written.
    EXPECT_FALSE(catalog.users[0].mysql_caching_sha2.has_value());
    // The administrator took id 1, so the next user gets 2.
    EXPECT_EQ(catalog.next_user_id, 2u);
    EXPECT_TRUE(catalog.require_auth);
    // The create itself logs the session in as the new administrator; no separate login is needed.
    ASSERT_TRUE((*created)->session_principal().get().has_value());
    EXPECT_TRUE((*created)->session_principal().get()->is_admin);
    close_or_fail(*created);

    auto reopened = open_database_with_credentials(root.path(), test_key(3), "admin", "s3cret", root.lease(),
                                                   kDefaultMemoryBudget, kDefaultSpillBudget, std::nullopt);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    // Logging in leaves the catalog as the create wrote it.
    EXPECT_EQ(catalog_of(**reopened), catalog);
    ASSERT_TRUE((*reopened)->session_principal().get().has_value());
    EXPECT_EQ((*reopened)->session_principal().get()->username, "admin");
    close_or_fail(*reopened);
}

// Every refusal of an opening front, with its text; each leaves the lease
// released and the root free for the next attempt.
TEST(OpenFrontEnds, RefusalsNameTheirCauseAndReleaseTheLease) {
    struct Case {
        std::string name;
        // Prepares the root (already created plainly unless `fresh`).
        std::function<void(ScratchRoot&)> prepare;
        // Makes the attempt that must fail. It takes its own lease from the root, so whatever
        // `prepare` opened must be closed by then.
        std::function<Result<std::shared_ptr<Database>>(ScratchRoot&)> open;
        ErrorKind kind;
        // Found in the error's text; "{root}" stands for the quoted root path.
        std::string message;
    };
    auto plain_open = [](ScratchRoot& root) { return root.open(); };
    auto keyed_open = [](ScratchRoot& root) { return root.open(test_key(9)); };
    // Builds an opener for one user and password. They are captured by value because the opener is
    // stored in the case table and runs after this call has returned.
    auto login = [](std::string user, std::string password) {
        return [user, password](ScratchRoot& root) {
            return open_database_with_credentials(root.path(), nullptr, user, password, root.lease(),
                                                  kDefaultMemoryBudget, kDefaultSpillBudget, std::nullopt);
        };
    };
    auto create_plain = [](ScratchRoot& root) {
        auto db = root.create();
        ASSERT_TRUE(db.has_value()) << db.error().message();
        close_or_fail(*db);
    };
    // Created with key 1, while `keyed_open` uses key 9, which makes the pair a wrong-key case.
    auto create_keyed = [](ScratchRoot& root) {
        auto db = root.create(test_key(1));
        ASSERT_TRUE(db.has_value()) << db.error().message();
        close_or_fail(*db);
    };
    // The capital in "Admin" matters: the case that logs in as "admin" with the right password
    // must be refused, since user names are compared exactly.
    auto create_with_login = [](ScratchRoot& root) {
        auto db = create_database_with_credentials(root.path(), nullptr, "Admin", "pw", root.lease());
        ASSERT_TRUE(db.has_value()) << db.error().message();
        close_or_fail(*db);
    };
    // Replaces the marker of a closed database with a valid one for `mode`, so that the open
    // refuses the mode itself and not damaged bytes.
    auto write_marker = [](StorageMode mode) {
        return [mode](ScratchRoot& root) {
            auto bytes = encode_storage_mode_marker(mode);
            root.dir().write("_meta/storage-mode", std::string(bytes.begin(), bytes.end()));
        };
    };
    // The first four cases expect the same kind and text: a missing, wrong or needless key is
    // reported just like a root with no catalog. The credential cases take their text from the
    // `Error` factories, so they check which error is chosen and not its wording.
    const std::vector<Case> cases = {
        {"missing catalog", [](ScratchRoot&) {}, plain_open, ErrorKind::NotFound,
         "not found: no catalog found at {root}"},
        {"encrypted database without a key", create_keyed, plain_open, ErrorKind::NotFound,
         "not found: no catalog found at {root}"},
        {"encrypted database with a wrong key", create_keyed, keyed_open, ErrorKind::NotFound,
         "not found: no catalog found at {root}"},
        {"plain database with a key", create_plain, keyed_open, ErrorKind::NotFound,
         "not found: no catalog found at {root}"},
        {"credentials where none are required", create_plain, login("Admin", "pw"), ErrorKind::AuthNotRequired,
         Error::auth_not_required().message()},
        {"wrong password", create_with_login, login("Admin", "wrong"), ErrorKind::InvalidCredentials,
         Error::invalid_credentials("Admin").message()},
        {"user name in another letter case", create_with_login, login("admin", "pw"),
         ErrorKind::InvalidCredentials, Error::invalid_credentials("admin").message()},
        {"unknown user", create_with_login, login("nobody", "pw"), ErrorKind::InvalidCredentials,
         Error::invalid_credentials("nobody").message()},
        {"authentication required but no credentials", create_with_login, plain_open, ErrorKind::AuthRequired,
         Error::auth_required().message()},
        {"marker of a cluster replica",
         [&](ScratchRoot& root) {
             create_plain(root);
             write_marker(ClusterReplicaMode{})(root);
         },
         plain_open, ErrorKind::InvalidArgument,
         "invalid argument: database is a replica of cluster "},
        {"corrupt marker",
         [&](ScratchRoot& root) {
             create_plain(root);
             root.dir().write("_meta/storage-mode", "garbage");
         },
         plain_open, ErrorKind::CorruptWal, "storage-mode marker: "},
        {"marker disagreeing with the requested mode", create_plain,
         [](ScratchRoot& root) {
             return open_database(root.path(), nullptr, root.lease(), kDefaultMemoryBudget, kDefaultSpillBudget,
                                  ServerOwnedStandaloneMode{});
         },
         ErrorKind::InvalidArgument,
         "invalid argument: storage-mode conflict: existing marker Standalone disagrees with requested mode "
         "ServerOwnedStandalone; in-place storage-mode conversion is not supported (spec 5.2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        c.prepare(root);
        auto opened = c.open(root);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind) << opened.error().message();
        std::string expected = c.message;
        // Only messages that hold the placeholder change; 6 is the length of "{root}". The path is
        // filled in here because each case has a new scratch root.
        if (auto at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, quoted_root_path(root.path()));
        }
        // A substring search, since some cases give only the stable part of the text, such as
        // "storage-mode marker: ".
        EXPECT_NE(opened.error().message().find(expected), std::string::npos) << opened.error().message();
        // Checked while `opened` still holds the error, so the refusal itself must have let go of
        // the root.
        EXPECT_TRUE(root.is_free());
    }
}

TEST(OpenFrontEnds, KeySaltMustBeSixteenBytes) {
    struct Case {
        std::optional<std::string> content;
        ErrorKind kind;
        std::string message_start;
    };
    // No file at all, then one byte too few and one too many: a longer file is refused rather than
    // cut to 16 bytes.
    const std::vector<Case> cases = {
        {std::nullopt, ErrorKind::NotFound, "not found: encryption salt file: "},
        {std::string(15, 'x'), ErrorKind::Encryption, "encryption error: invalid encryption salt length: got 15, expected 16"},
        {std::string(17, 'x'), ErrorKind::Encryption, "encryption error: invalid encryption salt length: got 17, expected 16"},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        dir.mkdirs("_meta");
        if (c.content) dir.write("_meta/keys", *c.content);
        auto salt = read_key_salt(dir.root());
        ASSERT_FALSE(salt.has_value());
        EXPECT_EQ(salt.error().kind(), c.kind);
        // `rfind` with position 0 matches only at the start, so this is a prefix test; the
        // missing-file text may go on after the colon.
        EXPECT_EQ(salt.error().message().rfind(c.message_start, 0), 0u) << salt.error().message();
    }
    testing::ScratchDir dir;
    dir.write("_meta/keys", "0123456789abcdef");
    auto salt = read_key_salt(dir.root());
    ASSERT_TRUE(salt.has_value());
    // The 16 bytes come back unchanged and in file order.
    EXPECT_EQ(std::string(salt->begin(), salt->end()), "0123456789abcdef");
}

TEST(OpenFrontEnds, QuotedRootPathEscapesQuotesAndBackslashes) {
    // The path `/a "b"\c` gains outer quotes, and each inner quote and backslash gets a backslash
    // before it. The refusal cases above rely on this same form when they fill in the root.
    EXPECT_EQ(quoted_root_path(R"(/a "b"\c)"), R"("/a \"b\"\\c")");
}

}  // namespace
}  // namespace rerazuder::core
