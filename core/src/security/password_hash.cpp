#include "core/src/security/password_hash.h"

#include <array>
#include <optional>
#include <vector>

#include <argon2.h>
#include <fmt/format.h>

#include "core/src/encryption/random.h"
#include "core/src/security/phc_string.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

struct Argon2Params {
    argon2_type type = Argon2_id;
    uint32_t version = ARGON2_VERSION_13;
    uint32_t memory_kib = 0;
    uint32_t passes = 0;
    uint32_t lanes = 0;
};

std::optional<argon2_type> argon2_variant(std::string_view algorithm) {
    if (algorithm == "argon2d") return Argon2_d;
    if (algorithm == "argon2i") return Argon2_i;
    if (algorithm == "argon2id") return Argon2_id;
    return std::nullopt;
}

// The Argon2 parameters a PHC string records, or none when it records
// something the hasher cannot use.
std::optional<Argon2Params> argon2_params(const PhcString& phc) {
    Argon2Params out;
    auto type = argon2_variant(phc.algorithm);
    if (!type) return std::nullopt;
    out.type = *type;
    const uint32_t version = phc.version.value_or(ARGON2_VERSION_13);
    if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return std::nullopt;
    out.version = version;
    std::optional<uint32_t> memory, passes, lanes;
    for (const auto& [name, value] : phc.params) {
        std::optional<uint32_t>* slot = name == "m" ? &memory : name == "t" ? &passes : name == "p" ? &lanes : nullptr;
        if (slot == nullptr) return std::nullopt;
        *slot = parse_phc_decimal(value);
        if (!*slot) return std::nullopt;
    }
    if (!memory || !passes || !lanes) return std::nullopt;
    out.memory_kib = *memory;
    out.passes = *passes;
    out.lanes = *lanes;
    return out;
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
    std::array<uint8_t, kPasswordHashSaltSize> salt{};
    if (auto drawn = fill_random(salt); !drawn) return fail(Error::other(drawn.error().message()));
    std::string encoded(argon2_encodedlen(kPasswordHashPasses, kPasswordHashMemoryKib, kPasswordHashLanes,
                                          kPasswordHashSaltSize, kPasswordHashOutputSize, Argon2_id),
                        '\0');
    const int rc = argon2id_hash_encoded(kPasswordHashPasses, kPasswordHashMemoryKib, kPasswordHashLanes,
                                         password.data(), password.size(), salt.data(), salt.size(),
                                         kPasswordHashOutputSize, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return fail(Error::other(argon2_error_message(rc)));
    // The buffer's size counts the terminating NUL.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

Result<bool> verify_password(std::string_view password, std::string_view stored_hash) {
    auto phc = parse_phc_string(stored_hash);
    if (!phc) return fail(Error::other(fmt::format("malformed hash: {}", phc.error())));
    const auto params = argon2_params(*phc);
    if (!params || !phc->salt || !phc->hash) return false;
    std::vector<uint8_t> computed(phc->hash->size());
    const int rc = argon2_hash(params->passes, params->memory_kib, params->lanes, password.data(), password.size(),
                               phc->salt->data(), phc->salt->size(), computed.data(), computed.size(), nullptr, 0,
                               params->type, params->version);
    if (rc != ARGON2_OK) return false;
    return platform::constant_time_equal(computed, *phc->hash);
}

std::string_view password_hash_decoy() {
    // 32 zero salt bytes and 32 zero hash bytes: well formed, matched by no
    // password worth guessing, and costing exactly what a real hash costs.
    return "$argon2id$v=19$m=19456,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA$"
           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
}

}  // namespace rerazuder::core
