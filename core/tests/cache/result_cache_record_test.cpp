// The entry file's record: what the writer builds opens back for the same
// table state, plain and sealed, and each kind of damage or mismatch is
// refused by the check that looks for it.

#include "core/src/cache/result_cache_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

const ResultIdentity kIdentity{7, 3, 42, 0xABCD, 9};
const Bytes kPayload = {1, 2, 3, 4, 5};

std::unique_ptr<SealingCipher> cipher_of(uint8_t fill) {
    const Bytes key(32, fill);
    auto cipher = SealingCipher::create(key);
    EXPECT_TRUE(cipher);
    return std::move(*cipher);
}

void restamp_checksum(Bytes& record) {
    const std::size_t at = record.size() - 4;
    platform::store_le<uint32_t>(record, at, platform::crc32c(std::span(record).first(at)));
}

TEST(ResultCacheRecordTest, HeaderLayout) {
    const Bytes record = encode_result_cache_record(kIdentity, kPayload);
    ASSERT_EQ(record.size(), 56 + kPayload.size());
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), (Bytes{'T', 'L', 'C', 'P', 1, 0, 0, 0}));
    EXPECT_EQ(platform::load_le<uint64_t>(record, 8), 7u);
    EXPECT_EQ(platform::load_le<uint64_t>(record, 16), 3u);
    EXPECT_EQ(platform::load_le<uint64_t>(record, 24), 42u);
    EXPECT_EQ(platform::load_le<uint64_t>(record, 32), 0xABCDu);
    EXPECT_EQ(platform::load_le<uint64_t>(record, 40), 9u);
    EXPECT_EQ(platform::load_le<uint32_t>(record, 48), kPayload.size());
    EXPECT_EQ(platform::load_le<uint32_t>(record, record.size() - 4),
              platform::crc32c(std::span(record).first(record.size() - 4)));
}

TEST(ResultCacheRecordTest, OpensForTheSameStateWhateverTheSequence) {
    const Bytes record = encode_result_cache_record(kIdentity, kPayload);
    ResultIdentity other_sequence = kIdentity;
    other_sequence.sequence = 0;
    auto opened = open_result_cache_record(record, other_sequence, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, kPayload);

    const auto cipher = cipher_of(0x11);
    auto sealed = seal_result_cache_payload(*cipher, kPayload);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->size(), 12 + kPayload.size() + 16);
    auto unsealed = open_result_cache_record(encode_result_cache_record(kIdentity, *sealed), kIdentity, cipher.get());
    ASSERT_TRUE(unsealed);
    EXPECT_EQ(*unsealed, kPayload);
}

TEST(ResultCacheRecordTest, EachFaultIsRefusedByItsCheck) {
    const auto cipher = cipher_of(0x11);
    const auto other_cipher = cipher_of(0x22);
    auto sealed = seal_result_cache_payload(*cipher, kPayload);
    ASSERT_TRUE(sealed);
    const Bytes plain = encode_result_cache_record(kIdentity, kPayload);
    const Bytes sealed_record = encode_result_cache_record(kIdentity, *sealed);
    const auto with = [](Bytes bytes, const std::function<void(Bytes&)>& change) {
        change(bytes);
        return bytes;
    };
    const auto other = [](uint64_t ResultIdentity::*field) {
        ResultIdentity changed = kIdentity;
        changed.*field += 1;
        return changed;
    };
    struct Case {
        const char* name;
        Bytes record;
        ResultIdentity expected;
        const SealingCipher* cipher;
        RecordRejection why;
    };
    const std::vector<Case> cases = {
        {"empty", {}, kIdentity, nullptr, RecordRejection::WrongMagic},
        {"wrong magic", with(plain, [](Bytes& b) { b[0] = 'X'; }), kIdentity, nullptr, RecordRejection::WrongMagic},
        {"cut in the header", Bytes(plain.begin(), plain.begin() + 30), kIdentity, nullptr,
         RecordRejection::Truncated},
        {"cut in the payload", Bytes(plain.begin(), plain.end() - 2), kIdentity, nullptr,
         RecordRejection::ChecksumMismatch},
        {"flipped payload byte", with(plain, [](Bytes& b) { b[53] ^= 1; }), kIdentity, nullptr,
         RecordRejection::ChecksumMismatch},
        {"declared length too long",
         with(plain, [](Bytes& b) { platform::store_le<uint32_t>(b, 48, 6); restamp_checksum(b); }), kIdentity,
         nullptr, RecordRejection::LengthMismatch},
        {"declared length short of the bytes",
         with(plain, [](Bytes& b) { platform::store_le<uint32_t>(b, 48, 4); restamp_checksum(b); }), kIdentity,
         nullptr, RecordRejection::LengthMismatch},
        {"version 2", with(plain, [](Bytes& b) { b[4] = 2; restamp_checksum(b); }), kIdentity, nullptr,
         RecordRejection::UnsupportedVersion},
        {"other table", plain, other(&ResultIdentity::table_id), nullptr, RecordRejection::OtherTable},
        {"other schema", plain, other(&ResultIdentity::schema_id), nullptr, RecordRejection::OtherSchema},
        {"newer epoch", plain, other(&ResultIdentity::epoch), nullptr, RecordRejection::OtherEpoch},
        {"other key", plain, other(&ResultIdentity::key), nullptr, RecordRejection::OtherKey},
        {"altered sealed payload", with(sealed_record, [](Bytes& b) { b[60] ^= 1; restamp_checksum(b); }),
         kIdentity, cipher.get(), RecordRejection::Unopenable},
        {"sealed under another key", sealed_record, kIdentity, other_cipher.get(), RecordRejection::Unopenable},
        {"plain where a seal is expected", plain, kIdentity, cipher.get(), RecordRejection::Unopenable},
    };
    for (const Case& c : cases) {
        auto opened = open_result_cache_record(c.record, c.expected, c.cipher);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.why) << c.name;
    }
}

}  // namespace
}  // namespace rerazuder::core
