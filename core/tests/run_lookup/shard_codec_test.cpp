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

    struct Case {
        std::vector<LookupEntryView> entries;
        IoErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{5, one}, {4, one}}, IoErrorKind::InvalidData, "run-lookup row_id sequence is not non-decreasing"},
        // A row before the last of the entry before it.
        {{{5, one, 3}, {6, one}}, IoErrorKind::InvalidData, "run-lookup row_id sequence is not non-decreasing"},
        {{{5, one, 0}}, IoErrorKind::InvalidInput, "run-lookup entry holds no rows"},
        {{{std::numeric_limits<uint64_t>::max() - 1, one, 3}}, IoErrorKind::InvalidInput,
         "run-lookup entry runs past the largest row id"},
    };
    for (const Case& c : cases) {
        auto refused = encode_lookup_shard(c.entries, kFingerprint);
        ASSERT_FALSE(refused.has_value()) << c.text;
        EXPECT_EQ(refused.error().kind(), c.kind);
        EXPECT_EQ(refused.error().text(), c.text);
    }
    const std::vector<LookupEntryView> to_the_largest = {{std::numeric_limits<uint64_t>::max() - 1, one, 2}};
    EXPECT_TRUE(encode_lookup_shard(to_the_largest, kFingerprint).has_value());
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

// `entries` entries of a shard declaring `declared`: rows 5, 6, ... with
// the same one locator, a stretch a load skips through.
Bytes stretch(uint32_t declared, std::size_t entries) {
    Bytes out;
    out.header(kFingerprint, declared);
    for (std::size_t i = 0; i < entries; ++i) {
        out.raw({static_cast<uint8_t>(i == 0 ? 5 : 1)}).u32(1).locator_head(9, 1, 1).raw({0, 0, 1});
    }
    return out;
}

TEST(ShardCodecTest, WritesASpanPerStretchOfRowsAndReadsTheRowFormAsBefore) {
    const std::vector<RunLocator> shared{testing::locator(9, 1, 1)};
    const std::vector<RunLocator> equal = shared;
    const std::vector<RunLocator> stamped{testing::locator(8, 2, 3, testing::hlc(4), testing::hlc(5), false)};
    const std::vector<LookupEntryView> entries = {
        {5, shared}, {6, shared}, {8, equal}, {8, {}}, {200, stamped}, {201, stamped}, {202, shared}};
    const LookupEntries listed = {{5, shared}, {6, shared}, {8, {}}, {200, stamped}, {201, stamped}, {202, shared}};
    auto plain = [](Bytes& out) { out.u32(1).locator_head(9, 1, 1).raw({0, 0, 1}); };
    auto stamp = [](Bytes& out) { out.u32(1).locator_head(8, 2, 3).present_hlc(4).present_hlc(5).raw({0}); };

    // The span form: distance from the span before, rows after the first, list.
    Bytes spans;
    spans.header(kFingerprint, 5, "TLKS");
    spans.raw({5, 1});
    plain(spans);
    spans.raw({2, 0});
    plain(spans);
    spans.raw({0, 0}).u32(0);
    // A distance of 192 takes two bytes.
    spans.raw({0xC0, 0x01, 1});
    stamp(spans);
    spans.raw({1, 0});
    plain(spans);
    auto encoded = encode_lookup_shard(entries, kFingerprint);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().text();
    EXPECT_EQ(*encoded, spans.sealed());

    // The row form the writer wrote before, an entry per row: read as it was.
    Bytes rows;
    rows.header(kFingerprint, 7);
    for (const uint8_t delta : {5, 1, 2}) plain(rows.raw({delta}));
    rows.raw({0}).u32(0);
    stamp(rows.raw({0xC0, 0x01}));
    stamp(rows.raw({1}));
    plain(rows.raw({1}));
    for (const auto& [what, bytes] : {std::pair{"span form", spans.sealed()}, std::pair{"row form", rows.sealed()}}) {
        ScratchDir dir;
        write_file(shard_path(dir.path(), 5), bytes);
        auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
        ASSERT_TRUE(loaded.has_value()) << what << ": " << loaded.error().text();
        EXPECT_EQ(loaded->entries(), listed) << what;
    }
}

