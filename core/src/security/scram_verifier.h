#pragma once

// The SCRAM-SHA-256 verifier of a user's password (RFC 5802 with SHA-256 as
// in RFC 7677): what a server keeps to check a SCRAM login without the
// password.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

inline constexpr std::string_view kScramMechanism = "SCRAM-SHA-256";
// Fewer iterations are refused: the count is the verifier's whole cost to an
// attacker who has it.
inline constexpr uint32_t kScramMinIterations = 4096;
inline constexpr std::size_t kScramSaltSize = 16;

struct ScramVerifier {
    std::string mechanism{};
    uint32_t iterations = 0;
    std::vector<uint8_t> salt{};
    // SHA-256(ClientKey) and ServerKey, 32 bytes each.
    std::vector<uint8_t> stored_key{};
    std::vector<uint8_t> server_key{};

    friend bool operator==(const ScramVerifier&, const ScramVerifier&) = default;
};

// Shown with the salt and keys as <redacted>; written
// {"mechanism":..,"iterations":..,"salt":[..],"stored_key":[..],"server_key":[..]}.
const RecordForms<ScramVerifier>& record_forms(const ScramVerifier*);

// All five fields required, in the object or the five-element array form;
// the mechanism, count and key lengths are not checked.
platform::json::ReadResult<ScramVerifier> read_scram_verifier(platform::json::Node node);

// The verifier of `password` (its bytes as given, no SASLprep) under `salt`
// with `iterations` rounds of PBKDF2-HMAC-SHA-256. Other "SCRAM iteration
// count {} is below the minimum" for fewer than 4096 rounds, and Other when a
// length or the count is beyond what PBKDF2 takes (2^31 - 1).
Result<ScramVerifier> derive_scram_verifier(std::string_view password, std::span<const uint8_t> salt,
                                            uint32_t iterations);

// A verifier under 16 fresh random salt bytes and 4096 rounds; Other with the
// random source's text when it fails.
Result<ScramVerifier> scram_verifier_for_password(std::string_view password);

}  // namespace rerazuder::core
