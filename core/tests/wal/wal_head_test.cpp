#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/wal/wal_test_support.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using wal_test::read_bytes;
using wal_test::ScratchDir;
using wal_test::write_bytes;

const std::array<uint8_t, 32> kKey = {9, 9, 9};

TEST(WalHead, FreshLogHeadNamesSegmentZeroHeaderOnly) {
    ScratchDir dir;
    auto root = dir.root();
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());
    auto head = read_wal_head(root, std::nullopt);
    ASSERT_TRUE(head.has_value() && head->has_value());
    EXPECT_EQ((*head)->segment_number, 0u);
    EXPECT_EQ((*head)->durable_length, 62u);
    EXPECT_EQ((*head)->generation, 0u);
    EXPECT_EQ((*head)->prefix_digest, platform::sha256(read_bytes(wal_test::segment_path(dir, 0))));

    // Without a key the tag is a plain digest of label and body.
    const auto bytes = read_bytes(dir.file(kWalHeadPath));
    ASSERT_EQ(bytes.size(), kWalHeadSize);
    EXPECT_EQ(bytes[10], 0);
    std::vector<uint8_t> tagged(kLogHeadMacLabel.begin(), kLogHeadMacLabel.end());
    tagged.insert(tagged.end(), bytes.begin(), bytes.begin() + 72);
    const auto digest = platform::sha256(tagged);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), bytes.begin() + 72));
}

// Version 2 is what a log writes; a head of version 1 (an older database's)
// is read as it was written.
TEST(WalHead, FieldLayout) {
    EXPECT_EQ(WalHead{}.version, kWalHeadVersion);
    for (const uint16_t version : {kWalHeadVersionPrefixOnly, kWalHeadVersion}) {
        SCOPED_TRACE(version);
        WalHead head;
        head.segment_number = 0x0102030405060708;
        head.durable_length = 0x1112131415161718;
        head.generation = 0x2122232425262728;
        head.version = version;
        for (size_t i = 0; i < head.prefix_digest.size(); ++i) head.prefix_digest[i] = static_cast<uint8_t>(0xC0 + i);
        const WalHeadBytes bytes = wal_head_bytes(head, kKey);
        std::vector<uint8_t> expected(kWalHeadMagic.begin(), kWalHeadMagic.end());
        // Version, keyed, reserved.
        for (uint8_t b : {static_cast<uint8_t>(version), uint8_t{0}, uint8_t{1}, uint8_t{0}, uint8_t{0}, uint8_t{0},
                          uint8_t{0}, uint8_t{0}}) {
            expected.push_back(b);
        }
        for (uint64_t v : {head.segment_number, head.durable_length, head.generation}) {
            for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        expected.insert(expected.end(), head.prefix_digest.begin(), head.prefix_digest.end());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 72), expected);
        auto checked = check_wal_head(bytes, kKey);
        ASSERT_TRUE(checked.has_value()) << checked.error().message();
        EXPECT_EQ(*checked, head);
        EXPECT_EQ(checked->commits_past_length(), version == kWalHeadVersion);
    }
}

TEST(WalHead, EveryAlterationIsRefused) {
    ScratchDir dir;
    auto root = dir.root();
    ASSERT_TRUE(Wal::create(root, 0, kKey).has_value());
    const auto good = read_bytes(dir.file(kWalHeadPath));
    auto edited = [&](size_t at) {
        auto b = good;
        b[at] ^= 0x01;
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        OptionalKey key;
        std::string message;
    };
    std::vector<Case> cases = {
        {good, std::nullopt, "corrupt wal record at offset 10: WAL head authentication mode or reserved bytes differ"},
        {edited(0), kKey, "corrupt wal record at offset 0: invalid WAL head magic"},
        {edited(8), kKey, "corrupt wal record at offset 8: unsupported WAL head version 3"},
        {[&] { auto b = good; b[8] = 0; return b; }(), kKey,
         "corrupt wal record at offset 8: unsupported WAL head version 0"},
        {edited(10), kKey, "corrupt wal record at offset 10: WAL head authentication mode or reserved bytes differ"},
        {edited(13), kKey, "corrupt wal record at offset 10: WAL head authentication mode or reserved bytes differ"},
        {std::vector<uint8_t>(good.begin(), good.end() - 1), kKey,
         "corrupt wal record at offset 0: WAL head is 103 bytes, expected 104"},
        {[&] { auto b = good; b.push_back(0); return b; }(), kKey,
         "corrupt wal record at offset 0: WAL head is 105 bytes, expected 104"},
    };
    const std::array<uint8_t, 32> other_key = {1};
    cases.push_back({good, other_key, "corrupt wal record at offset 72: WAL head authentication failed"});
    for (size_t at : {16u, 24u, 32u, 40u, 71u, 72u, 103u}) {
        cases.push_back({edited(at), kKey, "corrupt wal record at offset 72: WAL head authentication failed"});
    }
    // Read from the root and inside the `_meta` an open holds: the same
    // refusal, naming the same file.
    auto meta = open_durable_dir(root, "_meta");
    ASSERT_TRUE(meta.has_value());
    for (const Case& c : cases) {
        write_bytes(dir.file(kWalHeadPath), c.bytes);
        for (const DurableDir* meta_dir : std::array<const DurableDir*, 2>{nullptr, &*meta}) {
            SCOPED_TRACE(meta_dir == nullptr ? "from the root" : "inside _meta");
            auto r = read_wal_head(root, meta_dir, c.key);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.message);
            ASSERT_NE(r.error().damage(), nullptr);
            EXPECT_EQ(r.error().damage()->path, dir.file(kWalHeadPath));
        }
    }
    write_bytes(dir.file(kWalHeadPath), good);
    auto from_root = read_wal_head(root, kKey);
    auto inside_meta = read_wal_head(root, &*meta, kKey);
    ASSERT_TRUE(from_root.has_value() && inside_meta.has_value());
    ASSERT_TRUE(from_root->has_value());
    EXPECT_EQ(*from_root, *inside_meta);
}