TEST(ShardCodecTest, SpansLongerThanASpanMaySplitAndLoadWhole) {
    const std::vector<RunLocator> one{testing::locator(9, 1, 1)};
    const std::vector<RunLocator> two{testing::locator(8, 2, 3)};
    constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
    const uint64_t rows = 2 * kMost + 2;
    // Given as one entry and as rows that continue it.
    const std::vector<LookupEntryView> entries = {{10, one, rows - 1}, {10 + rows - 1, one}, {10 + rows, two}};
    auto encoded = encode_lookup_shard(entries, kFingerprint);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().text();
    Bytes expected;
    expected.header(kFingerprint, 4, "TLKS");
    expected.raw({10}).varint(kMost - 1).list(one);
    expected.raw({1}).varint(kMost - 1).list(one);
    expected.raw({1, 1}).list(one);
    expected.raw({1, 0}).list(two);
    EXPECT_EQ(*encoded, expected.sealed());

    ScratchDir dir;
    write_file(shard_path(dir.path(), 10), *encoded);
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_FALSE(loaded->lookup(9));
    for (const uint64_t row : {uint64_t{10}, 9 + kMost, 10 + kMost, 10 + 2 * kMost, 9 + rows}) {
        const auto found = loaded->lookup(row);
        ASSERT_TRUE(found.has_value()) << row;
        EXPECT_EQ(std::vector<RunLocator>(found->begin(), found->end()), one) << row;
    }
    const auto last = loaded->lookup(10 + rows);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(std::vector<RunLocator>(last->begin(), last->end()), two);
    EXPECT_FALSE(loaded->lookup(11 + rows));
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
        {"row id past u64 in a stretch",
         Bytes()
             .header(kFingerprint, 3)
             .raw({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})
             .u32(0)
             .raw({0x01})
             .u32(0)
             .raw({0x01})
             .u32(0)
             .sealed(),
         IoErrorKind::InvalidData, "run-lookup shard varint overflows u64"},
        {"locator fields cut after a stretch", stretch(102, 101).raw({1}).u32(1).fill(20, 0).sealed(),
         IoErrorKind::UnexpectedEof, "run-lookup shard truncates locator fields"},
        {"fewer entries than declared after a stretch", stretch(102, 101).sealed(), IoErrorKind::InvalidData,
         "run-lookup varint is truncated or too long"},
        {"byte after a stretch", stretch(101, 101).raw({1}).sealed(), IoErrorKind::InvalidData,
         "run-lookup shard has trailing bytes after declared key count"},
        {"span without its rows", Bytes().header(kFingerprint, 1, "TLKS").raw({5}).sealed(),
         IoErrorKind::InvalidData, "run-lookup varint is truncated or too long"},
        {"span of 2^32 - 1 rows after the first", Bytes().header(kFingerprint, 1, "TLKS").raw({5}).varint(0xFFFFFFFF).u32(0).sealed(),
         IoErrorKind::InvalidData, "run-lookup shard span holds more rows than a span may"},
        {"span past the largest row id",
         Bytes().header(kFingerprint, 1, "TLKS").varint(std::numeric_limits<uint64_t>::max() - 1).raw({2}).u32(0).sealed(),
         IoErrorKind::InvalidData, "run-lookup shard varint overflows u64"},
        {"span after one ending at the largest row id",
         Bytes()
             .header(kFingerprint, 2, "TLKS")
             .varint(std::numeric_limits<uint64_t>::max() - 1)
             .raw({1})
             .u32(0)
             .raw({1, 0})
             .u32(0)
             .sealed(),
         IoErrorKind::InvalidData, "run-lookup shard varint overflows u64"},
        {"span list cut", Bytes().header(kFingerprint, 1, "TLKS").raw({5, 3}).u32(1).fill(20, 0).sealed(),
         IoErrorKind::UnexpectedEof, "run-lookup shard truncates locator fields"},
        {"byte after the declared spans", Bytes().header(kFingerprint, 1, "TLKS").raw({5, 3}).u32(0).raw({0}).sealed(),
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

TEST(ShardCodecTest, StretchesOfRepeatedEntriesLoadAsEveryEntryAlone) {
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    const std::vector<RunLocator> one{testing::locator(9, 1, 1)};
    const std::vector<RunLocator> two{testing::locator(8, 2, 3, testing::hlc(4), testing::hlc(5), false),
                                      testing::locator(9, 1, 1)};
    const std::vector<RunLocator> none;
    // `rows` entries from row `first`, `step` apart, each with `list`.
    struct Rows {
        uint64_t first;
        uint64_t rows;
        uint64_t step;
        const std::vector<RunLocator>* list;
    };
    struct Case {
        std::string what;
        std::vector<Rows> entries;
    };
    std::vector<Case> cases = {
        {"one list for 300 rows", {{1, 300, 1, &one}}},
        {"gapped row ids", {{1, 90, 2, &one}}},
        {"a gap inside a stretch", {{1, 70, 1, &one}, {72, 70, 1, &one}}},
        // The delta of 129 is two bytes, the last of them 1.
        {"large row ids and a two-byte delta", {{1ull << 40, 100, 1, &two}, {(1ull << 40) + 228, 100, 1, &two}}},
        {"empty lists", {{1, 100, 1, &none}, {101, 100, 1, &one}}},
        {"rows up to the largest id", {{kLargest - 99, 100, 1, &one}}},
        {"repeated row ids", {{5, 3, 0, &one}, {5, 70, 1, &two}, {74, 2, 0, &one}, {75, 70, 1, &one}}},
    };
    // A different list at each place around the 64-entry blocks a stretch is compared in.
    for (const uint64_t at : {1, 2, 3, 63, 64, 65, 66, 67, 130, 131}) {
        cases.push_back({"a change after " + std::to_string(at) + " rows",
                         {{1, at, 1, &one}, {1 + at, 1, 1, &two}, {2 + at, 150, 1, &one}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LookupEntryView> entries;
        LookupEntries expected;
        for (const Rows& rows : c.entries) {
            for (uint64_t i = 0; i < rows.rows; ++i) {
                const uint64_t row = rows.first + i * rows.step;
                entries.push_back({row, *rows.list});
                expected[row] = *rows.list;
            }
        }
        // The row form as the writer wrote it before: an entry per row.
        Bytes row_form;
        row_form.header(kFingerprint, static_cast<uint32_t>(entries.size()));
        uint64_t previous = 0;
        for (const LookupEntryView& entry : entries) {
            row_form.varint(entry.row_id - previous).list({entry.locators.begin(), entry.locators.end()});
            previous = entry.row_id;
        }
        ScratchDir written;
        ASSERT_TRUE(write_lookup_shard(written.root(), shard_name(entries.front().row_id), entries, kFingerprint));
        ScratchDir rows;
        write_file(shard_path(rows.path(), entries.front().row_id), row_form.sealed());
        for (const ScratchDir* dir : {&written, &rows}) {
            const char* form = dir == &written ? "span form" : "row form";
            auto loaded = RunLookupDirectory::load_shards(dir->root(), kFingerprint);
            ASSERT_TRUE(loaded.has_value()) << form << ": " << loaded.error().text();
            EXPECT_EQ(loaded->entries(), expected) << form;
            for (const auto& [row, list] : expected) {
                const auto found = loaded->lookup(row);
                ASSERT_TRUE(found.has_value()) << form << " " << row;
                EXPECT_EQ(std::vector<RunLocator>(found->begin(), found->end()), list) << form << " " << row;
                if (row < kLargest && !expected.contains(row + 1)) {
                    EXPECT_FALSE(loaded->lookup(row + 1)) << form << " " << row + 1;
                }
            }
            EXPECT_FALSE(loaded->lookup(expected.begin()->first - 1)) << form;
        }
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
