#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "core/src/durable_file/directories.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/run_range_indexes.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

constexpr uint64_t kTable = 7;
constexpr uint16_t kFmColumn = 2;
constexpr uint16_t kSparseColumn = 3;
constexpr uint16_t kBitmapColumn = 6;
constexpr uint16_t kMinHashColumn = 7;
constexpr uint16_t kLearnedColumn = 8;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Schema indexed_schema() {
    Schema schema;
    schema.indexes = {IndexDef{"fm", kFmColumn, IndexKind::FmIndex, std::nullopt, {}},
                      IndexDef{"sp", kSparseColumn, IndexKind::Sparse, std::nullopt, {}},
                      IndexDef{"b", kBitmapColumn, IndexKind::Bitmap, std::nullopt, {}},
                      IndexDef{"m", kMinHashColumn, IndexKind::MinHash, std::nullopt, {}},
                      IndexDef{"l", kLearnedColumn, IndexKind::LearnedRange, std::nullopt, {}}};
    return schema;
}

// One record of each kind the schema declares, plus the primary keys.
std::vector<GlobalIdxBody::Record> sample_records() {
    FmIndex fm;
    fm.insert(bytes_of("red fox"), 1);
    fm.insert(bytes_of("blue whale"), 2);
    SparseIndex sparse;
    const std::vector<SparseEntry> vector = {{11, 0.5f}, {12, 1.5f}};
    sparse.insert(2, vector);
    index::BitmapIndex bitmap;
    bitmap.insert(bytes_of("x"), 1);
    bitmap.insert(bytes_of("x"), 70000);
    for (uint64_t id = 100; id < 5200; ++id) bitmap.insert(bytes_of("dense"), id);  // a bitset container
    auto bitmap_entries = index::bitmap_index_snapshot(bitmap, bitmap.keys());
    EXPECT_TRUE(bitmap_entries.has_value());
    auto minhash = index::MinHashIndex::make(16, 4);
    EXPECT_TRUE(minhash.has_value());
    EXPECT_TRUE(minhash->insert_cell(3, bytes_of(R"(["a","b"])")));
    const ColumnLearnedRangeSnapshot learned = build_learned_range({{5, 1}, {9, 2}, {2, 3}}, 4);
    return {
        {kPrimaryKeyRecordKind, 0, encode_primary_key_entries({{bytes_of("a"), 1}, {bytes_of("b"), 2}})},
        {index::kBitmapRecordKind, kBitmapColumn, index::encode_bitmap_snapshot(*bitmap_entries)},
        {kFmIndexRecordKind, kFmColumn, encode_fm_documents(fm)},
        {kSparseIndexRecordKind, kSparseColumn, encode_sparse_entries(sparse.merged_entries())},
        {kMinHashRecordKind, kMinHashColumn, index::encode_minhash_snapshot(index::minhash_snapshot(*minhash))},
        {kLearnedRangeRecordKind, kLearnedColumn, encode_learned_range_snapshot(learned)},
    };
}

std::optional<KeyView> no_key() { return std::nullopt; }

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The old file is removed rather than truncated: ext4 flushes a file
// truncated and written again when it is closed, which made each of the
// thousands of rewrites below wait for the disk.
void write_all(const std::string& path, std::span<const uint8_t> bytes) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string file_path(const ScratchDir& dir) { return dir.at("_idx/global.idx"); }

// Publishes the file in the scratch directory's `_idx`, made first.
Result<void> write_in_idx(const ScratchDir& dir, uint64_t table, uint64_t epoch,
                          std::vector<GlobalIdxBody::Record> records, std::optional<KeyView> key) {
    auto index_dir = create_dir_all_durable(dir.root(), kGlobalIndexDirName);
    if (!index_dir) return fail(Error::io(std::move(index_dir.error())));
    return write_global_index(*index_dir, table, epoch, std::move(records), key);
}

// What a reader sees: error text, "none", or the snapshot's contents.
std::string outcome(const ScratchDir& dir, uint64_t table = kTable, std::optional<KeyView> key = std::nullopt) {
    auto read = read_global_index_under(dir.root(), "", table, indexed_schema(), key);
    if (!read) return "error: " + read.error().message();
    if (!*read) return "none";
    const GlobalIndexSnapshot& s = **read;
    std::string text = "epoch " + std::to_string(s.epoch) + " pk " + std::to_string(s.primary_keys.size());
    for (const auto& [column, fm] : index::fm_indexes(s)) {
        text += " fm" + std::to_string(column) + ":";
        std::vector<uint64_t> ids = fm.search_all(bytes_of("e"));
        std::sort(ids.begin(), ids.end());
        for (uint64_t id : ids) text += std::to_string(id);
    }
    for (const auto& [column, sparse] : index::sparse_indexes(s)) {
        text += " sparse" + std::to_string(column) + ":" + std::to_string(sparse.postings(12).size());
    }
    for (const auto& [column, bitmap] : index::bitmap_indexes(s)) {
        text += " bitmap" + std::to_string(column) + ":" + std::to_string(bitmap.get(bytes_of("x")).cardinality()) +
                "/" + std::to_string(bitmap.get(bytes_of("dense")).cardinality());
    }
    for (const auto& [column, minhash] : index::minhash_indexes(s)) {
        text += " minhash" + std::to_string(column) + ":" + std::to_string(minhash.entries().size());
    }
    for (const auto& [column, learned] : s.learned_range) {
        text += " learned" + std::to_string(column) + ":" + std::to_string(learned.keys.size());
    }
    return text;
}

