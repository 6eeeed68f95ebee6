#include "core/src/manifest/manifest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

constexpr std::array<uint8_t, 32> kKey{3};

Manifest sample() {
    Manifest m;
    m.table_id = 4;
    m.current_epoch = 90;
    m.next_row_id = 1000;
    m.schema_id = 2;
    m.runs = {{1, 0, 10, 5}, {2, 1, 20, 7}};
    m.retired_runs = {{3, 30}};
    m.row_count = 12;
    m.next_auto_increment = 6;
    return m;
}

std::vector<uint8_t> plaintext(Manifest m) { return *m.file_bytes(std::nullopt); }

// Restamps the checksum so a mutation reaches the checks behind it.
std::vector<uint8_t> resealed(std::vector<uint8_t> bytes) {
    std::fill(bytes.end() - 32, bytes.end(), 0);
    const auto checksum = platform::sha256(bytes);
    std::copy(checksum.begin(), checksum.end(), bytes.end() - 32);
    return bytes;
}

uint64_t be64(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
    return v;
}

// The bytes a reader of an older version finds: the record up to the
// retired list, then the version's trailing fields and a fresh checksum.
std::vector<uint8_t> legacy_file(const Manifest& m, uint16_t version) {
    std::vector<uint8_t> bytes = plaintext(m);
    bytes[8] = static_cast<uint8_t>(version);
    const std::size_t drop = version <= 2 ? 9 : 1;  // next_auto_increment and the ttl marker, or the marker
    const std::size_t keep = bytes.size() - 32 - drop;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(keep), bytes.end() - 32);
    std::fill(bytes.end() - 32, bytes.end(), 0);
    const auto checksum = platform::sha256(bytes);
    std::copy(checksum.begin(), checksum.end(), bytes.end() - 32);
    return bytes;
}

TEST(Manifest, LayoutAndRoundTrip) {
    Manifest empty;
    empty.table_id = 1;
    const auto bytes = plaintext(empty);
    EXPECT_EQ(bytes.size(), 123u);
    EXPECT_TRUE(std::all_of(bytes.begin() + 42, bytes.begin() + 50, [](uint8_t b) { return b == 0; }));
    Manifest with_ttl = empty;
    with_ttl.ttl = TtlPolicy{3, 60};
    EXPECT_EQ(plaintext(with_ttl).size(), 133u);

    Manifest m = sample();
    const auto file = plaintext(m);
    EXPECT_EQ(file.size(), 123u + 33 * 2 + 24);
    auto back = Manifest::decode_bytes(file, std::nullopt);
    ASSERT_TRUE(back);
    m.stamp_checksum();
    EXPECT_EQ(*back, m);

    // Sealing twice gives two files that read back the same.
    Manifest a = sample(), b = sample();
    const auto sealed_a = *a.file_bytes(KeyView(kKey));
    const auto sealed_b = *b.file_bytes(KeyView(kKey));
    EXPECT_NE(sealed_a, sealed_b);
    EXPECT_EQ(*Manifest::decode_bytes(sealed_a, KeyView(kKey)), *Manifest::decode_bytes(sealed_b, KeyView(kKey)));
}

TEST(Manifest, OlderVersionsAreReadAndRewrittenAsVersion4) {
    const Manifest m = sample();
    for (uint16_t version : {0, 1, 2, 3}) {
        SCOPED_TRACE(version);
        const auto old = legacy_file(m, version);
        EXPECT_EQ(old.size(), plaintext(m).size() - (version <= 2 ? 9 : 1));
        auto read = Manifest::decode_bytes(old, std::nullopt);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->format_version, 4);
        EXPECT_EQ(read->next_auto_increment, version <= 2 ? 0u : 6u);
        EXPECT_EQ(read->runs, m.runs);
        EXPECT_EQ(plaintext(*read).size(), plaintext(m).size());
    }
}

