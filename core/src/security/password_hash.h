#pragma once

// Password hashes: Argon2id in the PHC string form. The hash is what a login
// is checked against; the password itself is never kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/error.h"

namespace rerazuder::core {

// The parameters of every hash written: version 19, 19456 KiB, 2 passes,
// 1 lane, 32 salt bytes, 32 output bytes. Stored hashes with other parameters
// still verify, so these may change without touching stored users.
inline constexpr uint32_t kPasswordHashMemoryKib = 19456;
inline constexpr uint32_t kPasswordHashPasses = 2;
inline constexpr uint32_t kPasswordHashLanes = 1;
inline constexpr std::size_t kPasswordHashSaltSize = 32;
inline constexpr std::size_t kPasswordHashOutputSize = 32;

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" over the password's bytes
// as given (no normalisation) and 32 fresh random salt bytes. Other with the
// random source's or the hasher's text on failure.
Result<std::string> hash_password(std::string_view password);

// Whether `password` matches the stored PHC string, recomputed with the
// string's own algorithm (argon2d, argon2i or argon2id), version (16 or 19;
// 19 when the string has none), m, t and p. False for a wrong password and
// for any string the hasher cannot use (other algorithm or version, bad or
// missing parameters, no salt or hash). Other "malformed hash: {reason}" when
// the string is not a PHC string at all. The comparison takes the same time
// wherever the hashes differ.
Result<bool> verify_password(std::string_view password, std::string_view stored_hash);

// A well-formed hash with the parameters hash_password writes. Checking a
// password against it costs what checking a real user's does, so a login
// for a name without a usable hash takes as long as a wrong password.
std::string_view password_hash_decoy();

}  // namespace rerazuder::core