TEST(GlobalIndexFile, PlainLayoutIsMagicBodyMagicDigest) {
    ScratchDir dir;
    ASSERT_TRUE(write_in_idx(dir, kTable, 5, {}, no_key()));
    const std::vector<uint8_t> empty = read_all(file_path(dir));
    ASSERT_EQ(empty.size(), 74u);  // 8 + 26 + 8 + 32

    ASSERT_TRUE(write_in_idx(dir, kTable, 5, sample_records(), no_key()));
    const std::vector<uint8_t> bytes = read_all(file_path(dir));
    const std::size_t n = bytes.size();
    const std::string magic = "TERVAIDX";
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), magic);
    EXPECT_EQ(std::string(bytes.end() - 40, bytes.end() - 32), magic);
    EXPECT_EQ(bytes[8], 0x06);
    EXPECT_EQ(bytes[9], 0x00);
    EXPECT_EQ(platform::load_le<uint64_t>(bytes, 10), kTable);
    EXPECT_EQ(platform::load_le<uint64_t>(bytes, 18), 5u);
    EXPECT_EQ(platform::load_le<uint64_t>(bytes, 26), 6u);
    const platform::Sha256Digest digest = platform::sha256(std::span(bytes).first(n - 32));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), bytes.end() - 32));
    EXPECT_EQ(outcome(dir), "epoch 5 pk 2 fm2:12 sparse3:1 bitmap6:2/5100 minhash7:1 learned8:3");
}

TEST(GlobalIndexFile, EveryFlipTruncationAndForeignFileReadsAsNone) {
    ScratchDir dir;
    ASSERT_TRUE(write_in_idx(dir, kTable, 5, sample_records(), no_key()));
    const std::vector<uint8_t> good = read_all(file_path(dir));
    const std::string trusted = outcome(dir);
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::vector<uint8_t> flipped = good;
        flipped[at] ^= 0x01;
        write_all(file_path(dir), flipped);
        ASSERT_EQ(outcome(dir), "none") << "flip at " << at;
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        write_all(file_path(dir), std::span(good).first(cut));
        ASSERT_EQ(outcome(dir), "none") << "cut at " << cut;
    }
    ScratchDir other;
    ASSERT_TRUE(write_in_idx(other, kTable + 1, 5, sample_records(), no_key()));
    write_all(file_path(dir), read_all(file_path(other)));
    EXPECT_EQ(outcome(dir), "none");
    EXPECT_EQ(outcome(dir, kTable + 1), trusted);
    write_all(file_path(dir), good);
    EXPECT_EQ(outcome(dir), trusted);
}

// A file past a megabyte has its digest checked beside its decoding: a flip
// anywhere, in the keys the decoding reads or in the digest, still reads as
// none, and the intact file as every key.
TEST(GlobalIndexFile, ALargeFileIsTrustedOnlyWhenItsDigestHolds) {
    ScratchDir dir;
    std::map<KeyBytes, uint64_t> keys;
    for (uint64_t id = 0; id < 100'000; ++id) {
        std::vector<uint8_t> key(8);
        platform::store_be<uint64_t>(key, 0, id);
        keys.emplace(std::move(key), id);
    }
    std::vector<GlobalIdxBody::Record> records = sample_records();
    records[0].payload = encode_primary_key_entries(keys);
    ASSERT_TRUE(write_in_idx(dir, kTable, 5, std::move(records), no_key()));
    const std::vector<uint8_t> good = read_all(file_path(dir));
    ASSERT_GT(good.size(), std::size_t{1} << 20);
    const std::string trusted = outcome(dir);
    EXPECT_EQ(trusted.rfind("epoch 5 pk 100000 ", 0), 0u) << trusted;
    for (std::size_t at : {std::size_t{40}, good.size() / 2, good.size() - 41, good.size() - 1}) {
        std::vector<uint8_t> flipped = good;
        flipped[at] ^= 0x01;
        write_all(file_path(dir), flipped);
        EXPECT_EQ(outcome(dir), "none") << "flip at " << at;
    }
    write_all(file_path(dir), good);
    EXPECT_EQ(outcome(dir), trusted);
}

TEST(GlobalIndexFile, FlipsUnderARecomputedDigestNeverFailOrCrash) {
    ScratchDir dir;
    ASSERT_TRUE(write_in_idx(dir, kTable, 5, sample_records(), no_key()));
    const std::vector<uint8_t> good = read_all(file_path(dir));
    for (std::size_t at = 8; at + 40 < good.size(); ++at) {
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> forged = good;
            forged[at] ^= mask;
            const platform::Sha256Digest digest = platform::sha256(std::span(forged).first(forged.size() - 32));
            std::copy(digest.begin(), digest.end(), forged.end() - 32);
            write_all(file_path(dir), forged);
            const std::string seen = outcome(dir);
            ASSERT_EQ(seen.rfind("error", 0), std::string::npos) << at << ": " << seen;
        }
    }
}

