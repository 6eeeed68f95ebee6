// The row-id varint and the refusal of every kind of damaged shard.

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::Bytes;
using testing::ScratchDir;

constexpr uint64_t kFingerprint = 0x1122334455667788;

TEST(ShardCodecTest, VarintRoundTripsAndRefusesOverlongInput) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<LookupVarint> expected;
    };
    const std::vector<Case> cases = {
        {{0x00}, LookupVarint{0, 1}},
        {{0x7F, 0xAA}, LookupVarint{127, 1}},
        {{0x80, 0x01}, LookupVarint{128, 2}},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, LookupVarint{uint64_t{1} << 63, 10}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         LookupVarint{std::numeric_limits<uint64_t>::max(), 10}},
        {{}, std::nullopt},
        {{0x80, 0x80}, std::nullopt},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decode_lookup_varint(c.bytes);
        if (!c.expected) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().kind(), IoErrorKind::InvalidData);
            EXPECT_EQ(decoded.error().text(), "run-lookup varint is truncated or too long");
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
        EXPECT_EQ(decoded->value, c.expected->value);
        EXPECT_EQ(decoded->len, c.expected->len);
        std::vector<uint8_t> encoded;
        encode_lookup_varint(c.expected->value, encoded);
        EXPECT_EQ(encoded, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + c.expected->len));
    }
}

TEST(ShardCodecTest, EncodeRefusesDecreasingRowIdsButAcceptsRepeats) {
    const std::vector<RunLocator> one = {testing::locator(1, 1, 1)};
    const std::vector<LookupEntryView> repeated = {{5, one}, {5, one}};
    EXPECT_TRUE(encode_lookup_shard(repeated, kFingerprint).has_value());

    const std::vector<LookupEntryView> decreasing = {{5, one}, {4, one}};
    auto refused = encode_lookup_shard(decreasing, kFingerprint);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(refused.error().text(), "run-lookup row_id sequence is not non-decreasing");
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// One locator head with both timestamps absent; callers add the flags.
Bytes one_entry(uint64_t row_id_delta_byte = 5) {
    return Bytes().header(kFingerprint, 1).raw({static_cast<uint8_t>(row_id_delta_byte)}).u32(1).locator_head(9, 1, 2);
}

TEST(ShardCodecTest, LoadRefusesEveryDamagedShard) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        IoErrorKind kind;
        std::string text;
    };
    std::vector<uint8_t> flipped_crc = Bytes().header(kFingerprint, 0).sealed();
    flipped_crc.back() ^= 0x01;
    const std::vector<Case> cases = {
        {"last byte flipped", flipped_crc, IoErrorKind::InvalidData, "run-lookup shard CRC mismatch"},
        {"19 bytes", Bytes().text("TLKP").fill(15, 0).bytes(), IoErrorKind::InvalidData,
         "run-lookup shard length is out of range"},
        {"wrong magic", Bytes().header(kFingerprint, 0, "TLKQ").sealed(), IoErrorKind::InvalidData,
         "run-lookup shard magic mismatch"},
        {"other fingerprint", Bytes().header(kFingerprint + 1, 0).sealed(), IoErrorKind::InvalidData,
         "run-lookup shard fingerprint does not match active run set"},
        {"eleven-byte varint", Bytes().header(kFingerprint, 1).fill(10, 0x80).raw({0x01}).u32(0).sealed(),
         IoErrorKind::InvalidData, "run-lookup varint is truncated or too long"},
        {"row id past u64",
         Bytes()
             .header(kFingerprint, 2)
             .raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})
             .u32(0)
             .raw({0x01})
             .u32(0)
             .sealed(),
         IoErrorKind::InvalidData, "run-lookup shard varint overflows u64"},
        {"locator count cut", Bytes().header(kFingerprint, 1).raw({5, 1, 0}).sealed(), IoErrorKind::UnexpectedEof,
         "run-lookup shard truncates locator count"},
        {"huge locator count, fields cut", Bytes().header(kFingerprint, 1).raw({5}).u32(0xFFFFFFFF).fill(34, 0).sealed(),
         IoErrorKind::UnexpectedEof, "run-lookup shard truncates locator fields"},
        {"min hlc body cut", one_entry().raw({1, 0, 0}).sealed(), IoErrorKind::UnexpectedEof,
         "run-lookup checkpoint truncates hlc body"},
        {"max hlc presence missing", one_entry().present_hlc(3).sealed(), IoErrorKind::UnexpectedEof,
         "run-lookup checkpoint truncates hlc presence flag"},
        {"unstamped flag missing", one_entry().present_hlc(3).raw({0}).sealed(), IoErrorKind::UnexpectedEof,
         "run-lookup shard truncates unstamped flag"},
        {"only min hlc", one_entry().present_hlc(3).raw({0, 1}).sealed(), IoErrorKind::InvalidData,
         "run-lookup locator metadata invalid: PartialHlcEnvelope"},
        {"nothing stamped", one_entry().raw({0, 0, 0}).sealed(), IoErrorKind::InvalidData,
         "run-lookup locator metadata invalid: EmptyVersionEnvelope"},
        {"epochs reversed", Bytes().header(kFingerprint, 1).raw({5}).u32(1).locator_head(9, 3, 2).raw({0, 0, 1}).sealed(),
         IoErrorKind::InvalidData, "run-lookup locator metadata invalid: MinEpochAfterMaxEpoch"},
        {"byte after the declared entries", Bytes().header(kFingerprint, 0).raw({0}).sealed(),
         IoErrorKind::InvalidData, "run-lookup shard has trailing bytes after declared key count"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(shard_path(dir.path(), 0), c.bytes);
        auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded.error().kind(), c.kind) << c.what;
        EXPECT_EQ(loaded.error().text(), c.text) << c.what;
    }
}

TEST(ShardCodecTest, LoadChecksTheSizeBeforeReading) {
    ScratchDir dir;
    const std::string path = shard_path(dir.path(), 0);
    // Sparse: the size alone must refuse it.
    write_file(path, {});
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kLookupShardMaxBytes + 1)), 0);
    auto too_big = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().text(), "run-lookup shard length is out of range");
}

TEST(ShardCodecTest, LoadReadsLenientFlagsAndKeepsTheLaterOfRepeatedRows) {
    // Presence and unstamped bytes other than 0 and 1 read as set.
    const std::vector<uint8_t> bytes = Bytes()
                                           .header(kFingerprint, 2)
                                           .raw({7})
                                           .u32(1)
                                           .locator_head(1, 1, 1)
                                           .raw({0, 0, 2})
                                           .raw({0})
                                           .u32(1)
                                           .locator_head(2, 4, 5)
                                           .raw({9})
                                           .u64(10).u32(1).u32(2)
                                           .raw({0xFF})
                                           .u64(11).u32(0).u32(0)
                                           .raw({0})
                                           .sealed();
    ScratchDir dir;
    write_file(shard_path(dir.path(), 7), bytes);
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->fingerprint(), kFingerprint);
    const LookupEntries expected = {
        {7, {testing::locator(2, 4, 5, testing::hlc(10, 1, 2), testing::hlc(11), false)}}};
    EXPECT_EQ(loaded->entries(), expected);
}

}  // namespace
}  // namespace rerazuder::core