// What stands where the head belongs: nothing (or no _meta) reads as no
// head; a link, or something other than a file, in the head's place or
// _meta's is refused naming it, never followed or read as no head.
TEST(WalHead, WhatStandsInTheHeadsPlaceDecidesItsReading) {
    namespace fs = std::filesystem;
    ScratchDir source;
    ASSERT_TRUE(Wal::create(source.root(), 0, std::nullopt).has_value());
    const std::vector<uint8_t> good = read_bytes(source.file(kWalHeadPath));
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> arrange;
        bool head;                 // a head is read
        const char* refusal;       // or this refusal, naming `named`
        const char* named;
    };
    const std::vector<Case> cases = {
        {"no _meta", [](const ScratchDir&) {}, false, nullptr, nullptr},
        {"_meta without a head", [](const ScratchDir& d) { fs::create_directory(d.file("_meta")); }, false, nullptr,
         nullptr},
        {"the head", [&](const ScratchDir& d) {
             fs::create_directory(d.file("_meta"));
             write_bytes(d.file(kWalHeadPath), good);
         }, true, nullptr, nullptr},
        {"a link to a head", [&](const ScratchDir& d) {
             fs::create_directory(d.file("_meta"));
             write_bytes(d.file("elsewhere"), good);
             fs::create_symlink(d.file("elsewhere"), d.file(kWalHeadPath));
         }, false, "refuses reparse point", kWalHeadPath},
        {"a dangling link", [](const ScratchDir& d) {
             fs::create_directory(d.file("_meta"));
             fs::create_symlink(d.file("missing"), d.file(kWalHeadPath));
         }, false, "refuses reparse point", kWalHeadPath},
        {"a directory", [](const ScratchDir& d) { fs::create_directories(d.file(kWalHeadPath)); }, false,
         "refuses non-regular file", kWalHeadPath},
        {"_meta a link", [&](const ScratchDir& d) {
             fs::create_directory(d.file("real_meta"));
             write_bytes(d.file("real_meta/wal-head-v1"), good);
             fs::create_directory_symlink(d.file("real_meta"), d.file("_meta"));
         }, false, "refuses reparse point", "_meta"},
    };
    ASSERT_EQ(std::string(kWalHeadPath), "_meta/wal-head-v1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.arrange(dir);
        // Where `_meta` is a directory, what stands inside it reads the same
        // through the `_meta` an open holds.
        if (fs::is_directory(fs::symlink_status(dir.file("_meta")))) {
            auto meta = open_durable_dir(dir.root(), "_meta");
            ASSERT_TRUE(meta.has_value());
            auto from_root = read_wal_head(dir.root(), std::nullopt);
            auto inside_meta = read_wal_head(dir.root(), &*meta, std::nullopt);
            ASSERT_EQ(from_root.has_value(), inside_meta.has_value());
            if (from_root) {
                EXPECT_EQ(*from_root, *inside_meta);
            } else {
                EXPECT_EQ(from_root.error().message(), inside_meta.error().message());
            }
        }
        auto r = read_wal_head(dir.root(), std::nullopt);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->has_value(), c.head);
            if (c.head) {
                const WalHeadBytes again = wal_head_bytes(**r, std::nullopt);
                EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), good);
            }
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find(c.refusal), std::string::npos) << r.error().message();
        EXPECT_NE(r.error().message().find(dir.file(c.named)), std::string::npos) << r.error().message();
    }
}

TEST(WalHead, PrefixDigestRefusesAShortFile) {
    ScratchDir dir;
    write_bytes(dir.file("f"), std::vector<uint8_t>(10, 1));
    auto file = platform::fs::open_file(dir.file("f"), platform::fs::FileOpen::Read);
    ASSERT_TRUE(file.has_value());
    auto status = platform::fs::status_of(file->get());
    ASSERT_TRUE(status.has_value());
    auto r = prefix_digest(CheckedFile{std::move(*file), *status}, dir.file("f"), 11);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "corrupt wal record at offset 11: WAL file is shorter than its durable head");
    ASSERT_NE(r.error().damage(), nullptr);
    EXPECT_EQ(*r.error().damage(), (platform::FileDamage{dir.file("f"), 11}));
}

}  // namespace
}  // namespace rerazuder::core
