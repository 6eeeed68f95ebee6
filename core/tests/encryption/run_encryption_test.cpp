/*
 * Checks how a run's encryption material is made, stored and reopened. make_run_encryption yields
 * a cipher, a nonce prefix, a MAC key and an encoded descriptor, and open_run_encryption rebuilds
 * the cipher from the key-encryption key (KEK) and that descriptor alone. The descriptor carries
 * the data key (DEK) and the column keys in wrapped form, each wrapped under a nonce built from
 * the run's prefix, so damage to the prefix or the wrapped DEK stops the run from opening. The
 * final test covers the in-memory map that assigns each encrypted column its scheme and derived
 * key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/encryption/run_encryption.h"
#include "core/tests/encryption/hex.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::to_hex;
using ::testing::StartsWith;

// The default seed gives bytes 30 to 4f in hex. Another seed shifts every byte, so
// sample_kek(0x31) differs from the default in all positions.
SecretKey sample_kek(uint8_t seed = 0x30) {
    std::array<uint8_t, 32> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return SecretKey(bytes);
}

// Small fixed values chosen to exercise the layout: a column id whose two bytes differ shows the
// byte order, and the second column's empty key covers a zero length.
EncryptionDescriptor sample_descriptor() {
    EncryptionDescriptor d;
    d.algo = 1;
    for (std::size_t i = 0; i < 8; ++i) d.nonce_prefix[i] = static_cast<uint8_t>(0xa0 + i);
    d.wrapped_dek = {0xde, 0xad};
    d.column_descriptors = {{0x0102, 2, {0x77}}, {7, 1, {}}};
    return d;
}

// Lengths and counts take eight bytes, column ids two, both little-endian: id 0x0102 is written as
// 02 01. Changing the field order or widths would make descriptors already written unreadable.
TEST(EncryptionDescriptorTest, BinaryFormIsExactAndRoundTrips) {
    const auto encoded = encode_encryption_descriptor(sample_descriptor());
    EXPECT_EQ(to_hex(encoded),
              "01"                                          // algo
              "a0a1a2a3a4a5a6a700000000"                    // nonce prefix, no length
              "0200000000000000dead"                        // wrapped dek
              "0200000000000000"                            // column count
              "0201" "02" "010000000000000077"              // column 0x0102, scheme 2
              "0700" "01" "0000000000000000");              // column 7, scheme 1, empty key
    // Equal size and capacity mean the encoder reserved exactly what it wrote, so the buffer
    // neither regrew nor kept spare room.
    EXPECT_EQ(encoded.size(), encoded.capacity());
    auto decoded = decode_encryption_descriptor(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, sample_descriptor());
}

TEST(EncryptionDescriptorTest, EveryTruncationIsRefused) {
    const auto encoded = encode_encryption_descriptor(sample_descriptor());
    // The last field is the second column's eight-byte key length, so even dropping the final byte
    // leaves a field incomplete. The full length is left out because it decodes.
    for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
        auto decoded = decode_encryption_descriptor(std::span(encoded).first(cut));
        ASSERT_FALSE(decoded.has_value()) << "cut at " << cut;
        EXPECT_EQ(decoded.error().kind, platform::CodecErrorKind::UnexpectedEnd);
    }
}

TEST(EncryptionDescriptorTest, HugeDeclaredCountsFailWithoutAllocating) {
    EncryptionDescriptor empty = sample_descriptor();
    // Without columns the encoding ends in the eight-byte count, so its last byte is the most
    // significant one.
    empty.column_descriptors.clear();
    auto encoded = encode_encryption_descriptor(empty);
    // The column count is the last field: claim 2^62 entries.
    encoded[encoded.size() - 1] = 0x40;
    // 0x40 in the top byte is 0x40 shifted left by 56, which is 2^62. The decoder must run out of
    // input rather than reserve room for the claimed number of entries.
    auto many_columns = decode_encryption_descriptor(encoded);
    ASSERT_FALSE(many_columns.has_value());
    EXPECT_EQ(many_columns.error().kind, platform::CodecErrorKind::UnexpectedEnd);

    // The wrapped DEK's length sits at offset 13.
    auto long_dek = encode_encryption_descriptor(empty);
    // One algo byte and twelve prefix bytes come first, so the length fills offsets 13 to 20.
    // Setting its top byte turns the length 2 into 2^62 + 2.
    long_dek[13 + 7] = 0x40;
    EXPECT_FALSE(decode_encryption_descriptor(long_dek).has_value());
}

TEST(RunEncryptionTest, MadeRunOpensWithTheKekAlone) {
    const SecretKey kek = sample_kek();
    // Id 260 does not fit in one byte, so a truncated id would show up in the derived key or the
    // nonce.
    const EncryptedColumn columns[] = {{3, kColumnKeySchemeEquality}, {260, kColumnKeySchemeOrderPreserving}};
    auto run = make_run_encryption(kek.view(), columns);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    // The prefix field has nonce size, but only its first eight bytes are filled. The four zero
    // bytes at the end leave room for a per-use suffix.
    EXPECT_TRUE(std::all_of(run->nonce_prefix.begin() + 8, run->nonce_prefix.end(), [](uint8_t b) { return b == 0; }));
    // The MAC key is a pure function of the KEK and a label, which is why it needs no place in the
    // descriptor.
    EXPECT_EQ(to_hex(run->mac_key.view()), to_hex(hkdf_expand(kek.view(), kRunMacKeyLabel).view()));

    auto descriptor = decode_encryption_descriptor(run->descriptor);
    ASSERT_TRUE(descriptor.has_value());
    // The fixed part is 1 + 12 + 8 + 8 = 29 bytes: algo, prefix, DEK length and column count. A
    // wrapped key is 32 bytes plus a 16-byte tag, 48 in all, and each column adds 2 + 1 + 8 = 11
    // bytes of header. Two columns therefore make 195 bytes.
    EXPECT_EQ(run->descriptor.size(), 29u + 48u + 2u * (11u + 48u));
    EXPECT_EQ(descriptor->algo, 1);
    EXPECT_EQ(descriptor->nonce_prefix, run->nonce_prefix);
    ASSERT_EQ(descriptor->column_descriptors.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& column = descriptor->column_descriptors[i];
        EXPECT_EQ(column.column_id, columns[i].column_id);
        EXPECT_EQ(column.scheme, columns[i].scheme);
        // A reader needs only the KEK and descriptor fields to rebuild the nonce and unwrap a
        // column key. The result must equal the key derived directly from the KEK and the column
        // id.
        auto key = unwrap_dek(kek.view(), column.wrapped_column_key,
                              column_key_wrap_nonce(run->nonce_prefix, column.column_id));
        ASSERT_TRUE(key.has_value()) << key.error().message();
        EXPECT_EQ(to_hex(key->view()), to_hex(derive_column_key(kek.view(), column.column_id).view()));
    }

    auto opened = open_run_encryption(kek.view(), run->descriptor);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->nonce_prefix, run->nonce_prefix);
    GcmNonce page_nonce{};
    std::copy_n(run->nonce_prefix.begin(), 8, page_nonce.begin());
    // The DEK itself is not compared. Sealing with the writer's cipher and opening with the
    // reader's shows that both hold the same one.
    auto page = run->cipher->encrypt(page_nonce, bytes_of("page bytes"));
    ASSERT_TRUE(page.has_value());
    auto plain = opened->cipher->decrypt(page_nonce, *page);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(*plain, testing::vec_of("page bytes"));
}

TEST(RunEncryptionTest, RunWithoutEncryptedColumnsOpens) {
    const SecretKey kek = sample_kek();
    auto run = make_run_encryption(kek.view(), {});
    ASSERT_TRUE(run.has_value());
    // With no columns the descriptor is just the fixed 29 bytes and the wrapped DEK, 77 bytes in
    // total.
    EXPECT_EQ(run->descriptor.size(), 29u + 48u);
    EXPECT_TRUE(open_run_encryption(kek.view(), run->descriptor).has_value());
}

TEST(RunEncryptionTest, TwoRunsShareColumnKeysButNothingElse) {
    const SecretKey kek = sample_kek();
    const EncryptedColumn column[] = {{9, kColumnKeySchemeEquality}};
    auto first = make_run_encryption(kek.view(), column);
    auto second = make_run_encryption(kek.view(), column);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->nonce_prefix, second->nonce_prefix);

    // Different DEKs: a page sealed by one run does not open in the other.
    GcmNonce nonce{};
    auto page = first->cipher->encrypt(nonce, bytes_of("page"));
    ASSERT_TRUE(page.has_value());
    // Both ciphers get the same all-zero nonce, so the key is the only thing that can make the
    // second one refuse the page.
    EXPECT_FALSE(second->cipher->decrypt(nonce, *page).has_value());

    auto a = decode_encryption_descriptor(first->descriptor);
    auto b = decode_encryption_descriptor(second->descriptor);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(a->wrapped_dek, b->wrapped_dek);
    const auto& wrapped_a = a->column_descriptors.at(0).wrapped_column_key;
    const auto& wrapped_b = b->column_descriptors.at(0).wrapped_column_key;
    // The same column key under the same KEK still wraps to different bytes, because each run's
    // prefix gives a different wrapping nonce.
    EXPECT_NE(wrapped_a, wrapped_b);
    // Each wrapped key has to be unwrapped with the prefix of its own run; only then do the two
    // plaintext keys turn out equal.
    auto key_a = unwrap_dek(kek.view(), wrapped_a, column_key_wrap_nonce(a->nonce_prefix, 9));
    auto key_b = unwrap_dek(kek.view(), wrapped_b, column_key_wrap_nonce(b->nonce_prefix, 9));
    ASSERT_TRUE(key_a.has_value() && key_b.has_value());
    EXPECT_TRUE(std::ranges::equal(key_a->view(), key_b->view()));
}

// After the shared eight bytes the DEK's nonce ends in zeros, while a column key's nonce carries a
// suffix that includes the column id. Keys wrapped under one KEK within a run must not share a
// nonce, since GCM breaks down when a key and nonce pair is reused.
TEST(RunEncryptionTest, WrappingNoncesFollowThePrefix) {
    NoncePrefix prefix{};
    for (std::size_t i = 0; i < 8; ++i) prefix[i] = static_cast<uint8_t>(i + 1);
    prefix[8] = 0xee;  // only the first 8 bytes of the prefix count
    EXPECT_EQ(to_hex(dek_wrap_nonce(prefix)), "010203040506070800000000");
    EXPECT_EQ(to_hex(column_key_wrap_nonce(prefix, 0x0102)), "010203040506070801020100");
}

TEST(RunEncryptionTest, CorruptOrForeignDescriptorsAreRefused) {
    const SecretKey kek = sample_kek();
    auto run = make_run_encryption(kek.view(), {});
    ASSERT_TRUE(run.has_value());

    std::vector<uint8_t> algo_two = run->descriptor;
    algo_two[0] = 2;
    std::vector<uint8_t> bad_prefix = run->descriptor;
    // Offset 4 falls in the prefix, which starts at offset 1, and within the eight bytes that feed
    // the nonce. A flip in its last four bytes would not change the unwrapping nonce.
    bad_prefix[4] ^= 1;  // changes the unwrapping nonce
    std::vector<uint8_t> bad_dek = run->descriptor;
    // The wrapped DEK starts at 1 + 12 + 8 = 21, so offset 30 is its tenth byte. The descriptor
    // still parses and only authentication can notice the change.
    bad_dek[30] ^= 1;
    const SecretKey other_kek = sample_kek(0x31);

    // The cases fail at three stages: an unknown algo, input that ends too early, and a DEK that
    // does not authenticate. The 40-byte cut keeps the DEK's length of 48 but only 19 of its
    // bytes.
    const struct {
        const char* what;
        Result<OpenedRunEncryption> result;
        std::string text;
    } cases[] = {
        {"algo 2", open_run_encryption(kek.view(), algo_two), "unsupported encryption algo 2"},
        {"cut inside wrapped dek", open_run_encryption(kek.view(), std::span(run->descriptor).first(40)),
         "bad encryption descriptor: io error: failed to fill whole buffer"},
        {"empty", open_run_encryption(kek.view(), {}),
         "bad encryption descriptor: io error: failed to fill whole buffer"},
        {"nonce prefix", open_run_encryption(kek.view(), bad_prefix), "dek unwrap: "},
        {"wrapped dek", open_run_encryption(kek.view(), bad_dek), "dek unwrap: "},
        {"wrong kek", open_run_encryption(other_kek.view(), run->descriptor), "dek unwrap: "},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error().kind(), ErrorKind::Decryption) << c.what;
        // Only the start of the text is compared, so whatever detail follows "dek unwrap: " may
        // vary.
        EXPECT_THAT(c.result.error().text(), StartsWith(c.text)) << c.what;
    }
}

TEST(ColumnKeysTest, EncryptedColumnsGetTheirSchemeAndDerivedKey) {
    const SecretKey kek = sample_kek();
    const ColumnFlagsView columns[] = {
        {1, 0x02},                        // primary key, plain
        {2, kColumnFlagEncrypted},        // learned-range index: order-preserving
        {3, kColumnFlagEncrypted | 0x02}, // bitmap index only: equality
        {4, 0x01},                        // plain
        {256, kColumnFlagEncrypted},      // no index: equality
    };
    // Column 4 is listed although it is not encrypted: an index alone must not earn a column a
    // key.
    const uint16_t learned_range_columns[] = {2, 4};
    ColumnKeyMap keys;
    build_column_keys(columns, learned_range_columns, kek.view(), keys);

    ASSERT_EQ(keys.size(), 3u);
    const struct {
        uint16_t id;
        uint8_t scheme;
    } expected[] = {{2, kColumnKeySchemeOrderPreserving}, {3, kColumnKeySchemeEquality}, {256, kColumnKeySchemeEquality}};
    for (const auto& e : expected) {
        // This has to be an assertion that stops the test, because at() throws for an id the map
        // lacks.
        ASSERT_TRUE(keys.contains(e.id)) << e.id;
        EXPECT_EQ(keys.at(e.id).scheme, e.scheme) << e.id;
        // Uses the same derivation that the wrapped keys of a run are checked against, so keys
        // built here match those stored in descriptors.
        EXPECT_EQ(to_hex(keys.at(e.id).key.view()), to_hex(derive_column_key(kek.view(), e.id).view())) << e.id;
    }

    // Rebuilding after the learned-range index is gone replaces the entry.
    build_column_keys(columns, {}, kek.view(), keys);
    // The map is filled in place and still holds the order-preserving entry from the first call.
    // Keeping that stale scheme would produce index keys of the wrong kind for column 2.
    EXPECT_EQ(keys.at(2).scheme, kColumnKeySchemeEquality);
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace rerazuder::core