TEST(GlobalIndexFile, RecordsAreCheckedAgainstTheSchemaAndEachOther) {
    const Schema schema = indexed_schema();
    auto restore = [&](std::vector<GlobalIdxBody::Record> records, uint16_t version = 6, uint64_t table = kTable) {
        GlobalIdxBody body;
        body.version = version;
        body.table_id = table;
        body.records = std::move(records);
        return restore_global_index(body, kTable, schema).has_value();
    };
    const auto good = sample_records();
    EXPECT_TRUE(restore(good));
    PrimaryKeyLayer integer_keys;
    integer_keys.append_eight_byte_key(4, 1);
    const GlobalIdxBody::Record eight_byte_keys = primary_key_record(integer_keys);
    std::vector<GlobalIdxBody::Record> with_eight_byte_keys = good;
    with_eight_byte_keys[0] = eight_byte_keys;
    EXPECT_TRUE(restore(with_eight_byte_keys));
    EXPECT_TRUE(restore({}));
    EXPECT_FALSE(restore(good, 5));
    EXPECT_FALSE(restore(good, 6, kTable + 1));
    // Each case: the primary-key record followed by the records shown.
    struct Case {
        const char* name;
        std::vector<GlobalIdxBody::Record> records;
    };
    const Case cases[] = {
        {"second record for the same column", {good[1], good[1]}},
        {"primary keys under a column", {{kPrimaryKeyRecordKind, 3, good[0].payload}}},
        {"the primary keys again in the eight-byte form", {eight_byte_keys}},
        {"eight-byte primary keys under a column", {{kEightBytePrimaryKeyRecordKind, 3, eight_byte_keys.payload}}},
        {"a kind no writer emits", {{2, kFmColumn, good[1].payload}}},
        {"FM documents for a column without an FM index", {{kFmIndexRecordKind, kSparseColumn, good[2].payload}}},
        {"bitmap bytes that are no Roaring bitmap",
         {{index::kBitmapRecordKind, kBitmapColumn,
           index::encode_bitmap_snapshot(std::vector<index::BitmapSnapshotEntry>{{bytes_of("k"), {0x3A, 0x30, 0, 0}}})}}},
        {"MinHash entries for a column without a MinHash index", {{kMinHashRecordKind, kBitmapColumn, good[4].payload}}},
        {"learned-range keys without their row ids", {{kLearnedRangeRecordKind, kLearnedColumn, {1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
        {"undecodable FM documents", {{kFmIndexRecordKind, kFmColumn, {1, 0, 0}}}},
        {"undecodable sparse entries", {{kSparseIndexRecordKind, kSparseColumn, {9}}}},
    };
    for (const Case& c : cases) {
        std::vector<GlobalIdxBody::Record> records = {good[0]};
        records.insert(records.end(), c.records.begin(), c.records.end());
        EXPECT_FALSE(restore(records)) << c.name;
    }
    // Primary keys must ascend, as the writer orders them.
    std::vector<uint8_t> unordered = encode_primary_key_entries({{bytes_of("a"), 1}});
    const auto second = encode_primary_key_entries({{bytes_of("a"), 2}});
    unordered.insert(unordered.end(), second.begin() + 8, second.end());
    unordered[0] = 2;
    EXPECT_FALSE(decode_primary_key_entries(unordered).has_value());
}

TEST(GlobalIndexFile, PrimaryKeysDecodeIntoOneFlatLayerAndEncodeToTheSameBytes) {
    // Keys that share their first eight bytes or differ only by trailing zeros.
    const std::map<KeyBytes, uint64_t> entries = {
        {{}, 4}, {{0}, 5}, {{0, 0, 0, 0, 0, 0, 0, 9}, 9}, {bytes_of("user_000"), 6}, {bytes_of("user_0001"), 7},
        {bytes_of("user_0002"), 8}};
    const std::vector<uint8_t> payload = encode_primary_key_entries(entries);
    std::size_t expected_bytes = 8;
    for (const auto& [key, row_id] : entries) expected_bytes += 8 + key.size() + 8;
    ASSERT_EQ(payload.size(), expected_bytes);
    EXPECT_EQ(platform::load_le<uint64_t>(payload), entries.size());
    auto decoded = decode_primary_key_entries(payload);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), entries.size());
    for (const auto& [key, row_id] : entries) {
        const auto position = decoded->find(key);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(decoded->owner(*position), row_id);
    }
    EXPECT_FALSE(decoded->find(bytes_of("user_00")).has_value());
    EXPECT_EQ(encode_primary_key_entries(*decoded), payload);
    // The greatest u64 is no row id: an entry naming it is refused.
    std::vector<uint8_t> unnamed = encode_primary_key_entries({{bytes_of("a"), 1}});
    std::fill(unnamed.end() - 8, unnamed.end(), uint8_t{0xFF});
    EXPECT_FALSE(decode_primary_key_entries(unnamed).has_value());
    // A count beyond the bytes there fails without reserving for it.
    std::vector<uint8_t> overstated = payload;
    std::fill(overstated.begin(), overstated.begin() + 8, uint8_t{0xFF});
    EXPECT_FALSE(decode_primary_key_entries(overstated).has_value());
}

// Integer keys (all eight bytes long) take a reader of their own: it must
// restore what the general one does and refuse what it refuses, with the
// same error kind, while a payload of any other shape still reads.
TEST(GlobalIndexFile, EightByteKeysDecodeAsTheGeneralFormAndAreRefusedAlike) {
    auto key8 = [](uint64_t n) {
        KeyBytes key(8);
        platform::store_be<uint64_t>(key, 0, n);
        return key;
    };
    std::map<KeyBytes, uint64_t> entries;
    for (uint64_t n : {0ULL, 1ULL, 2ULL, 255ULL, 256ULL, 1ULL << 40, (1ULL << 63) + 5, ~0ULL}) entries[key8(n)] = n / 3 + 1;
    const std::vector<uint8_t> payload = encode_primary_key_entries(entries);
    auto decoded = decode_primary_key_entries(payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(encode_primary_key_entries(*decoded), payload);
    ASSERT_EQ(decoded->size(), entries.size());
    for (const auto& [key, row_id] : entries) {
        const auto position = decoded->find(key);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(decoded->owner(*position), row_id);
    }
    EXPECT_FALSE(decoded->find(key8(3)).has_value());
    EXPECT_FALSE(decoded->find(KeyBytes{0, 0, 0}).has_value());

    const std::size_t second = 8 + 24;  // where the second entry starts
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
        std::optional<ErrorKind> kind;  // of the refusal, where one is certain
    };
    auto edited = [&](auto edit) {
        std::vector<uint8_t> bytes = payload;
        edit(bytes);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"a key equal to the one before",
         edited([&](auto& b) { std::copy(b.begin() + 16, b.begin() + 24, b.begin() + second + 8); }),
         false, ErrorKind::InvalidArgument},
        {"a key below the one before", edited([&](auto& b) {
             std::swap_ranges(b.begin() + 16, b.begin() + 24, b.begin() + second + 8);
         }),
         false, ErrorKind::InvalidArgument},
        {"a row id that is the removal mark",
         edited([&](auto& b) { std::fill(b.begin() + second + 16, b.begin() + second + 24, uint8_t{0xFF}); }),
         false, ErrorKind::InvalidArgument},
        {"a count one short", edited([&](auto& b) { b[0] -= 1; }), false, ErrorKind::Serialization},
        {"a count one over", edited([&](auto& b) { b[0] += 1; }), false, ErrorKind::Serialization},
        {"a cut last entry", edited([&](auto& b) { b.pop_back(); }), false, ErrorKind::Serialization},
        {"a key length that is not eight", edited([&](auto& b) { b[second] = 9; }), false, std::nullopt},
        {"one seven-byte key among eight-byte ones",
         encode_primary_key_entries({{KeyBytes(7, 1), 1}, {key8(1ULL << 57), 2}}), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decode_primary_key_entries(c.bytes);
        if (c.decodes) {
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(encode_primary_key_entries(*read), c.bytes);
            continue;
        }
        ASSERT_FALSE(read.has_value());
        if (c.kind) {
            EXPECT_EQ(read.error().kind(), *c.kind);
        }
    }
}

// A payload of many integer keys is read in stretches apart: a fault on
// either side of a stretch's first entry, or only in the last one, is found
// as in one pass, and the keys of every stretch are restored in order.
TEST(GlobalIndexFile, ManyEightByteKeysAreJudgedAcrossTheWholePayload) {
    constexpr std::size_t kEntries = (std::size_t{1} << 18) + 7;
    PrimaryKeyLayer layer;
    layer.reserve(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) layer.append_eight_byte_key(2 * i + 1, i + 10);
    const std::vector<uint8_t> payload = encode_primary_key_entries(layer);
    auto decoded = decode_primary_key_entries(payload);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(encode_primary_key_entries(*decoded), payload);
    for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, kEntries / 2, kEntries - 1}) {
        std::array<uint8_t, 8> key;
        platform::store_be<uint64_t>(key, 0, 2 * i + 1);
        const auto position = decoded->find(key);
        ASSERT_TRUE(position.has_value()) << i;
        EXPECT_EQ(decoded->owner(*position), i + 10);
        platform::store_be<uint64_t>(key, 0, 2 * i + 2);
        EXPECT_FALSE(decoded->find(key).has_value()) << i;
    }

    auto entry_at = [](std::size_t i) { return 8 + 24 * i; };
    auto edited = [&](auto edit) {
        std::vector<uint8_t> bytes = payload;
        edit(bytes);
        return bytes;
    };
    // Every place a stretch could start is within a few entries of a
    // quarter, a third or a half of the payload; the faults sit beside each.
    std::vector<std::size_t> places{1, kEntries - 1};
    for (std::size_t parts : {2, 3, 4}) {
        for (std::size_t i = kEntries / parts - 2; i <= kEntries / parts + 2; ++i) places.push_back(i);
    }
    for (std::size_t i : places) {
        SCOPED_TRACE(i);
        const auto repeated = edited([&](auto& b) {
            std::copy_n(b.begin() + entry_at(i - 1) + 8, 8, b.begin() + entry_at(i) + 8);
        });
        const auto unnamed = edited([&](auto& b) { std::fill_n(b.begin() + entry_at(i) + 16, 8, uint8_t{0xFF}); });
        for (const auto* bytes : {&repeated, &unnamed}) {
            auto read = decode_primary_key_entries(*bytes);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), ErrorKind::InvalidArgument);
        }
    }
    // An order fault early and a key of another length late: the general
    // reader decides, as it does for a payload read in one pass.
    const auto mixed = edited([&](auto& b) {
        std::copy_n(b.begin() + entry_at(0) + 8, 8, b.begin() + entry_at(1) + 8);
        b[entry_at(kEntries - 1)] = 9;
    });
    EXPECT_FALSE(decode_primary_key_entries(mixed).has_value());
}

