#include "core/src/cache/result_cache_record.h"

#include <algorithm>
#include <limits>

#include "core/src/encryption/random.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kTableIdOffset = 8;
constexpr std::size_t kSchemaIdOffset = 16;
constexpr std::size_t kEpochOffset = 24;
constexpr std::size_t kKeyOffset = 32;
constexpr std::size_t kSequenceOffset = 40;
constexpr std::size_t kPayloadLengthOffset = 48;

tl::unexpected<RecordRejection> reject(RecordRejection why) { return tl::unexpected(why); }

}  // namespace

Result<std::vector<uint8_t>> seal_result_cache_payload(const SealingCipher& cipher,
                                                       std::span<const uint8_t> plaintext) {
    GcmNonce nonce{};
    if (auto filled = fill_random(nonce); !filled) return fail(filled.error());
    auto sealed = cipher.encrypt(nonce, plaintext);
    if (!sealed) return fail(sealed.error());
    std::vector<uint8_t> payload;
    payload.reserve(nonce.size() + sealed->size());
    payload.insert(payload.end(), nonce.begin(), nonce.end());
    payload.insert(payload.end(), sealed->begin(), sealed->end());
    return payload;
}

std::vector<uint8_t> encode_result_cache_record(const ResultIdentity& identity, std::span<const uint8_t> payload) {
    if (payload.size() > std::numeric_limits<uint32_t>::max()) {
        platform::invariant_failed("result-cache payload does not fit its length field");
    }
    std::vector<uint8_t> record(kResultCacheRecordFramingBytes + payload.size());
    std::span<uint8_t> out(record);
    std::ranges::copy(kResultCacheRecordMagic, record.begin());
    platform::store_le<uint16_t>(out, kVersionOffset, kResultCacheRecordVersion);
    platform::store_le<uint64_t>(out, kTableIdOffset, identity.table_id);
    platform::store_le<uint64_t>(out, kSchemaIdOffset, identity.schema_id);
    platform::store_le<uint64_t>(out, kEpochOffset, identity.epoch);
    platform::store_le<uint64_t>(out, kKeyOffset, identity.key);
    platform::store_le<uint64_t>(out, kSequenceOffset, identity.sequence);
    platform::store_le<uint32_t>(out, kPayloadLengthOffset, static_cast<uint32_t>(payload.size()));
    std::ranges::copy(payload, record.begin() + kResultCacheRecordHeaderBytes);
    const std::size_t crc_at = record.size() - 4;
    platform::store_le<uint32_t>(out, crc_at, platform::crc32c(out.first(crc_at)));
    return record;
}

tl::expected<std::vector<uint8_t>, RecordRejection> open_result_cache_record(std::span<const uint8_t> record,
                                                                             const ResultIdentity& expected,
                                                                             const SealingCipher* cipher) {
    if (record.size() < kResultCacheRecordMagic.size() ||
        !std::ranges::equal(record.first(kResultCacheRecordMagic.size()), kResultCacheRecordMagic)) {
        return reject(RecordRejection::WrongMagic);
    }
    if (record.size() < kResultCacheRecordFramingBytes) return reject(RecordRejection::Truncated);
    const std::size_t crc_at = record.size() - 4;
    if (platform::crc32c(record.first(crc_at)) != platform::load_le<uint32_t>(record, crc_at)) {
        return reject(RecordRejection::ChecksumMismatch);
    }
    const std::span<const uint8_t> payload =
        record.subspan(kResultCacheRecordHeaderBytes, crc_at - kResultCacheRecordHeaderBytes);
    // Exactly the bytes between header and checksum: a record with room left
    // over is not one the writer produced.
    if (platform::load_le<uint32_t>(record, kPayloadLengthOffset) != payload.size()) {
        return reject(RecordRejection::LengthMismatch);
    }
    if (platform::load_le<uint16_t>(record, kVersionOffset) != kResultCacheRecordVersion) {
        return reject(RecordRejection::UnsupportedVersion);
    }
    if (platform::load_le<uint64_t>(record, kTableIdOffset) != expected.table_id) {
        return reject(RecordRejection::OtherTable);
    }
    if (platform::load_le<uint64_t>(record, kSchemaIdOffset) != expected.schema_id) {
        return reject(RecordRejection::OtherSchema);
    }
    if (platform::load_le<uint64_t>(record, kEpochOffset) != expected.epoch) {
        return reject(RecordRejection::OtherEpoch);
    }
    if (platform::load_le<uint64_t>(record, kKeyOffset) != expected.key) return reject(RecordRejection::OtherKey);
    if (cipher == nullptr) return std::vector<uint8_t>(payload.begin(), payload.end());
    if (payload.size() < kGcmNonceSize) return reject(RecordRejection::Unopenable);
    auto opened = cipher->decrypt(GcmNonceView(payload.first<kGcmNonceSize>()), payload.subspan(kGcmNonceSize));
    if (!opened) return reject(RecordRejection::Unopenable);
    return std::move(*opened);
}

}  // namespace rerazuder::core
