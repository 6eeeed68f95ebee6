#include "core/src/security/scram_verifier.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/src/encryption/random.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> to_vector(const platform::Sha256Digest& digest) {
    return {digest.begin(), digest.end()};
}

}  // namespace

namespace {

// All five in the object or the five-element array form; byte strings as
// arrays of integers.
constexpr auto kScramVerifierForm = json::record_form<ScramVerifier>(
    {"struct ScramVerifier"}, &schema_json::read_fields, json::field("mechanism", &ScramVerifier::mechanism),
    json::field("iterations", &ScramVerifier::iterations),
    json::field("salt", &ScramVerifier::salt).shown_as(&dt::redacted<std::vector<uint8_t>>),
    json::field("stored_key", &ScramVerifier::stored_key).shown_as(&dt::redacted<std::vector<uint8_t>>),
    json::field("server_key", &ScramVerifier::server_key).shown_as(&dt::redacted<std::vector<uint8_t>>));

}  // namespace

// The salt and keys print as <redacted>.
const RecordForms<ScramVerifier>& record_forms(const ScramVerifier*) {
    return dt::described_forms<kScramVerifierForm>();
}
json::ReadResult<ScramVerifier> read_scram_verifier(json::Node node) { return kScramVerifierForm.read(node); }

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
