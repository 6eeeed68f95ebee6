#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/key_labels.h"
#include "platform/include/hashing.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/segment_reader.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/wal/wal_limits.h"
#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::flip_byte;
using wal_test::read_bytes;
using wal_test::ScratchDir;
using wal_test::write_bytes;

const std::array<uint8_t, 32> kKey = {1, 2, 3};

FrameCipherPtr cipher() { return *new_frame_cipher(kKey); }

struct SegmentFixture : ::testing::Test {
    ScratchDir dir;
    DurableDir root = dir.root();
    std::string path = dir.file("seg-000003.wal");

    SegmentWriter writer(uint64_t base, FrameCipherPtr c = nullptr) {
        auto w = SegmentWriter::create_in_dir(root, 3, base, std::move(c), Digest32{});
        EXPECT_TRUE(w.has_value());
        return std::move(*w);
    }
    Result<SegmentReader> reader(FrameCipherPtr c = nullptr) {
        auto file = open_regular_file(path);
        EXPECT_TRUE(file.has_value());
        return SegmentReader::open(std::move(*file), path, std::move(c), true, 3);
    }
    // Reads to the first refusal or the end.
    Result<std::vector<WalRecord>> read_all(FrameCipherPtr c = nullptr) {
        auto r = reader(std::move(c));
        if (!r) return fail(r.error());
        std::vector<WalRecord> out;
        while (true) {
            auto next = r->next_frame();
            if (!next) return fail(next.error());
            if (!*next) return out;
            out.push_back(std::move(**next));
        }
    }
};

TEST(SegmentNames, CanonicalFormAndParsing) {
    const std::vector<std::pair<uint64_t, std::string>> names = {
        {0, "seg-000000.wal"},          {7, "seg-000007.wal"},
        {999'999, "seg-999999.wal"},    {1'234'567, "seg-1234567.wal"},
        {UINT64_MAX, "seg-18446744073709551615.wal"},
    };
    for (const auto& [number, name] : names) {
        EXPECT_EQ(segment_file_name(number), name) << number;
        EXPECT_EQ(parse_segment_file_name(name), number) << name;
    }
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"seg-000007.wal", 7}, {"seg-7.wal", 7}, {"seg-+7.wal", 7},
        {"seg-18446744073709551615.wal", UINT64_MAX}, {"seg-18446744073709551616.wal", std::nullopt},
        {"seg-+.wal", std::nullopt}, {"seg-.wal", std::nullopt}, {"seg-1a.wal", std::nullopt},
        {"seg-1.wa", std::nullopt}, {"seg--1.wal", std::nullopt},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(parse_segment_file_name(name), number) << name;
}

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The persisted layouts, byte for byte: segments and sealed frames written
// before must stay readable.
TEST(SegmentFormat, HeaderAadAndNonceLayouts) {
    Digest32 digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xC0 + i);

    const SegmentHeaderBytes header = segment_header_bytes(true, 0x1112131415161718, 0x2122232425262728, digest);
    EXPECT_EQ(Bytes(header.begin(), header.end()),
              concat({kSegmentMagic,
                      Bytes{4, 0, 1, 0, 0, 0, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
                            0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21},
                      digest}));

    const FrameAad aad = frame_aad(digest, 0x0102030405060708, 0x0A0B0C0D, 0x1112131415161718,
                                   0x2122232425262728, 0x3132333435363738);
    EXPECT_EQ(Bytes(aad.begin(), aad.end()),
              concat({kLogFrameAadLabel, digest,
                      Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A,
                            0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
                            0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,
                            0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31}}));

    // The segment number big-endian, then the frame counter little-endian.
    const GcmNonce nonce = frame_nonce(0x0102030405060708, 0x0A0B0C0D);
    EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST_F(SegmentFixture, FrameHeaderLayout) {
    {
        auto w = writer(0x0102);
        ASSERT_TRUE(w.write_frame(0x0A0B, Op{Op::TxnAbort{}}).has_value());
        ASSERT_TRUE(w.sync().has_value());
    }
    const Bytes bytes = read_bytes(path);
    ASSERT_GT(bytes.size(), kSegmentHeaderSize + kFrameHeaderSize);
    const Bytes frame(bytes.begin() + kSegmentHeaderSize, bytes.end());
    const size_t payload_len = frame.size() - kFrameHeaderSize;
    ASSERT_LT(payload_len, 256u);
    // Payload length u32, CRC-32C u32, sequence u64, transaction id u64.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{static_cast<uint8_t>(payload_len), 0, 0, 0}));
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.begin() + 24),
              (Bytes{0x03, 0x01, 0, 0, 0, 0, 0, 0, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0}));
    const uint32_t crc = platform::crc32c(std::span(frame).subspan(8));
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 8),
              (Bytes{static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                     static_cast<uint8_t>(crc >> 24)}));
}

