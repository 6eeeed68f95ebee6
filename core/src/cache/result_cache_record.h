#pragma once

// The content of one result-cache entry file: a 52-byte header naming the
// result (table id, schema id, epoch, key, writer sequence), the payload and
// a CRC-32C; under a result-cache key the payload is sealed (a fresh nonce,
// the AES-256-GCM ciphertext and tag of the encoded entry, no associated
// data). The byte layout is in docs/formats.md ("Result-cache entries").
//
//

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/encryption/sealing_cipher.h"
#include "core/src/error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

inline constexpr std::array<uint8_t, 4> kResultCacheRecordMagic = {'T', 'L', 'C', 'P'};
inline constexpr uint16_t kResultCacheRecordVersion = 1;
inline constexpr std::size_t kResultCacheRecordHeaderBytes = 52;
// Header and checksum: a record is this many bytes plus its payload.
inline constexpr std::size_t kResultCacheRecordFramingBytes = kResultCacheRecordHeaderBytes + 4;
// The largest record the loader reads; the worker writes none larger.
inline constexpr uint64_t kResultCacheRecordMaxBytes = 134217728;

// Which table state a persisted result was computed for. The sequence is
// the writer's and is not checked when the record is read back.
struct ResultIdentity {
    uint64_t table_id = 0;
    uint64_t schema_id = 0;
    uint64_t epoch = 0;
    uint64_t key = 0;
    uint64_t sequence = 0;

    friend bool operator==(const ResultIdentity&, const ResultIdentity&) = default;
};

// Why a record is not taken: the first check it fails, in checking order.
enum class RecordRejection : uint8_t {
    WrongMagic,         // shorter than 4 bytes, or not "TLCP"
    Truncated,          // shorter than a header and checksum
    ChecksumMismatch,
    LengthMismatch,     // the declared payload length is not what the record holds
    UnsupportedVersion,
    OtherTable,
    OtherSchema,
    OtherEpoch,
    OtherKey,
    Unopenable,         // sealed payload that does not authenticate, or plain where a seal is expected
};

// The payload sealed under `cipher` with a fresh nonce. Failures: the random
// source's error; Encryption "aes encrypt: {}".
Result<std::vector<uint8_t>> seal_result_cache_payload(const SealingCipher& cipher,
                                                       std::span<const uint8_t> plaintext);

// The record of `payload` (already sealed when the table has a key). A
// payload that does not fit the u32 length field is an invariant failure:
// callers keep records under kResultCacheRecordMaxBytes.
std::vector<uint8_t> encode_result_cache_record(const ResultIdentity& identity, std::span<const uint8_t> payload);

// The opened payload of a record written for `expected` (its sequence is
// ignored); a cipher is given exactly when the table has a result-cache key.
tl::expected<std::vector<uint8_t>, RecordRejection> open_result_cache_record(std::span<const uint8_t> record,
                                                                             const ResultIdentity& expected,
                                                                             const SealingCipher* cipher);

}  // namespace rerazuder::core