// The kind-12 form of integer keys: distances from the entry before, so
// keys loaded in order with their rows take two bytes each. It must restore
// what kind 1 restores for the same keys, and the writer uses it only when
// every key is eight bytes long.
TEST(GlobalIndexFile, EightByteKeysWriteAsDistancesAndReadAsKindOneDoes) {
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> entries;  // key, row id
    };
    const std::vector<Case> cases = {
        {"keys and rows in step", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"rows out of key order", {{0, 9}, {5, 3}, {6, 0}, {1000, 70'000}, {1001, 2}}},
        {"the extremes", {{0, kLargest - 1}, {1ULL << 63, 0}, {kLargest, kLargest - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryKeyLayer layer;
        for (const auto& [key, row_id] : c.entries) layer.append_eight_byte_key(key, row_id);
        const GlobalIdxBody::Record record = primary_key_record(layer);
        EXPECT_EQ(record.kind, kEightBytePrimaryKeyRecordKind);
        auto decoded = decode_eight_byte_primary_keys(record.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        auto as_kind_one = decode_primary_key_entries(encode_primary_key_entries(layer));
        ASSERT_TRUE(as_kind_one.has_value());
        EXPECT_EQ(encode_primary_key_entries(*decoded), encode_primary_key_entries(*as_kind_one));
        EXPECT_EQ(encode_eight_byte_primary_keys(*decoded), record.payload);
    }
    // Keys 1 to 3 owned by rows 1 to 3: the first row is 1 past row 0.
    PrimaryKeyLayer in_step;
    for (uint64_t n = 1; n <= 3; ++n) in_step.append_eight_byte_key(n, n);
    const std::vector<uint8_t> in_step_bytes = {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 1, 0};
    EXPECT_EQ(encode_eight_byte_primary_keys(in_step), in_step_bytes);
    // Any other key length keeps kind 1.
    PrimaryKeyLayer mixed;
    mixed.append(KeyBytes(7, 1), 1);
    mixed.append(KeyBytes(8, 2), 2);
    EXPECT_FALSE(encode_eight_byte_primary_keys(mixed).has_value());
    EXPECT_EQ(primary_key_record(mixed).kind, kPrimaryKeyRecordKind);
    EXPECT_EQ(primary_key_record(mixed).payload, encode_primary_key_entries(mixed));

    struct Refusal {
        const char* name;
        std::vector<uint8_t> bytes;
        ErrorKind kind;
    };
    const std::vector<Refusal> refusals = {
        {"a key equal to the one before", {2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0}, ErrorKind::InvalidArgument},
        {"a key past the largest",
         {2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 1, 0},
         ErrorKind::InvalidArgument},
        // Row 0 then a step of -2: the largest u64, the removal mark.
        {"a row id that is the removal mark", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 3}, ErrorKind::InvalidArgument},
        {"a count beyond two bytes an entry", {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 1}, ErrorKind::Serialization},
        {"a count of 2^64 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, ErrorKind::Serialization},
        {"a cut varint", {2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x81, 0x80}, ErrorKind::Serialization},
        {"a count one short", {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0}, ErrorKind::Serialization},
        {"no count", {1, 0, 0}, ErrorKind::Serialization},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        auto read = decode_eight_byte_primary_keys(r.bytes);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), r.kind);
    }
}

// Long kind-12 payloads, where most entries take one byte for each
// distance and a few take more: the decode must give the keys and rows the
// entries name, and refuse at the first faulty entry with its own text,
// wherever that entry lies among its neighbours.
TEST(GlobalIndexFile, LongEightByteKeyPayloadsReadEntryByEntry) {
    constexpr std::size_t kEntries = 203;
    // Keys 1 up with rows from `first_row` up; with `hops`, every third
    // entry's key is 100 past the one before and its row 40 past (one-byte
    // distances with their high bits set); every `wide`-th entry's key 300
    // past and its row 200 back (distances of two bytes).
    auto entries_with = [&](std::size_t wide, uint64_t first_row, bool hops) {
        std::vector<std::pair<uint64_t, uint64_t>> entries;
        uint64_t key = 0;
        uint64_t row = first_row - 1;
        for (std::size_t i = 0; i < kEntries; ++i) {
            const bool far = wide != 0 && i % wide == wide - 1;
            const bool hop = hops && i % 3 == 2;
            key += far ? 300 : hop ? 100 : 1;
            row = far ? row - 200 : hop ? row + 40 : row + 1;
            entries.emplace_back(key, row);
        }
        return entries;
    };
    auto payload_of = [](const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
        PrimaryKeyLayer layer;
        for (const auto& [key, row_id] : entries) layer.append_eight_byte_key(key, row_id);
        return *encode_eight_byte_primary_keys(layer);
    };
    for (const std::size_t wide : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{13}, std::size_t{64}}) {
      for (const bool hops : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "wide " << wide << ", hops " << hops);
        const auto entries = entries_with(wide, 500, hops);
        auto decoded = decode_eight_byte_primary_keys(payload_of(entries));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        ASSERT_EQ(decoded->size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(decoded->eight_byte_key(i), entries[i].first) << i;
            ASSERT_EQ(decoded->owner(i), entries[i].second) << i;
        }
      }
    }

    // Faults planted in a payload of keys 1 up owned by rows 1 up: entry i
    // is its two bytes at 8 + 2i, and the row before it is row i.
    const std::vector<uint8_t> in_step = payload_of(entries_with(0, 1, false));
    auto gap_at = [](std::size_t i) { return 8 + 2 * i; };
    const std::string not_ascending = "primary-key entries are not strictly ascending";
    const std::string no_row = "primary-key entry names no row";
    struct Fault {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> plant;
        ErrorKind kind;
        std::string text;  // empty: the kind alone is checked
    };
    const std::vector<Fault> faults = {
        {"a repeated key inside a run of short entries", [&](auto& b) { b[gap_at(19)] = 0; },
         ErrorKind::InvalidArgument, not_ascending},
        {"a repeated key in the last entry", [&](auto& b) { b[gap_at(kEntries - 1)] = 0; },
         ErrorKind::InvalidArgument, not_ascending},
        // After row 19 a step of -21 (zigzag 41) from row 20: the largest
        // u64, the removal mark.
        {"the removal mark inside a run of short entries", [&](auto& b) { b[gap_at(19) + 1] = 41; },
         ErrorKind::InvalidArgument, no_row},
        {"the removal mark before a repeated key",
         [&](auto& b) {
             b[gap_at(10) + 1] = 23;
             b[gap_at(12)] = 0;
         },
         ErrorKind::InvalidArgument, no_row},
        {"a repeated key before the removal mark",
         [&](auto& b) {
             b[gap_at(10)] = 0;
             b[gap_at(12) + 1] = 27;
         },
         ErrorKind::InvalidArgument, not_ascending},
        {"a varint cut at the end", [&](auto& b) { b.back() = 0x80; }, ErrorKind::Serialization, ""},
        {"a byte past the last entry", [&](auto& b) { b.push_back(0); }, ErrorKind::Serialization, ""},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> bytes = in_step;
        f.plant(bytes);
        auto read = decode_eight_byte_primary_keys(bytes);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), f.kind);
        if (!f.text.empty()) {
            EXPECT_EQ(read.error().text(), f.text);
        }
    }
}

