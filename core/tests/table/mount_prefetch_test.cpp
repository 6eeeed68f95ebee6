#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/mount_prefetch.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

constexpr uint64_t kTable = 7;

Schema key_schema(uint64_t schema_id = 1) {
    Schema schema;
    schema.schema_id = schema_id;
    return schema;
}

// A file of `keys` eight-byte primary keys (24 bytes an entry) in `_idx`.
void write_keys(const ScratchDir& dir, uint64_t keys, uint64_t epoch) {
    PrimaryKeyLayer layer;
    for (uint64_t key = 1; key <= keys; ++key) layer.append_eight_byte_key(key, key + 100);
    auto index_dir = create_dir_all_durable(dir.root(), kGlobalIndexDirName);
    ASSERT_TRUE(index_dir);
    ASSERT_TRUE(write_global_index(*index_dir, kTable, epoch,
                                   {{kPrimaryKeyRecordKind, 0, encode_primary_key_entries(layer)}}, std::nullopt));
}

DurableDir index_dir(const ScratchDir& dir) {
    auto opened = open_durable_dir(dir.root(), kGlobalIndexDirName);
    EXPECT_TRUE(opened);
    return opened ? std::move(*opened) : DurableDir{};
}

// What the mount would get from the prefetch: "none", or the parse's
// epoch and key count. `swept`: the `_idx` handle the sweep handed on, which
// the mount then holds; an `_idx` opened afresh otherwise.
std::string taken(MountPrefetch& prefetch, const ScratchDir& dir, const Schema& schema,
                  const DurableDir* swept = nullptr) {
    auto parse = swept != nullptr ? prefetch.take_global_index(kTable, *swept, schema, true)
                                  : prefetch.take_global_index(kTable, index_dir(dir), schema);
    if (!parse) return "none";
    auto read = parse->get();
    if (!read) return "error: " + read.error().message();
    if (!*read) return "untrusted";
    return "epoch " + std::to_string((*read)->epoch) + " keys " + std::to_string((*read)->primary_keys.size());
}

// 50,000 keys: a file past the prefetch's least size.
constexpr uint64_t kLargeKeys = 50'000;