TEST_F(SegmentFixture, NewSegmentIsItsHeaderAndNumbersFollowTheBase) {
    auto w = writer(41);
    auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kSegmentHeaderSize);
    EXPECT_EQ(w.header_digest(), platform::sha256(bytes));
    EXPECT_EQ(*w.write_frame(5, wal_test::put_op(1)), 42u);
    EXPECT_EQ(*w.write_frame(5, Op{Op::TxnAbort{}}), 43u);
    ASSERT_TRUE(w.sync().has_value());
    auto records = read_all();
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].sequence, 42u);
    EXPECT_EQ((*records)[1].op, Op{Op::TxnAbort{}});
}

// The reader's fills grow from 8 KiB to 1 MiB: frames that straddle a fill,
// fill it exactly or are larger than any fill all come back as written.
TEST_F(SegmentFixture, FramesOfEverySizeReadBackAcrossTheReadersFills) {
    const std::vector<size_t> sizes = {1, 8'000, 8'200, 100, 16'300, 40'000, (size_t{1} << 20) - 30,
                                       (size_t{1} << 20) + 1, 3, 3u << 20, 70'000, 5};
    for (const bool sealed : {false, true}) {
        std::filesystem::remove(path);
        auto w = writer(0, sealed ? cipher() : nullptr);
        std::vector<Op> written;
        for (size_t i = 0; i < 4; ++i) {
            for (size_t size : sizes) {
                Op op{Op::Put{i, std::vector<uint8_t>(size, static_cast<uint8_t>(size + i))}};
                written.push_back(op);
                ASSERT_TRUE(w.write_frame(7, std::move(op)).has_value());
            }
        }
        ASSERT_TRUE(w.sync().has_value());
        // The running digest took every byte in file order, the pieces
        // larger than the buffer (read back from the file) among them.
        auto digest = w.digest();
        ASSERT_TRUE(digest.has_value()) << digest.error().message();
        EXPECT_EQ(*digest, platform::sha256(read_bytes(path))) << sealed;
        auto records = read_all(sealed ? cipher() : nullptr);
        ASSERT_TRUE(records.has_value()) << records.error().message();
        ASSERT_EQ(records->size(), written.size()) << sealed;
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ((*records)[i].op, written[i]) << sealed << " frame " << i;
            EXPECT_EQ((*records)[i].sequence, i + 1) << sealed << " frame " << i;
        }
    }
}

// Pieces larger than the buffer are hashed on the digest's own thread,
// read back from the file, while later frames are written: a digest taken
// at any point, or by a writer the first was moved into, is that of every
// byte before it in file order, small frames queued behind a large one
// included.
TEST_F(SegmentFixture, DigestTakenAnywhereCoversEveryByteWrittenBefore) {
    const size_t large = (size_t{3} << 20) + 5;
    struct Step {
        size_t payload;
        bool digest_here;
    };
    const std::vector<Step> steps = {{large, true}, {40, false}, {large, false}, {large, false}, {10, true},
                                     {large, false}, {large, true}, {7, true}};
    for (const bool sealed : {false, true}) {
        std::filesystem::remove(path);
        auto w = writer(0, sealed ? cipher() : nullptr);
        for (size_t i = 0; i < steps.size(); ++i) {
            Op op{Op::Put{i, std::vector<uint8_t>(steps[i].payload, static_cast<uint8_t>(i + 1))}};
            ASSERT_TRUE(w.write_frame(7, std::move(op)).has_value());
            if (!steps[i].digest_here) continue;
            ASSERT_TRUE(w.flush().has_value());
            auto digest = w.digest();
            ASSERT_TRUE(digest.has_value()) << digest.error().message();
            EXPECT_EQ(*digest, platform::sha256(read_bytes(path))) << sealed << " step " << i;
        }
        // Moved while the last large piece may still be read back.
        ASSERT_TRUE(w.write_frame(7, Op{Op::Put{9, std::vector<uint8_t>(large, 0x5a)}}).has_value());
        SegmentWriter moved = std::move(w);
        ASSERT_TRUE(moved.flush().has_value());
        auto digest = moved.digest();
        ASSERT_TRUE(digest.has_value()) << digest.error().message();
        EXPECT_EQ(*digest, platform::sha256(read_bytes(path))) << sealed;
        EXPECT_EQ(moved.length(), std::filesystem::file_size(path)) << sealed;
        auto records = read_all(sealed ? cipher() : nullptr);
        ASSERT_TRUE(records.has_value()) << records.error().message();
        EXPECT_EQ(records->size(), steps.size() + 1) << sealed;
    }
}

