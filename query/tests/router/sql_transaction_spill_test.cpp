#include "query/src/router/sql_transaction_spill.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "query/src/records/pending_sql_op_codec.h"
#include "query/tests/router/staging_fixtures.h"

namespace rerazuder::query {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct WrittenSpill {
    std::shared_ptr<SqlTransactionSpill> spill;
    std::vector<std::uint64_t> offsets;
};

// Three frames of equal length.
WrittenSpill three_frames() {
    auto spill = SqlTransactionSpill::create();
    EXPECT_TRUE(spill);
    WrittenSpill out{*spill, {}};
    for (std::int64_t id = 1; id <= 3; ++id) {
        auto offset = out.spill->write_frame(encode_pending_sql_op(test::put_row(id)));
        EXPECT_TRUE(offset);
        out.offsets.push_back(*offset);
    }
    return out;
}

Bytes read_bytes(int fd, std::uint64_t offset, std::size_t n) {
    Bytes out(n);
    EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
    return out;
}

void write_bytes(int fd, std::uint64_t offset, const Bytes& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

// The error reading all three frames ends with, or "" when they read.
std::string read_three(const std::shared_ptr<SqlTransactionSpill>& spill) {
    SpillFrameReader reader(spill, 0, 0);
    for (std::int64_t id = 1; id <= 3; ++id) {
        auto plaintext = reader.next_frame();
        if (!plaintext) return to_string(plaintext.error());
        EXPECT_EQ(decode_pending_sql_op(*plaintext).value(), test::put_row(id));
    }
    return "";
}

TEST(SqlTransactionSpillTest, AssociatedDataBindsIndexLengthAndCounter) {
    const auto aad = build_spill_associated_data(0x0102030405060708, 0x0A0B0C0D, 0x1112131415161718);
    ASSERT_EQ(aad.size(), 50u);
    const Bytes tail(aad.begin() + 30, aad.end());
    EXPECT_EQ(tail, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18}));
    EXPECT_EQ(build_spill_associated_data(0, 16, 0), build_spill_associated_data(0, 16, 0));
    EXPECT_NE(build_spill_associated_data(1, 16, 0), build_spill_associated_data(0, 16, 0));
}

TEST(SqlTransactionSpillTest, FramesAreLaidOutAsLengthNonceAndSealedBytes) {
    WrittenSpill written = three_frames();
    const int fd = written.spill->file();
    const std::uint64_t plaintext = encode_pending_sql_op(test::put_row(1)).size();
    const Bytes first = read_bytes(fd, 0, 16);
    const Bytes second = read_bytes(fd, written.offsets[1], 16);
    EXPECT_EQ(written.offsets[1], 16 + plaintext + 16);
    EXPECT_EQ(first[0] | first[1] << 8 | first[2] << 16 | first[3] << 24, static_cast<int>(plaintext + 16));
    // One prefix per spill; counters 0 and 1, big-endian.
    EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 8), Bytes(second.begin() + 4, second.begin() + 8));
    EXPECT_EQ(Bytes(first.begin() + 8, first.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(second.begin() + 8, second.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    // Another spill, another prefix (a 2^-32 chance of a false failure).
    WrittenSpill other = three_frames();
    EXPECT_NE(read_bytes(other.spill->file(), 4, 4), Bytes(first.begin() + 4, first.begin() + 8));
    EXPECT_EQ(read_three(written.spill), "");
}

TEST(SqlTransactionSpillTest, DamagedFramesAreRefusedBeforeDecrypting) {
    struct Case {
        const char* name;
        std::function<void(int fd, const std::vector<std::uint64_t>& offsets)> damage;
        std::string error;
    };
    const auto le32 = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 24)};
    };
    const auto flip = [](int fd, std::uint64_t at) {
        Bytes byte = read_bytes(fd, at, 1);
        byte[0] ^= 0x01;
        write_bytes(fd, at, byte);
    };
    const std::string state = "invalid query state: ";
    const Case cases[] = {
        {"a length of 67,108,881",
         [&](int fd, const auto& at) { write_bytes(fd, at[1], le32(67'108'881)); },
         state + "SQL transaction spill frame exceeds limit"},
        // The largest length passes its check; the body it names is not there.
        {"a length of 67,108,880", [&](int fd, const auto& at) { write_bytes(fd, at[1], le32(67'108'880)); },
         "rerazuder error: io error: failed to fill whole buffer"},
        {"a counter equal to the one before",
         [&](int fd, const auto& at) { write_bytes(fd, at[1] + 8, read_bytes(fd, at[0] + 8, 8)); },
         state + "SQL transaction spill nonce order invalid"},
        {"a flipped byte of the sealed data", [&](int fd, const auto& at) { flip(fd, at[2] - 1); },
         state + "SQL transaction spill authentication failed"},
        {"a flipped byte of the ciphertext's start", [&](int fd, const auto& at) { flip(fd, at[1] + 16); },
         state + "SQL transaction spill authentication failed"},
        {"a changed prefix", [&](int fd, const auto& at) { flip(fd, at[1] + 4); },
         state + "SQL transaction spill nonce prefix mismatch"},
        {"a counter raised", [&](int fd, const auto& at) { flip(fd, at[1] + 14); },
         state + "SQL transaction spill authentication failed"},
        // Frames swapped: the first place now holds counter 1 under index 0.
        {"two frames swapped",
         [&](int fd, const auto& at) {
             const Bytes a = read_bytes(fd, at[0], at[1] - at[0]);
             write_bytes(fd, at[0], read_bytes(fd, at[1], at[1] - at[0]));
             write_bytes(fd, at[1], a);
         },
         state + "SQL transaction spill authentication failed"},
        {"a length shorter than the tag", [&](int fd, const auto& at) { write_bytes(fd, at[1], le32(3)); },
         state + "SQL transaction spill authentication failed"},
        {"a file cut inside a frame", [&](int fd, const auto& at) { ASSERT_EQ(::ftruncate(fd, at[2] + 20), 0); },
         "rerazuder error: io error: failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrittenSpill written = three_frames();
        c.damage(written.spill->file(), written.offsets);
        EXPECT_EQ(read_three(written.spill), c.error);
    }
}

TEST(SqlTransactionSpillTest, ACutSpillKeepsItsCounterRising) {
    WrittenSpill written = three_frames();
    ASSERT_TRUE(written.spill->cut_back(written.offsets[1], 1));
    EXPECT_EQ(written.spill->frame_count(), 1u);
    EXPECT_EQ(written.spill->end_offset(), written.offsets[1]);
    auto offset = written.spill->write_frame(encode_pending_sql_op(test::put_row(2)));
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, written.offsets[1]);
    // Index 1 again, counter 3: above every counter this key has sealed.
    EXPECT_EQ(read_bytes(written.spill->file(), *offset + 8, 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
    SpillFrameReader reader(written.spill, 0, 0);
    for (std::int64_t id = 1; id <= 2; ++id) {
        auto plaintext = reader.next_frame();
        ASSERT_TRUE(plaintext) << to_string(plaintext.error());
        EXPECT_EQ(decode_pending_sql_op(*plaintext).value(), test::put_row(id));
    }
}

}  // namespace
}  // namespace rerazuder::query
