#pragma once

// Hashes and keys: CRC-32C, SHA-256 (and a follower of a stream), HMAC,
// HKDF, SipHash, XXH3 and the system's random bytes.

#include "platform/src/hash/crc32c.h"
#include "platform/src/hash/hkdf_sha256.h"
#include "platform/src/hash/hmac_sha256.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/hash/sha256_follower.h"
#include "platform/src/hash/siphash.h"
#include "platform/src/hash/xxh3.h"
#include "platform/src/os_random.h"
