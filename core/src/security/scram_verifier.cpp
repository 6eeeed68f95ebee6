#include "core/src/security/scram_verifier.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/src/encryption/random.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/schema/json_read_context.h"
#include "core/src/security/byte_list_json.h"
#include "core/src/unicode_escape.h"
#include "platform/src/hash/hmac_sha256.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/invariant.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> to_vector(const platform::Sha256Digest& digest) {
    return {digest.begin(), digest.end()};
}

}  // namespace

std::string ScramVerifier::debug() const {
    return fmt::format(
        "ScramVerifier {{ mechanism: {}, iterations: {}, salt: <redacted>, stored_key: <redacted>, "
        "server_key: <redacted> }}",
        quote_text(mechanism), iterations);
}

void ScramVerifier::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("mechanism");
    out.string(mechanism);
    out.key("iterations");
    out.number(iterations);
    out.key("salt");
    write_byte_list_json(salt, out);
    out.key("stored_key");
    write_byte_list_json(stored_key, out);
    out.key("server_key");
    write_byte_list_json(server_key, out);
    out.end_object();
}

std::string ScramVerifier::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue ScramVerifier::to_json_value() const {
    json::JsonObject object;
    object.insert("mechanism", mechanism);
    object.insert("iterations", iterations);
    object.insert("salt", byte_list_json_value(salt));
    object.insert("stored_key", byte_list_json_value(stored_key));
    object.insert("server_key", byte_list_json_value(server_key));
    return object;
}

json::ReadResult<ScramVerifier> read_scram_verifier(json::Node node) {
    ScramVerifier out;
    auto status = schema_json::read_fields(node, {"struct ScramVerifier"},
                                           {json::required("mechanism", out.mechanism),
                                            json::required("iterations", out.iterations),
                                            json::required("salt", out.salt),
                                            json::required("stored_key", out.stored_key),
                                            json::required("server_key", out.server_key)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

Result<ScramVerifier> derive_scram_verifier(std::string_view password, std::span<const uint8_t> salt,
                                            uint32_t iterations) {
    if (iterations < kScramMinIterations) {
        return fail(Error::other(fmt::format("SCRAM iteration count {} is below the minimum", iterations)));
    }
    constexpr std::size_t kLengthLimit = std::numeric_limits<int>::max();
    // PBKDF2 takes its lengths and count as int.
    if (password.size() > kLengthLimit || salt.size() > kLengthLimit || iterations > kLengthLimit) {
        return fail(Error::other("SCRAM password, salt or iteration count exceeds the PBKDF2 limits"));
    }
    // SaltedPassword = Hi(password, salt, i): PBKDF2-HMAC-SHA-256, one block.
    // An empty password or salt still needs a non-null pointer.
    static const uint8_t kEmpty = 0;
    SecretKey salted;
    const int ok = PKCS5_PBKDF2_HMAC(
        password.empty() ? reinterpret_cast<const char*>(&kEmpty) : password.data(),
        static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
        static_cast<int>(kKeySize), salted.writable().data());
    // Within those lengths it fails only when memory or the library fails.
    if (ok != 1) platform::invariant_failed("PKCS5_PBKDF2_HMAC(sha256) failed");
    platform::Sha256Digest client_key = platform::hmac_sha256(salted.view(), bytes_of("Client Key"));
    ScramVerifier out{
        .mechanism = std::string(kScramMechanism),
        .iterations = iterations,
        .salt = {salt.begin(), salt.end()},
        .stored_key = to_vector(platform::sha256(client_key)),
        .server_key = to_vector(platform::hmac_sha256(salted.view(), bytes_of("Server Key"))),
    };
    wipe_bytes(client_key);
    return out;
}

Result<ScramVerifier> scram_verifier_for_password(std::string_view password) {
    std::array<uint8_t, kScramSaltSize> salt{};
    if (auto drawn = fill_random(salt); !drawn) return fail(Error::other(drawn.error().message()));
    return derive_scram_verifier(password, salt, kScramMinIterations);
}

}  // namespace rerazuder::core
