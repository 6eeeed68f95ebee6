#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/encryption/key_labels.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_crypto.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using namespace testing;

constexpr std::array<uint8_t, 32> kKek{1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<uint8_t, 32> kOtherKek{9};

RunWriteOptions encrypted_options(const RunSchema& schema) {
    RunWriteOptions options = options_for(schema);
    options.kek = KeyView(kKek);
    options.column_keys = {{2, kColumnKeySchemeEquality}};
    return options;
}

RunOpenOptions with_kek(const std::array<uint8_t, 32>& kek) {
    RunOpenOptions options;
    options.kek = KeyView(kek);
    return options;
}

class EncryptedRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_run_at(dir_.at("e.sr"), encrypted_options(schema_), sample_rows(20)));
        bytes_ = read_file(dir_.at("e.sr"));
        header_ = *decode_run_header(bytes_);
    }

    Error open_mutated(std::vector<uint8_t> bytes, bool reseal, std::optional<std::array<uint8_t, 32>> kek = kKek) {
        if (reseal) reseal_digests(bytes, true);
        write_file(dir_.at("m.sr"), bytes);
        RunOpenOptions options;
        if (kek) options.kek = KeyView(*kek);
        auto run = open_run(dir_.at("m.sr"), schema_, options);
        EXPECT_FALSE(run);
        return run ? Error::other("opened") : run.error();
    }

    RunScratch dir_;
    RunSchema schema_ = two_column_schema();
    std::vector<uint8_t> bytes_;
    RunHeader header_;
};

TEST_F(EncryptedRun, OpensAndReadsWithItsKey) {
    EXPECT_EQ(header_.flags & kRunFlagEncrypted, kRunFlagEncrypted);
    EXPECT_EQ(bytes_.size(), header_.footer_offset + 80);
    EXPECT_NE(header_.stats_envelope_offset, 0u);
    auto run = open_run(dir_.at("e.sr"), schema_, with_kek(kKek));
    ASSERT_TRUE(run) << describe(run.error());
    // Statistics came back from the envelope, not from the stored directory.
    const auto stored = decode_column_directory(std::span(bytes_).subspan(header_.directory_offset));
    EXPECT_FALSE(stored->at(0).pages[0].min.has_value());
    EXPECT_TRUE(run->column(kRowIdColumn)->pages[0].min.has_value());
    ASSERT_TRUE(run->validate_rows());
    EXPECT_EQ((**run->column_values(1))[19], Value::int64(190));
}

TEST_F(EncryptedRun, TamperingAndWrongKeysAreRefused) {
    const std::string mac_failure = "decryption error: run metadata authentication failed \u2014 tampered run or wrong key";
    const std::string mode = "encryption error: sorted-run encryption mode differs from the database";
    std::vector<uint8_t> header_changed = bytes_;
    header_changed[68] ^= 1;  // epoch_created
    std::vector<uint8_t> flag_changed = bytes_;
    {
        auto dir = *decode_column_directory(std::span(bytes_).subspan(header_.directory_offset));
        dir[1].encrypted = 0;
        const auto encoded = encode_column_directory(dir);
        std::copy(encoded.begin(), encoded.end(), flag_changed.begin() + static_cast<std::ptrdiff_t>(header_.directory_offset));
    }
    std::vector<uint8_t> descriptor_changed = bytes_;
    descriptor_changed[header_.descriptor_offset + 10] ^= 1;
    std::vector<uint8_t> descriptor_long = bytes_;
    put_u64(descriptor_long, header_.descriptor_offset, 70000);  // the u32 length, then 4 descriptor bytes
    std::vector<uint8_t> mac_cut = bytes_;
    mac_cut.resize(mac_cut.size() - 32);

    EXPECT_EQ(open_mutated(header_changed, true).message(), mac_failure);
    EXPECT_EQ(open_mutated(flag_changed, true).message(), mac_failure);
    EXPECT_EQ(open_mutated(descriptor_changed, true).message(), mac_failure);
    EXPECT_EQ(open_mutated(bytes_, false, kOtherKek).message(), mac_failure);
    EXPECT_EQ(open_mutated(bytes_, false, std::nullopt).message(), mode);
    EXPECT_EQ(open_mutated(descriptor_long, true).message(),
              "invalid argument: encryption descriptor length 70000 exceeds 65536");
    EXPECT_EQ(open_mutated(mac_cut, false).message(),
              fmt::format("invalid argument: invalid sorted run layout: footer={} file={}", header_.footer_offset,
                          header_.footer_offset + 48));
    // Without re-sealed digests the footer check comes first.
    EXPECT_EQ(open_mutated(header_changed, false).kind(), ErrorKind::ChecksumMismatch);

    RunScratch plain;
    ASSERT_TRUE(write_run_at(plain.at("p.sr"), options_for(schema_), sample_rows(2)));
    EXPECT_EQ(open_run(plain.at("p.sr"), schema_, with_kek(kKek)).error().message(), mode);
}

TEST_F(EncryptedRun, PagesOpenOnlyWithTheirNonce) {
    auto run = open_run(dir_.at("e.sr"), schema_, with_kek(kKek));
    ASSERT_TRUE(run);
    const PageStat& page = run->column(1)->pages[0];
    const auto stored = std::span(bytes_).subspan(page.offset, page.compressed_len);
    EXPECT_TRUE(decrypt_page(run->encryption(), 1, 0, true, stored));
    EXPECT_EQ(decrypt_page(run->encryption(), 2, 0, true, stored).error().kind(), ErrorKind::Decryption);
    EXPECT_EQ(decrypt_page(nullptr, 1, 0, true, stored).error().text(), "encrypted page but no cipher");
    EXPECT_EQ(*decrypt_page(nullptr, 1, 0, false, stored), std::vector<uint8_t>(stored.begin(), stored.end()));
}

TEST(RunEncryptionLayout, NoncesAndMetadataMacInputs) {
    NoncePrefix prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(page_nonce(prefix, 0x0102, 0x0A0B), (GcmNonce{1, 2, 3, 4, 5, 6, 7, 8, 0x02, 0x01, 0x0B, 0x0A}));
    EXPECT_EQ(stats_envelope_nonce(prefix), (GcmNonce{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The label, then each part after its length as u64 little-endian.
    const std::vector<uint8_t> header{0xAA, 0xBB}, directory{}, descriptor{0xCC};
    std::vector<uint8_t> message(kRunMetadataMacLabel.begin(), kRunMetadataMacLabel.end());
    for (uint8_t b : {2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xCC}) {
        message.push_back(b);
    }
    EXPECT_EQ(compute_run_metadata_mac(KeyView(kKek), header, directory, descriptor),
              platform::hmac_sha256(kKek, message));
}

TEST(RunEncryptionLayout, EmptyEncryptedRunStoresNoEnvelope) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    auto header = write_run_at(dir.at("e.sr"), encrypted_options(schema), {});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->stats_envelope_offset, 0u);
    EXPECT_EQ(header->stats_envelope_len, 0u);
    auto run = open_run(dir.at("e.sr"), schema, with_kek(kKek));
    ASSERT_TRUE(run) << describe(run.error());
    EXPECT_FALSE(run->column(kRowIdColumn)->pages[0].min.has_value());
    EXPECT_TRUE(run->validate_rows());
}

}  // namespace
}  // namespace rerazuder::core