TEST(Manifest, Refusals) {
    const std::vector<uint8_t> good = plaintext(sample());
    std::vector<uint8_t> flipped = good;
    flipped[20] ^= 1;
    std::vector<uint8_t> flipped_digest = good;
    flipped_digest.back() ^= 1;
    std::vector<uint8_t> v5 = legacy_file(sample(), 3);
    v5[8] = 5;
    std::fill(v5.end() - 32, v5.end(), 0);
    const auto checksum = platform::sha256(v5);
    std::copy(checksum.begin(), checksum.end(), v5.end() - 32);
    std::vector<uint8_t> zeros(32, 0);
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    std::vector<uint8_t> ttl_flag = good;
    ttl_flag[good.size() - 33] = 2;
    std::vector<uint8_t> huge_run_count = good;
    std::fill(huge_run_count.begin() + 42, huge_run_count.begin() + 50, 0xFF);
    std::vector<uint8_t> cut = good;
    cut.erase(cut.end() - 33);

    // Both digests whole: the stored last 32 bytes, and the one over the file
    // with those bytes zeroed.
    auto digests_of = [](const std::vector<uint8_t>& file) {
        std::vector<uint8_t> zeroed = file;
        std::fill(zeroed.end() - 32, zeroed.end(), 0);
        return fmt::format("manifest (stored digest {:02x}, computed digest {:02x})",
                           fmt::join(std::span(file).last(32), ""), fmt::join(platform::sha256(zeroed), ""));
    };

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::optional<KeyView> key;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"byte", flipped, std::nullopt, ErrorKind::ChecksumMismatch, digests_of(flipped)},
        // The digests share their first eight bytes; only the whole ones differ.
        {"checksum byte", flipped_digest, std::nullopt, ErrorKind::ChecksumMismatch, digests_of(flipped_digest)},
        {"too short", std::vector<uint8_t>(31, 0), std::nullopt, ErrorKind::ChecksumMismatch, "manifest (too short)"},
        {"zeros", zeros, std::nullopt, ErrorKind::ChecksumMismatch, digests_of(zeros)},
        {"newer", v5, std::nullopt, ErrorKind::InvalidArgument, "manifest version 5 is newer than supported version 4"},
        {"plaintext read with a key", good, KeyView(kKey), ErrorKind::Decryption, ""},
        {"magic under a sound checksum", resealed(magic), std::nullopt, ErrorKind::MagicMismatch, ""},
        {"ttl presence byte 2", resealed(ttl_flag), std::nullopt, ErrorKind::Serialization, ""},
        {"run count past the file", resealed(huge_run_count), std::nullopt, ErrorKind::Serialization, ""},
        {"record ends early", resealed(cut), std::nullopt, ErrorKind::Serialization, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Manifest::decode_bytes(c.bytes, c.key);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().text(), c.text);
        }
    }
    Manifest sealed = sample();
    const auto sealed_bytes = *sealed.file_bytes(KeyView(kKey));
    EXPECT_EQ(Manifest::decode_bytes(sealed_bytes, std::nullopt).error().kind(), ErrorKind::ChecksumMismatch);

    // The numbers of a mismatch are the first 8 bytes of each digest, big-endian.
    const Error mismatch = Manifest::decode_bytes(flipped, std::nullopt).error();
    std::vector<uint8_t> zeroed = flipped;
    std::fill(zeroed.end() - 32, zeroed.end(), 0);
    EXPECT_EQ(mismatch.expected(), be64(std::span(flipped).last(32)));
    EXPECT_EQ(mismatch.actual(), be64(platform::sha256(zeroed)));
    const Error shared_prefix = Manifest::decode_bytes(flipped_digest, std::nullopt).error();
    EXPECT_EQ(shared_prefix.expected(), shared_prefix.actual());
    EXPECT_EQ(shared_prefix.message(), fmt::format("checksum mismatch for {}: expected {}, got {}",
                                                   digests_of(flipped_digest), shared_prefix.expected(),
                                                   shared_prefix.actual()));
    const Error wrong_magic = Manifest::decode_bytes(resealed(magic), std::nullopt).error();
    EXPECT_EQ(wrong_magic.message(),
              "magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [88, 69, 82, 86, 65, 77, 70, 84]");
}

