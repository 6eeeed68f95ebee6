#include "core/src/security/password_credentials.h"

#include <gtest/gtest.h>

#include "core/src/security/password_hash.h"

namespace rerazuder::core {
namespace {

TEST(PasswordCredentialsTest, DerivesTheHashAndASaltedScramVerifier) {
    auto credentials = derive_password_credentials("s3cret");
    ASSERT_TRUE(credentials) << credentials.error().message();
    EXPECT_EQ(verify_password("s3cret", credentials->password_hash), true);
    EXPECT_EQ(credentials->scram_sha_256.iterations, 4096u);
    EXPECT_EQ(credentials->scram_sha_256.salt.size(), 16u);
    auto again = derive_scram_verifier("s3cret", credentials->scram_sha_256.salt, 4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, credentials->scram_sha_256);
    const std::string debug = credentials->debug();
    EXPECT_EQ(debug.find("argon2"), std::string::npos) << debug;
    EXPECT_NE(debug.find("password_hash: <redacted>"), std::string::npos) << debug;
}

// The debug text keeps every secret out: the hash, the salt and the keys.
TEST(PasswordCredentialsTest, DebugTextIsFixed) {
    const PasswordCredentials credentials{.password_hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA",
                                          .scram_sha_256 = ScramVerifier{.mechanism = "SCRAM-SHA-256",
                                                                         .iterations = 4096,
                                                                         .salt = {1, 2},
                                                                         .stored_key = {3},
                                                                         .server_key = {4}}};
    EXPECT_EQ(credentials.debug(),
              "PasswordCredentials { password_hash: <redacted>, scram_sha_256: ScramVerifier { mechanism: "
              "\"SCRAM-SHA-256\", iterations: 4096, salt: <redacted>, stored_key: <redacted>, server_key: <redacted> } }");
}

class CheckUserPasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto hash = hash_password("right");
        ASSERT_TRUE(hash);
        user_ = new UserEntry{.id = 2, .username = "bob", .password_hash = *hash, .roles = {"r"}, .is_admin = true,
                              .created_epoch = 5};
    }
    static void TearDownTestSuite() {
        delete user_;
        user_ = nullptr;
    }
    static UserEntry* user_;
};

UserEntry* CheckUserPasswordTest::user_ = nullptr;

TEST_F(CheckUserPasswordTest, RightPasswordGivesTheWholeEntry) {
    auto checked = check_user_password(*user_, "right");
    ASSERT_TRUE(checked);
    ASSERT_TRUE(*checked);
    EXPECT_EQ(**checked, *user_);
}

TEST_F(CheckUserPasswordTest, WrongPasswordUnknownUserAndNoHashAllGiveNone) {
    auto wrong = check_user_password(*user_, "wrong");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(*wrong);
    auto unknown = check_user_password(std::nullopt, "right");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
    UserEntry without_hash = *user_;
    without_hash.password_hash.clear();
    for (const char* password : {"", "right"}) {
        auto none = check_user_password(without_hash, password);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << password;
    }
}

// An account whose hash is that of "" (made before such passwords were
// refused) is still never entered with an empty password.
TEST_F(CheckUserPasswordTest, AnEmptyPasswordNeverLogsIn) {
    auto empty = hash_password("");
    ASSERT_TRUE(empty);
    UserEntry user = *user_;
    user.password_hash = *empty;
    auto checked = check_user_password(user, "");
    ASSERT_TRUE(checked);
    EXPECT_FALSE(*checked);
}

TEST_F(CheckUserPasswordTest, AStoredHashThatIsNotPhcIsAnError) {
    UserEntry broken = *user_;
    broken.password_hash = "plain";
    auto checked = check_user_password(broken, "plain");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "malformed hash: missing leading '$'");
}

}  // namespace
}  // namespace rerazuder::core