// Entries each one key and one row past the one before ("01 00") are read
// a stretch at a time: a stretch that runs into the top of the key range or
// onto the removal mark must end where the entry-by-entry reading refuses,
// and one that stops just short of either must read whole.
TEST(GlobalIndexFile, InStepEntriesReadUpToTheTopOfTheirRanges) {
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    constexpr std::size_t kLongStretch = (std::size_t{1} << 17) + 21;
    struct Case {
        const char* name;
        uint64_t first_key;
        uint64_t first_row;
        std::size_t entries;
        const char* refusal;  // none: every entry reads
    };
    const std::vector<Case> cases = {
        {"keys up to the largest", kLargest - 40, 7, 41, nullptr},
        {"keys one past the largest", kLargest - 40, 7, 42, "primary-key entries are not strictly ascending"},
        {"rows up to the one below the mark", 3, kLargest - 41, 41, nullptr},
        {"rows onto the removal mark", 3, kLargest - 41, 42, "primary-key entry names no row"},
        {"a short stretch far from either top", 5, 9, 17, nullptr},
        // Many blocks of in-step entries, read as one stretch.
        {"a long stretch far from either top", 5, 9, kLongStretch, nullptr},
        {"a long stretch onto the removal mark", 3, kLargest - kLongStretch, kLongStretch + 1,
         "primary-key entry names no row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload(8);
        platform::store_le<uint64_t>(payload, 0, c.entries);
        encode_lookup_varint(c.first_key, payload);
        // The first row's distance from row 0, zigzag-coded.
        encode_lookup_varint((c.first_row << 1) ^ (0 - (c.first_row >> 63)), payload);
        for (std::size_t i = 1; i < c.entries; ++i) {
            payload.push_back(1);
            payload.push_back(0);
        }
        auto read = decode_eight_byte_primary_keys(payload);
        if (c.refusal != nullptr) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(read.error().text(), c.refusal);
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error().message();
        ASSERT_EQ(read->size(), c.entries);
        for (std::size_t i = 0; i < c.entries; ++i) {
            ASSERT_EQ(read->eight_byte_key(i), c.first_key + i) << i;
            ASSERT_EQ(read->owner(i), c.first_row + i) << i;
        }
    }
}

// A decoded kind-12 payload keeps keys loaded in order with their rows as
// stretches, and keys of any other pattern as the arrays once stretches
// would be too many; either way it writes back the very bytes it was read
// from and reads as the same payload read into arrays entry by entry.
TEST(GlobalIndexFile, EightByteKeysReadAsStretchesWhileTheyAreFew) {
    constexpr uint64_t kEntries = 20'000;
    std::mt19937_64 rng(5);
    struct Case {
        const char* name;
        std::function<std::pair<uint64_t, uint64_t>(uint64_t)> entry;  // the i-th key and row id
        bool stretched;
    };
    const std::vector<Case> cases = {
        {"keys and rows in step", [](uint64_t i) { return std::pair(i + 1, i); }, true},
        {"a gap every 1000 keys", [](uint64_t i) { return std::pair(i + 1 + 9 * (i / 1000), i); }, true},
        {"rows back to front in runs of 100",
         [](uint64_t i) { return std::pair(i + 1, kEntries - 100 * (i / 100 + 1) + i % 100); }, true},
        {"a gap after every key", [](uint64_t i) { return std::pair(2 * i + 1, i); }, false},
        {"rows in no order", [&](uint64_t i) { return std::pair(i + 1, rng() % (uint64_t{1} << 40)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryKeyLayer arrays;
        for (uint64_t i = 0; i < kEntries; ++i) {
            const auto [key, row_id] = c.entry(i);
            arrays.append_eight_byte_key(key, row_id);
        }
        const std::vector<uint8_t> payload = *encode_eight_byte_primary_keys(arrays);
        auto decoded = decode_eight_byte_primary_keys(payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(decoded->holds_stretches(), c.stretched);
        EXPECT_EQ(encode_eight_byte_primary_keys(*decoded), payload);
        EXPECT_EQ(encode_primary_key_entries(*decoded), encode_primary_key_entries(arrays));
        ASSERT_EQ(decoded->size(), arrays.size());
        for (std::size_t i = 0; i < arrays.size(); i += 1 + i % 7) {
            std::array<uint8_t, 8> scratch;
            const auto key = arrays.key(i, scratch);
            ASSERT_EQ(decoded->find_owner(key), arrays.owner(i)) << i;
            ASSERT_EQ(decoded->find(key), i) << i;
        }
    }
}

TEST(GlobalIndexFile, AnAnnCheckpointIsRestoredOnlyForItsColumnsDimensionAndOptions) {
    const AnnOptions options;
    index::AnnIndex ann(2, options.m, options.ef_construction, options.ef_search, options);
    const std::vector<float> vector = {0.5f, -1.0f};
    ann.insert(vector, 9);
    const GlobalIdxBody::Record record{kAnnRecordKind, 5, ann.freeze()};
    auto schema_with = [](uint32_t dim) {
        Schema schema;
        ColumnDef column;
        column.id = 5;
        column.name = "e";
        column.ty = TypeId::embedding(dim);
        schema.columns = {column};
        schema.indexes = {IndexDef{"a", 5, IndexKind::Ann, std::nullopt, {}}};
        return schema;
    };
    GlobalIdxBody body;
    body.table_id = kTable;
    body.records = {record};
    auto restored = restore_global_index(body, kTable, schema_with(2));
    ASSERT_TRUE(restored.has_value());
    ASSERT_EQ(index::ann_indexes(*restored).count(5), 1u);
    EXPECT_EQ(index::ann_indexes(*restored).at(5).vector_count(), 1u);
    EXPECT_FALSE(restore_global_index(body, kTable, schema_with(3)).has_value());
    body.records[0].payload.pop_back();
    EXPECT_FALSE(restore_global_index(body, kTable, schema_with(2)).has_value());
}

TEST(GlobalIndexFile, MissingFileIsNoneAndADirectoryInItsPlaceIsRefused) {
    ScratchDir dir;
    EXPECT_EQ(outcome(dir), "none");  // no _idx
    dir.mkdirs("_idx");
    EXPECT_EQ(outcome(dir), "none");
    dir.mkdirs("_idx/global.idx");
    EXPECT_EQ(outcome(dir), "error: io error: invalid argument: refuses non-regular file " + file_path(dir));
    auto root = open_durable_root(dir.path());
    ASSERT_TRUE(root);
    auto index_dir = open_durable_dir(*root, "_idx");
    ASSERT_TRUE(index_dir);
    auto at = read_global_index_at(*index_dir, kTable, indexed_schema(), no_key());
    ASSERT_FALSE(at);
    EXPECT_NE(at.error().io_error(), nullptr);
    EXPECT_NE(at.error().message().find("refuses non-regular file"), std::string::npos);
    auto under = read_global_index_under(*root, "", kTable, indexed_schema(), no_key());
    ASSERT_FALSE(under);
    EXPECT_NE(under.error().io_error(), nullptr);
}

TEST(GlobalIndexFile, SealedFileHidesItsFrameAndIndexedText) {
    ScratchDir dir;
    std::array<uint8_t, kKeySize> key_bytes{};
    key_bytes.fill(0x5A);
    const KeyView key(key_bytes);
    ASSERT_TRUE(write_in_idx(dir, kTable, 5, sample_records(), key));
    const std::vector<uint8_t> sealed = read_all(file_path(dir));
    const std::string text(sealed.begin(), sealed.end());
    EXPECT_EQ(text.find("TERVAIDX"), std::string::npos);
    EXPECT_EQ(text.find("whale"), std::string::npos);
    EXPECT_EQ(outcome(dir, kTable, key), "epoch 5 pk 2 fm2:12 sparse3:1 bitmap6:2/5100 minhash7:1 learned8:3");
    EXPECT_EQ(outcome(dir), "none");  // read as plain
    std::array<uint8_t, kKeySize> other_bytes{};
    EXPECT_EQ(outcome(dir, kTable, KeyView(other_bytes)), "none");
    std::vector<uint8_t> flipped = sealed;
    flipped[flipped.size() / 2] ^= 0x01;
    write_all(file_path(dir), flipped);
    EXPECT_EQ(outcome(dir, kTable, key), "none");
}

// A plain file this process published is read again without its digest
// taken while its stamp holds; a copy elsewhere is digested, and a change
// to its bytes, in place or by a file renamed over it, is still refused
// even where the body would decode (a letter of an indexed text).
TEST(GlobalIndexFile, OnlyAFileThisProcessPublishedUnchangedSkipsItsDigest) {
    enum class After { Reread, CopyElsewhere, FlipInPlace, FlippedCopyRenamedOver };
    struct Case {
        After after;
        bool digest_from_process;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {After::Reread, true, true},
        {After::CopyElsewhere, false, true},
        {After::FlipInPlace, false, false},
        {After::FlippedCopyRenamedOver, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.after));
        ScratchDir dir;
        ScratchDir copy;
        ASSERT_TRUE(write_in_idx(dir, kTable, 5, sample_records(), no_key()));
        std::vector<uint8_t> bytes = read_all(file_path(dir));
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t whale = text.find("whale");
        ASSERT_NE(whale, std::string::npos);
        bytes[whale] = 'W';
        const ScratchDir* read_in = &dir;
        switch (c.after) {
        case After::Reread: break;
        case After::CopyElsewhere:
            copy.mkdirs("_idx");
            std::filesystem::copy_file(file_path(dir), file_path(copy));
            read_in = &copy;
            break;
        case After::FlipInPlace: write_all(file_path(dir), bytes); break;
        case After::FlippedCopyRenamedOver:
            write_all(file_path(dir) + ".new", bytes);
            std::filesystem::rename(file_path(dir) + ".new", file_path(dir));
            break;
        }
        const uint64_t taken_before = index_digests_taken_in_process();
        EXPECT_EQ(outcome(*read_in), c.trusted ? "epoch 5 pk 2 fm2:12 sparse3:1 bitmap6:2/5100 minhash7:1 learned8:3"
                                               : "none");
        EXPECT_EQ(index_digests_taken_in_process() - taken_before, c.digest_from_process ? 1u : 0u);
    }
}

// The process keeps one digest per table and index directory: publishing a
// table's file again replaces its entry (the file renamed over is gone),
// while another table, or the same table id in another root, keeps its own;
// the newest publication is still read without its digest taken.
TEST(GlobalIndexFile, APublicationReplacesItsTablesRecordedDigest) {
    struct Publication {
        int root;
        uint64_t table;
        std::size_t entries_added;
    };
    const std::vector<Publication> publications = {
        {0, kTable, 1}, {0, kTable, 0}, {0, kTable, 0}, {1, kTable, 1}, {1, kTable, 0}, {0, kTable + 1, 1},
        {0, kTable + 1, 0}, {0, kTable, 0},
    };
    std::array<ScratchDir, 2> roots;
    uint64_t epoch = 5;
    for (std::size_t i = 0; i < publications.size(); ++i) {
        const Publication& p = publications[i];
        SCOPED_TRACE(i);
        const std::size_t before = index_files_recorded_in_process();
        ASSERT_TRUE(write_in_idx(roots[static_cast<std::size_t>(p.root)], p.table, ++epoch, sample_records(), no_key()));
        // A first publication may replace an entry a removed directory of
        // an earlier test left under the same identity; a repeated one
        // always replaces its own.
        if (p.entries_added == 0) {
            EXPECT_EQ(index_files_recorded_in_process(), before);
        } else {
            EXPECT_LE(index_files_recorded_in_process(), before + p.entries_added);
        }
        const uint64_t taken_before = index_digests_taken_in_process();
        EXPECT_EQ(outcome(roots[static_cast<std::size_t>(p.root)], p.table),
                  "epoch " + std::to_string(epoch) + " pk 2 fm2:12 sparse3:1 bitmap6:2/5100 minhash7:1 learned8:3");
        EXPECT_EQ(index_digests_taken_in_process() - taken_before, 1u);
    }
}

TEST(GlobalIndexFile, WriterRefusesABodyTheReaderWouldRefuse) {
    ScratchDir dir;
    std::vector<GlobalIdxBody::Record> records(65537, GlobalIdxBody::Record{kFmIndexRecordKind, 0, {}});
    auto written = write_in_idx(dir, kTable, 5, std::move(records), no_key());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("too many global-index records"), std::string::npos);
    EXPECT_FALSE(dir.has("_idx/global.idx"));
}

}  // namespace
}  // namespace rerazuder::core