// Every cut of the record, resealed so that the field reads meet it: what
// the reader says, folded into runs of cut lengths that agree.
TEST(Manifest, EveryCutOfTheRecordGolden) {
    Manifest m = sample();
    m.ttl = TtlPolicy{2, 5000};
    const std::vector<uint8_t> plain = plaintext(m);
    const std::size_t body = plain.size() - 32;
    std::string outcomes;
    std::string last;
    std::size_t run_start = 0;
    for (std::size_t n = 0; n <= body; ++n) {
        std::vector<uint8_t> cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
        cut.resize(n + 32, 0);
        auto read = Manifest::decode_bytes(resealed(cut), std::nullopt);
        const std::string outcome = read ? (*read == m ? "whole" : "other") : read.error().message();
        if (n > 0 && outcome != last) {
            outcomes += fmt::format("{}-{}: {}\n", run_start, n - 1, last);
            run_start = n;
        }
        last = outcome;
    }
    outcomes += fmt::format("{}-{}: {}\n", run_start, body, last);
    EXPECT_EQ(outcomes,
              "0-0: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [102, 104, 122, 173, 248, 98, 189, 119]\n"
              "1-1: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 71, 162, 9, 99, 206, 130, 217]\n"
              "2-2: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 144, 78, 240, 191, 103, 59]\n"
              "3-3: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 82, 83, 13, 69, 130, 232]\n"
              "4-4: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 82, 86, 149, 133, 50, 130]\n"
              "5-5: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 82, 86, 65, 102, 216, 164]\n"
              "6-6: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 82, 86, 65, 77, 190, 230]\n"
              "7-7: magic mismatch in manifest: expected [84, 69, 82, 86, 65, 77, 70, 84], got [84, 69, 82, 86, 65, 77, 70, 17]\n"
              "8-8: invalid argument: manifest version 47474 is newer than supported version 4\n"
              "9-9: invalid argument: manifest version 27908 is newer than supported version 4\n"
              "10-148: serialization error: io error: failed to fill whole buffer\n"
              "149-149: serialization error: tag for enum is not valid, found 170\n"
              "150-150: serialization error: tag for enum is not valid, found 194\n"
              "151-151: serialization error: tag for enum is not valid, found 176\n"
              "152-152: serialization error: tag for enum is not valid, found 79\n"
              "153-153: serialization error: tag for enum is not valid, found 173\n"
              "154-154: serialization error: tag for enum is not valid, found 196\n"
              "155-155: serialization error: tag for enum is not valid, found 175\n"
              "156-156: serialization error: tag for enum is not valid, found 77\n"
              "157-157: serialization error: tag for enum is not valid, found 246\n"
              "158-158: serialization error: tag for enum is not valid, found 41\n"
              "159-159: serialization error: tag for enum is not valid, found 130\n"
              "160-160: serialization error: tag for enum is not valid, found 178\n"
              "161-161: serialization error: tag for enum is not valid, found 93\n"
              "162-162: serialization error: tag for enum is not valid, found 206\n"
              "163-163: serialization error: tag for enum is not valid, found 78\n"
              "164-164: serialization error: tag for enum is not valid, found 172\n"
              "165-165: serialization error: tag for enum is not valid, found 10\n"
              "166-166: serialization error: tag for enum is not valid, found 119\n"
              "167-167: serialization error: tag for enum is not valid, found 173\n"
              "168-168: serialization error: tag for enum is not valid, found 52\n"
              "169-169: serialization error: tag for enum is not valid, found 61\n"
              "170-170: serialization error: tag for enum is not valid, found 93\n"
              "171-171: serialization error: tag for enum is not valid, found 157\n"
              "172-172: serialization error: tag for enum is not valid, found 51\n"
              "173-173: serialization error: tag for enum is not valid, found 193\n"
              "174-174: serialization error: tag for enum is not valid, found 86\n"
              "175-175: serialization error: tag for enum is not valid, found 94\n"
              "176-176: serialization error: tag for enum is not valid, found 249\n"
              "177-177: serialization error: tag for enum is not valid, found 199\n"
              "178-178: serialization error: tag for enum is not valid, found 211\n"
              "179-179: serialization error: tag for enum is not valid, found 195\n"
              "180-180: serialization error: tag for enum is not valid, found 12\n"
              "181-190: serialization error: io error: failed to fill whole buffer\n"
              "191-191: other\n");
}

