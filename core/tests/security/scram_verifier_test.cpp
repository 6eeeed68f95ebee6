#include "core/src/security/scram_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/security/phc_string.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

std::vector<uint8_t> base64(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    auto decoded = decode_phc_base64(text);
    EXPECT_TRUE(decoded) << text;
    return decoded.value_or(std::vector<uint8_t>{});
}

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The example exchange of RFC 7677 section 3: the server holds only the
// verifier, and must accept the client's proof and answer with the
// signature the RFC shows.
TEST(ScramVerifierTest, ReproducesTheExchangeOfRfc7677) {
    const std::vector<uint8_t> salt = base64("W22ZaJ0SNY7soEsUEjb6gQ==");
    auto verifier = derive_scram_verifier("pencil", salt, 4096);
    ASSERT_TRUE(verifier) << verifier.error().message();
    EXPECT_EQ(verifier->mechanism, "SCRAM-SHA-256");
    EXPECT_EQ(verifier->iterations, 4096u);
    EXPECT_EQ(verifier->salt, salt);
    ASSERT_EQ(verifier->stored_key.size(), 32u);
    ASSERT_EQ(verifier->server_key.size(), 32u);

    const std::string auth_message =
        "n=user,r=rOprNGfwEbeRWgbNEkqO,"
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    const std::vector<uint8_t> proof = base64("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    const auto client_signature = platform::hmac_sha256(verifier->stored_key, bytes_of(auth_message));
    platform::Sha256Digest client_key{};
    for (std::size_t i = 0; i < client_key.size(); ++i) client_key[i] = proof[i] ^ client_signature[i];
    const auto stored_key = platform::sha256(client_key);
    EXPECT_EQ(std::vector<uint8_t>(stored_key.begin(), stored_key.end()), verifier->stored_key);

    const auto server_signature = platform::hmac_sha256(verifier->server_key, bytes_of(auth_message));
    EXPECT_EQ(std::vector<uint8_t>(server_signature.begin(), server_signature.end()),
              base64("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
}

TEST(ScramVerifierTest, RefusesFewerThan4096Iterations) {
    const std::vector<uint8_t> salt(16, 7);
    auto refused = derive_scram_verifier("pw", salt, 4095);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_EQ(refused.error().message(), "SCRAM iteration count 4095 is below the minimum");
    EXPECT_FALSE(derive_scram_verifier("pw", salt, 0));
    EXPECT_TRUE(derive_scram_verifier("pw", salt, 4096));
    // An empty password and salt are hashed like any other.
    EXPECT_TRUE(derive_scram_verifier("", {}, 4096));
}

TEST(ScramVerifierTest, ForPasswordDrawsAFreshSalt) {
    auto first = scram_verifier_for_password("secret");
    auto second = scram_verifier_for_password("secret");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->salt.size(), 16u);
    EXPECT_EQ(first->iterations, 4096u);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_NE(first->stored_key, second->stored_key);
    auto again = derive_scram_verifier("secret", first->salt, 4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
}

ScramVerifier sample() {
    return {.mechanism = "SCRAM-SHA-256",
            .iterations = 4096,
            .salt = {1, 2, 255},
            .stored_key = {0, 9},
            .server_key = {}};
}

TEST(ScramVerifierTest, JsonFormsRoundTrip) {
    const ScramVerifier verifier = sample();
    const std::string text =
        R"({"mechanism":"SCRAM-SHA-256","iterations":4096,"salt":[1,2,255],"stored_key":[0,9],"server_key":[]})";
    EXPECT_EQ(to_json_text(verifier), text);
    EXPECT_EQ(json::to_json_string(to_json_value(verifier)), text);
    auto doc = json::parse_json(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(read_scram_verifier(*doc), verifier);
    auto array = json::parse_json(R"(["x",4096,[1,2,255],[0,9],[]])");
    ASSERT_TRUE(array);
    ScramVerifier from_array = verifier;
    from_array.mechanism = "x";
    EXPECT_EQ(read_scram_verifier(*array), from_array);
}

TEST(ScramVerifierTest, ReaderErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string full = R"("mechanism":"m","iterations":1,"salt":[1],"stored_key":[2],"server_key":[3])";
    const std::vector<Case> cases = {
        {R"({"iterations":1,"salt":[1],"stored_key":[2],"server_key":[3]})", "missing field `mechanism`"},
        {R"({"mechanism":"m","salt":[1],"stored_key":[2],"server_key":[3]})", "missing field `iterations`"},
        {R"({"mechanism":"m","iterations":1,"stored_key":[2],"server_key":[3]})", "missing field `salt`"},
        {R"({"mechanism":"m","iterations":1,"salt":[1],"server_key":[3]})", "missing field `stored_key`"},
        {R"({"mechanism":"m","iterations":1,"salt":[1],"stored_key":[2]})", "missing field `server_key`"},
        {R"({"mechanism":"m","iterations":1,"salt":"AQ","stored_key":[2],"server_key":[3]})",
         "invalid type: string \"AQ\", expected a sequence"},
        {R"({"mechanism":"m","iterations":1,"salt":[256],"stored_key":[2],"server_key":[3]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"mechanism":"m","iterations":4294967296,"salt":[1],"stored_key":[2],"server_key":[3]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"(["m",1,[1],[2]])", "invalid length 4, expected struct ScramVerifier with 5 elements"},
        {"7", "invalid type: integer `7`, expected struct ScramVerifier"},
    };
    for (const auto& c : cases) {
        auto doc = json::parse_json(c.text);
        ASSERT_TRUE(doc) << c.text;
        auto read = read_scram_verifier(*doc);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
    auto extra = json::parse_json("{" + full + R"(,"other":true})");
    ASSERT_TRUE(extra);
    EXPECT_TRUE(read_scram_verifier(*extra));
}

TEST(ScramVerifierTest, DebugTextHidesTheKeyMaterial) {
    EXPECT_EQ(to_debug_text(sample()),
              "ScramVerifier { mechanism: \"SCRAM-SHA-256\", iterations: 4096, salt: <redacted>, stored_key: "
              "<redacted>, server_key: <redacted> }");
}

}  // namespace
}  // namespace rerazuder::core