// A transaction's frames wait for the sync of its commit point: none is
// synced on its own, however many bytes they come to, while the buffer's
// fills go out to the file as they come.
TEST_F(SegmentFixture, FramesAreSyncedOnlyByTheCommitSync) {
    auto w = writer(0);
    const uint64_t synced_length = w.length();
    for (const size_t size : {size_t{100}, size_t{70'000}, size_t{3} << 20, size_t{5}, size_t{600'000},
                              size_t{600'000}}) {
        ASSERT_TRUE(w.write_frame(7, Op{Op::Put{1, std::vector<uint8_t>(size, 0x5A)}}).has_value());
    }
    EXPECT_EQ(w.bytes_since_sync(), w.length() - synced_length);
    EXPECT_GE(read_bytes(path).size() + SegmentWriter::kBufferSize, w.length());
    ASSERT_TRUE(w.sync().has_value());
    EXPECT_EQ(w.bytes_since_sync(), 0u);
    EXPECT_EQ(read_bytes(path).size(), w.length());
    auto records = read_all();
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_EQ(records->size(), 6u);
}

TEST_F(SegmentFixture, SequenceNamespaceIsNeverExhaustedSilently) {
    auto w = writer(UINT64_MAX - 1);
    auto r = w.write_frame(1, Op{Op::TxnAbort{}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "table is full: WAL sequence namespace exhausted");
    std::filesystem::remove(path);
    auto created = SegmentWriter::create_in_dir(root, 3, UINT64_MAX, nullptr, Digest32{});
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().is(ErrorKind::Full));
}

TEST_F(SegmentFixture, OversizedPayloadIsRefusedBeforeAnythingIsAssigned) {
    auto w = writer(0, cipher());
    // Encoded 64 MiB - 16 + 1 plus the tag: one byte over the reader's limit.
    const size_t rows = kMaxFramePayload - 16 - 36 + 1;
    auto r = w.write_frame(1, Op{Op::Put{1, std::vector<uint8_t>(rows)}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("invalid argument: wal payload too large: {} bytes", kMaxFramePayload + 1));
    EXPECT_EQ(w.next_sequence(), 1u);
    EXPECT_EQ(w.frame_counter(), 0u);
    // Exactly at the limit is written and read back.
    EXPECT_EQ(*w.write_frame(1, Op{Op::Put{1, std::vector<uint8_t>(rows - 1)}}), 1u);
    ASSERT_TRUE(w.sync().has_value());
    auto records = read_all(cipher());
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_EQ(records->size(), 1u);
}

TEST_F(SegmentFixture, DamagedFramesAreRefusedWithTheirOffset) {
    {
        auto w = writer(0);
        ASSERT_TRUE(w.write_frame(1, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(w.sync().has_value());
    }
    const auto good = read_bytes(path);
    const uint64_t frame = kSegmentHeaderSize;
    auto set_len = [&](uint32_t len) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[frame + i] = static_cast<uint8_t>(len >> (8 * i));
        return b;
    };
    auto stray = [&](size_t n) {
        auto b = good;
        b.insert(b.end(), n, 0);
        return b;
    };
    auto flipped = [&](size_t at) {
        auto b = good;
        b[at] ^= 0x10;
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const uint64_t end = good.size();
    const std::vector<Case> cases = {
        {stray(1), fmt::format("torn wal write detected at offset {}", end)},
        {stray(3), fmt::format("torn wal write detected at offset {}", end)},
        {set_len(0), "corrupt wal record at offset 62: zero-length WAL frames are not valid"},
        {set_len(67'108'865), "corrupt wal record at offset 62: WAL frame length 67108865 exceeds limit"},
        {flipped(frame + 8), "corrupt wal record at offset 62: crc mismatch"},
        {flipped(frame + 23), "corrupt wal record at offset 62: crc mismatch"},
        {flipped(end - 1), "corrupt wal record at offset 62: crc mismatch"},
        {std::vector<uint8_t>(good.begin(), good.end() - 1), "torn wal write detected at offset 62"},
    };
    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        auto r = read_all();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(SegmentFixture, RecordIdentityMustMatchTheFrame) {
    // A frame whose CRC is right but whose record carries another sequence.
    auto w = writer(0);
    ASSERT_TRUE(w.sync().has_value());
    auto bytes = read_bytes(path);
    const auto payload = encode_wal_record(WalRecord{9, 1, Op{Op::TxnAbort{}}});
    std::vector<uint8_t> header(24, 0);
    header[0] = static_cast<uint8_t>(payload.size());
    header[8] = 1;   // sequence 1
    header[16] = 1;  // txn 1
    std::vector<uint8_t> covered(header.begin() + 8, header.end());
    covered.insert(covered.end(), payload.begin(), payload.end());
    const uint32_t crc = platform::crc32c(covered);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    write_bytes(path, bytes);
    auto r = read_all();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "corrupt wal record at offset 62: WAL outer and authenticated record identity differ");
}

TEST_F(SegmentFixture, HeaderChecks) {
    { writer(0); }
    const auto good = read_bytes(path);
    auto edit = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {edit(0, 'X'), "magic mismatch in wal"},
        {edit(8, 5), "unsupported wal storage version 5"},
        {edit(12, 1), "corrupt wal record at offset 10: invalid WAL header flags"},
        {edit(10, 2), "corrupt wal record at offset 10: invalid WAL header flags"},
        {edit(22, 4), "corrupt wal record at offset 0: WAL header segment 4 does not match filename segment 3"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 61), "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        auto r = reader();
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
}

TEST_F(SegmentFixture, SealedFramesCannotMoveOrBeReadWithoutTheKey) {
    {
        auto w = writer(0, cipher());
        ASSERT_TRUE(w.write_frame(1, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(w.write_frame(1, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(w.sync().has_value());
    }
    auto good = read_all(cipher());
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->size(), 2u);

    auto no_key = reader();
    ASSERT_FALSE(no_key.has_value());
    EXPECT_TRUE(no_key.error().is(ErrorKind::Decryption));

    // Swap the two frames: each now sits at the other's counter.
    auto bytes = read_bytes(path);
    const size_t frame_len = (bytes.size() - kSegmentHeaderSize) / 2;
    std::vector<uint8_t> swapped(bytes.begin(), bytes.begin() + kSegmentHeaderSize);
    swapped.insert(swapped.end(), bytes.begin() + kSegmentHeaderSize + frame_len, bytes.end());
    swapped.insert(swapped.end(), bytes.begin() + kSegmentHeaderSize, bytes.begin() + kSegmentHeaderSize + frame_len);
    write_bytes(path, swapped);
    auto r = read_all(cipher());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::Decryption));
    EXPECT_TRUE(r.error().text().starts_with("WAL frame decryption failed")) << r.error().text();
}

TEST_F(SegmentFixture, SingleSegmentLogSkipsOnlyATornTail) {
    {
        auto w = writer(0);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write_frame(1, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(w.sync().has_value());
    }
    const auto good = read_bytes(path);
    auto torn = good;
    torn.resize(good.size() - 3);
    write_bytes(path, torn);
    auto tail = read_segment_file(path, nullptr);
    ASSERT_TRUE(tail.has_value()) << tail.error().message();
    EXPECT_EQ(tail->size(), 2u);

}

}  // namespace
}  // namespace rerazuder::core