TEST(Manifest, ReencodingReproducesTheStoredBytes) {
    Manifest with_ttl = sample();
    with_ttl.ttl = TtlPolicy{9, 9223372036854775807ull};
    for (const Manifest& m : {sample(), with_ttl}) {
        const auto stored = plaintext(m);
        auto back = Manifest::decode_bytes(stored, std::nullopt);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ttl, m.ttl);
        back->stamp_checksum();
        EXPECT_EQ(back->encode(), stored);
    }
}

TEST(Manifest, SizeLimitHoldsForWriterAndReader) {
    Manifest big = sample();
    // (64 MiB - 123) / 24 retired entries pass; a few more do not.
    big.runs.clear();
    big.retired_runs.assign((kMaxManifestBytes - 123) / 24 + 1, RetiredRun{1, 1});
    auto refused = big.file_bytes(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_STREQ(refused.error().static_text(), "manifest bytes");

}

class ManifestDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "mf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ManifestDir, PublishedFilesLoadBack) {
    EXPECT_EQ(Manifest::load_in(open_durable_root(dir_).value(), std::nullopt).error().kind(), ErrorKind::Io);
    ASSERT_TRUE(Manifest::write(open_durable_root(dir_).value(), sample(), KeyView(kKey)));
    auto loaded = Manifest::load_in(open_durable_root(dir_).value(), KeyView(kKey));
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->runs, sample().runs);
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/_mf"), plaintext(sample()).size() + 28);
}

TEST_F(ManifestDir, OnlyRegularFilesAreRead) {
    const std::string mf = dir_ + "/_mf";
    std::filesystem::create_directory(mf);
    auto as_dir = Manifest::load_in(open_durable_root(dir_).value(), std::nullopt);
    ASSERT_FALSE(as_dir);
    EXPECT_EQ(as_dir.error().text(), "refuses non-regular file " + mf);
    std::filesystem::remove(mf);
    // A link is refused even when it points at a sound manifest.
    const auto sound = plaintext(sample());
    std::ofstream(dir_ + "/elsewhere", std::ios::binary)
        .write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
    std::filesystem::create_symlink(dir_ + "/elsewhere", mf);
    auto as_link = Manifest::load_in(open_durable_root(dir_).value(), std::nullopt);
    ASSERT_FALSE(as_link);
    EXPECT_EQ(as_link.error().text(), "refuses reparse point " + mf);
}

TEST_F(ManifestDir, OversizedFilesAreRefusedBeforeReading) {
    for (uint64_t size : {kMaxManifestBytes, kMaxManifestBytes + 1}) {
        { std::ofstream(dir_ + "/_mf", std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(dir_ + "/_mf", size);
        auto r = Manifest::load_in(open_durable_root(dir_).value(), std::nullopt);
        ASSERT_FALSE(r);
        // At the limit the (all-zero) file is read and fails its checksum.
        EXPECT_EQ(r.error().kind(),
                  size > kMaxManifestBytes ? ErrorKind::ResourceLimitExceeded : ErrorKind::ChecksumMismatch);
    }
    EXPECT_EQ(Manifest::load_in(open_durable_root(dir_).value(), std::nullopt).error().message(),
              "execution resource limit exceeded for manifest bytes: requested 67108865, limit 67108864");
}

TEST(Manifest, AFileThatChangesLengthWhileReadIsRefused) {
    // The system's own files report a size of 0 and still hold bytes, as a
    // manifest that grows between its status and its read would.
    auto file = open_regular_file("/proc/self/stat");
    ASSERT_TRUE(file) << file.error().message();
    auto r = Manifest::decode(std::move(*file), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid argument: manifest length changed while reading");
}

TEST(Manifest, AddedRunsJoinOnce) {
    Manifest m = sample();
    m.row_count = UINT64_MAX - 1;
    AddedRun added;
    added.run_id[0] = 9;
    added.row_count = 5;
    added.level = 0;
    apply_added_run(m, added, 95);
    ASSERT_EQ(m.runs.size(), 3u);
    EXPECT_EQ(m.runs.back(), (RunRef{9, 0, 95, 5}));
    EXPECT_EQ(m.row_count, UINT64_MAX);
    apply_added_run(m, added, 96);
    EXPECT_EQ(m.runs.size(), 3u);
}

}  // namespace
}  // namespace rerazuder::core