TEST(MountPrefetch, AFileReadByTheCheckIsTakenOnlyForTheSameFileAndSchema) {
    struct Case {
        const char* name;
        uint64_t keys;
        bool replaced_after_check;
        bool removed_after_check;
        uint64_t mount_schema_id;
        const char* expected;
    };
    const Case cases[] = {
        {"same file and schema", kLargeKeys, false, false, 1, "epoch 3 keys 50000"},
        {"file replaced before the mount", kLargeKeys, true, false, 1, "none"},
        {"file removed before the mount", kLargeKeys, false, true, 1, "none"},
        {"another schema at the mount", kLargeKeys, false, false, 2, "none"},
        // A small file is kept as read, for the mount to parse.
        {"small: same file and schema", 10, false, false, 1, "epoch 3 keys 10"},
        {"small: file replaced before the mount", 10, true, false, 1, "none"},
        {"small: file removed before the mount", 10, false, true, 1, "none"},
        {"small: another schema at the mount", 10, false, false, 2, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_keys(dir, c.keys, 3);
        auto prefetch = std::make_shared<MountPrefetch>();
        ASSERT_TRUE(prefetching_global_index_check(prefetch)->check_readable(dir.root(), kTable, key_schema(),
                                                                             std::nullopt));
        if (c.replaced_after_check) write_keys(dir, c.keys, 4);
        if (c.removed_after_check) std::filesystem::remove(dir.at("_idx/global.idx"));
        EXPECT_EQ(taken(*prefetch, dir, key_schema(c.mount_schema_id)), c.expected);
        // A read is handed over once.
        EXPECT_EQ(taken(*prefetch, dir, key_schema(c.mount_schema_id)), "none");
    }
}

// The sweep opens `_idx` before the check reads the file beneath it, and the
// mount takes the parse through the same handle. A file this process
// published is trusted by its stamp only as the check found it once opened:
// one damaged in place, or replaced by a damaged copy, after the handle was
// opened is digested and refused, large or small.
TEST(MountPrefetch, AFileChangedAfterTheSweepOpenedItsDirectoryIsDigestedAgain) {
    enum class After { Nothing, FlipInPlace, FlippedCopyRenamedOver };
    struct Case {
        const char* name;
        uint64_t keys;
        After after;
        const char* expected;
    };
    const Case cases[] = {
        {"untouched", 10, After::Nothing, "epoch 3 keys 10"},
        {"damaged in place", 10, After::FlipInPlace, "untrusted"},
        {"replaced by a damaged copy", 10, After::FlippedCopyRenamedOver, "untrusted"},
        {"large: untouched", kLargeKeys, After::Nothing, "epoch 3 keys 50000"},
        {"large: damaged in place", kLargeKeys, After::FlipInPlace, "untrusted"},
        {"large: replaced by a damaged copy", kLargeKeys, After::FlippedCopyRenamedOver, "untrusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_keys(dir, c.keys, 3);
        const DurableDir swept = index_dir(dir);
        std::string bytes = dir.read("_idx/global.idx");
        // A key's byte, before the trailing digest the stamp trust compares.
        bytes[bytes.size() / 2] ^= 0x10;
        switch (c.after) {
        case After::Nothing: break;
        case After::FlipInPlace: {
            std::fstream file(dir.at("_idx/global.idx"), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(bytes.size() / 2));
            file.put(bytes[bytes.size() / 2]);
            break;
        }
        case After::FlippedCopyRenamedOver:
            dir.write("_idx/global.idx.new", bytes);
            std::filesystem::rename(dir.at("_idx/global.idx.new"), dir.at("_idx/global.idx"));
            break;
        }
        const uint64_t trusted_before = index_digests_taken_in_process();
        auto prefetch = std::make_shared<MountPrefetch>();
        ASSERT_TRUE(prefetching_global_index_check(prefetch)->check_readable(dir.root(), kTable, key_schema(),
                                                                             std::nullopt, &swept));
        EXPECT_EQ(taken(*prefetch, dir, key_schema(), &swept), c.expected);
        EXPECT_EQ(index_digests_taken_in_process() - trusted_before, c.after == After::Nothing ? 1u : 0u);
    }
}

// A file this process did not publish (a copy stands for another process's
// file) is digested in full at its first read; once its digest held, the
// next read trusts it by its stamp, while one changed in place since is
// digested again and refused, large or small.
TEST(MountPrefetch, AFileAnotherProcessPublishedIsDigestedInFullOnce) {
    struct Case {
        const char* name;
        uint64_t keys;
    };
    const Case cases[] = {{"small", 10}, {"large", kLargeKeys}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir written;
        write_keys(written, c.keys, 3);
        ScratchDir dir;
        ASSERT_TRUE(create_dir_all_durable(dir.root(), kGlobalIndexDirName));
        std::filesystem::copy_file(written.at("_idx/global.idx"), dir.at("_idx/global.idx"));
        const std::string expected = "epoch 3 keys " + std::to_string(c.keys);
        const auto read_once = [&](const char* expected_parse) {
            const uint64_t trusted_before = index_digests_taken_in_process();
            auto prefetch = std::make_shared<MountPrefetch>();
            EXPECT_TRUE(prefetching_global_index_check(prefetch)->check_readable(dir.root(), kTable, key_schema(),
                                                                                 std::nullopt));
            EXPECT_EQ(taken(*prefetch, dir, key_schema()), expected_parse);
            return index_digests_taken_in_process() - trusted_before;
        };
        EXPECT_EQ(read_once(expected.c_str()), 0u) << "first read: digested in full";
        EXPECT_EQ(read_once(expected.c_str()), 1u) << "second read: trusted by its stamp";
        std::string bytes = dir.read("_idx/global.idx");
        {
            std::fstream file(dir.at("_idx/global.idx"), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(bytes.size() / 2));
            file.put(static_cast<char>(bytes[bytes.size() / 2] ^ 0x10));
        }
        EXPECT_EQ(read_once("untrusted"), 0u) << "changed in place";
        EXPECT_EQ(read_once("untrusted"), 0u) << "a refused file is never recorded";
    }
}

// A large file has its digest taken while the check reads it: a file damaged
// anywhere is still refused before any of it is used, and an intact one is
// restored whole. A small file kept for the mount is refused or restored
// the same way.
TEST(MountPrefetch, ADamagedFileReadAheadIsRefused) {
    constexpr int64_t kNoFlip = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        // The byte flipped: an offset, or from the end when negative.
        int64_t flipped;
        // Bytes cut from the end, or appended to it.
        std::size_t cut;
        std::size_t appended;
        const char* expected;
    };
    const Case cases[] = {
        {"intact", kNoFlip, 0, 0, "epoch 3 keys 50000"},
        {"the first byte", 0, 0, 0, "untrusted"},
        {"a key's byte in the middle", 600'000, 0, 0, "untrusted"},
        {"the byte before the digest", -33, 0, 0, "untrusted"},
        {"the digest's last byte", -1, 0, 0, "untrusted"},
        {"the digest cut away", kNoFlip, 32, 0, "untrusted"},
        {"a byte appended", kNoFlip, 0, 1, "untrusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_keys(dir, kLargeKeys, 3);
        std::string bytes = dir.read("_idx/global.idx");
        ASSERT_GE(bytes.size(), MountPrefetch::kLeastPrefetchBytes);
        const std::string expected = c.expected;
        {
            // The same damage to a small file, whose kept bytes the mount parses.
            ScratchDir small_dir;
            write_keys(small_dir, 1000, 3);
            std::string small = small_dir.read("_idx/global.idx");
            if (c.flipped != kNoFlip) {
                const int64_t at = c.flipped < 0 ? static_cast<int64_t>(small.size()) + c.flipped
                                                 : std::min<int64_t>(c.flipped, static_cast<int64_t>(small.size()) / 2);
                small[static_cast<std::size_t>(at)] ^= 0x10;
            }
            small.resize(small.size() - c.cut);
            small.append(c.appended, '\0');
            small_dir.write("_idx/global.idx", small);
            auto prefetch = std::make_shared<MountPrefetch>();
            ASSERT_TRUE(prefetching_global_index_check(prefetch)->check_readable(small_dir.root(), kTable,
                                                                                 key_schema(), std::nullopt));
            EXPECT_EQ(taken(*prefetch, small_dir, key_schema()),
                      expected == "untrusted" ? expected : std::string("epoch 3 keys 1000"));
        }
        if (c.flipped != kNoFlip) {
            const int64_t at = c.flipped < 0 ? static_cast<int64_t>(bytes.size()) + c.flipped : c.flipped;
            bytes[static_cast<std::size_t>(at)] ^= 0x10;
        }
        bytes.resize(bytes.size() - c.cut);
        bytes.append(c.appended, '\0');
        dir.write("_idx/global.idx", bytes);
        auto prefetch = std::make_shared<MountPrefetch>();
        ASSERT_TRUE(prefetching_global_index_check(prefetch)->check_readable(dir.root(), kTable, key_schema(),
                                                                             std::nullopt));
        EXPECT_EQ(taken(*prefetch, dir, key_schema()), c.expected);
    }
}

// A file of `keys` eight-byte keys `step` apart, key k owned by row k + 100,
// in the form the writer picks (two bytes a key loaded in order).
void write_spaced_keys(const ScratchDir& dir, uint64_t keys, uint64_t step, uint64_t epoch) {
    PrimaryKeyLayer layer;
    for (uint64_t i = 1; i <= keys; ++i) layer.append_eight_byte_key(i * step, i * step + 100);
    auto index_dir = create_dir_all_durable(dir.root(), kGlobalIndexDirName);
    ASSERT_TRUE(index_dir);
    ASSERT_TRUE(write_global_index(*index_dir, kTable, epoch, {primary_key_record(layer)}, std::nullopt));
}

// A plain file of keys loaded in order, once restored by a read, is kept
// beside its digest: the next check reads only the file's ending and the
// mount gets the same keys. A file replaced since (renamed over: another
// inode), changed in place (another stamp) or whose ending differs is read
// and judged again; keys not in stretches, or a table of another id, are
// answered as the file answers them.
TEST(MountPrefetch, AKeptRestorationIsTakenOnlyForTheSameFile) {
    enum class After { Nothing, RenamedOver, DamagedInPlace, EndingChanged };
    struct Case {
        const char* name;
        uint64_t step;
        After after;
        uint64_t table_id;
        bool kept;
        const char* expected;
    };
    const Case cases[] = {
        {"in order, untouched", 1, After::Nothing, kTable, true, "epoch 3 keys 50000 owner 25100"},
        {"in order, replaced by another file", 1, After::RenamedOver, kTable, false, "epoch 4 keys 50000 owner 25100"},
        {"in order, damaged in place", 1, After::DamagedInPlace, kTable, false, "untrusted"},
        {"in order, its ending changed in place", 1, After::EndingChanged, kTable, false, "untrusted"},
        {"in order, read for another table", 1, After::Nothing, kTable + 1, true, "untrusted"},
        {"keys apart, untouched", 2, After::Nothing, kTable, false, "epoch 3 keys 50000 owner 25100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_spaced_keys(dir, kLargeKeys, c.step, 3);
        const uint64_t middle = 25'000;
        const auto read_once = [&](uint64_t table_id) -> std::string {
            auto prefetch = std::make_shared<MountPrefetch>();
            EXPECT_TRUE(prefetching_global_index_check(prefetch)->check_readable(dir.root(), table_id, key_schema(),
                                                                                 std::nullopt));
            auto parse = prefetch->take_global_index(table_id, index_dir(dir), key_schema());
            if (!parse) return "none";
            auto read = parse->get();
            if (!read) return "error: " + read.error().message();
            if (!*read) return "untrusted";
            std::array<uint8_t, 8> key{};
            for (int byte = 0; byte < 8; ++byte) key[7 - byte] = static_cast<uint8_t>(middle >> (8 * byte));
            const auto owner = (*read)->primary_keys.find_owner(key);
            return "epoch " + std::to_string((*read)->epoch) + " keys " +
                   std::to_string((*read)->primary_keys.size()) + " owner " +
                   (owner ? std::to_string(*owner) : std::string("none"));
        };
        ASSERT_EQ(read_once(kTable), "epoch 3 keys 50000 owner 25100") << "the first read";
        std::string bytes = dir.read("_idx/global.idx");
        switch (c.after) {
        case After::Nothing: break;
        case After::RenamedOver: {
            ScratchDir other;
            write_spaced_keys(other, kLargeKeys, c.step, 4);
            dir.write("_idx/global.idx.new", other.read("_idx/global.idx"));
            std::filesystem::rename(dir.at("_idx/global.idx.new"), dir.at("_idx/global.idx"));
            break;
        }
        case After::DamagedInPlace:
        case After::EndingChanged: {
            const std::size_t at = c.after == After::DamagedInPlace ? bytes.size() / 2 : bytes.size() - 1;
            std::fstream file(dir.at("_idx/global.idx"), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(at));
            file.put(static_cast<char>(bytes[at] ^ 0x10));
            break;
        }
        }
        auto checked = read_global_index_file_checked(dir.root(), true);
        ASSERT_TRUE(checked);
        ASSERT_TRUE(*checked);
        EXPECT_EQ((*checked)->kept != nullptr, c.kept);
        EXPECT_EQ((*checked)->bytes.empty(), c.kept);
        EXPECT_EQ(read_once(c.table_id), c.expected);
    }
}

TEST(MountPrefetch, TheCheckRefusesWhatThePlainCheckRefuses) {
    struct Case {
        const char* name;
        bool directory_in_place;
    };
    for (const Case c : {Case{"no file", false}, Case{"a directory at the file's place", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.mkdirs(c.directory_in_place ? "_idx/global.idx" : "_idx");
        auto prefetch = std::make_shared<MountPrefetch>();
        auto plain = global_index_file_check()->check_readable(dir.root(), kTable, key_schema(), std::nullopt);
        auto ahead = prefetching_global_index_check(prefetch)->check_readable(dir.root(), kTable, key_schema(),
                                                                              std::nullopt);
        ASSERT_EQ(plain.has_value(), ahead.has_value());
        EXPECT_EQ(plain.has_value(), !c.directory_in_place);
        if (!plain) {
            EXPECT_EQ(ahead.error().message(), plain.error().message());
            EXPECT_EQ(ahead.error().kind(), plain.error().kind());
        }
    }
}

TEST(MountPrefetch, ShardsAreTakenOnlyForTheRunSetTheyWereLoadedFor) {
    ScratchDir dir;
    RunLookupDirectory directory;
    directory.set_fingerprint(41);
    for (uint64_t row = 1; row <= 300; ++row) {
        directory.assign_locators(row, std::vector<RunLocator>{testing::locator(row < 200 ? 1 : 2, 1, 1)});
    }
    ASSERT_TRUE(directory.checkpoint(dir.root(), 1000));

    MountPrefetch prefetch;
    prefetch.start_shards(kTable, dir.root(), 41);
    EXPECT_FALSE(prefetch.take_shards(kTable, 42).has_value());
    EXPECT_FALSE(prefetch.take_shards(kTable, 41).has_value()) << "dropped by the mismatch";

    prefetch.start_shards(kTable, dir.root(), 41);
    auto load = prefetch.take_shards(kTable, 41);
    ASSERT_TRUE(load);
    auto loaded = load->get();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries(), directory.entries());

    // A load for a run set the shards were not written for fails, as the
    // mount's own would, and the mount then keeps no directory.
    prefetch.start_shards(kTable, dir.root(), 43);
    auto foreign = prefetch.take_shards(kTable, 43);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(foreign->get());
}

TEST(MountPrefetch, OnlySoManyTablesAreReadAhead) {
    ScratchDir dir;
    RunLookupDirectory directory;
    directory.set_fingerprint(41);
    directory.assign_locators(1, std::vector<RunLocator>{testing::locator(1, 1, 1)});
    ASSERT_TRUE(directory.checkpoint(dir.root(), kRunLookupShardBudget));
    MountPrefetch prefetch;
    const uint64_t tables = MountPrefetch::kMostReadsAhead + 1;
    for (uint64_t table = 0; table < tables; ++table) prefetch.start_shards(table, dir.root(), 41);
    for (uint64_t table = 0; table < tables; ++table) {
        EXPECT_EQ(prefetch.take_shards(table, 41).has_value(), table + 1 < tables) << "table " << table;
    }
}

}  // namespace
}  // namespace rerazuder::core
