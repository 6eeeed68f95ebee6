#include "core/src/lease/open_generation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/wal/wal.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(OpenGenerationTest, RoundTripsAsEightLittleEndianBytes) {
    ScratchDir dir;
    DurableDir root = dir.root();
    EXPECT_EQ(read_open_generation(root).value(), std::nullopt);

    ASSERT_TRUE(write_open_generation(root, 0x01020304ull).has_value());
    EXPECT_EQ(dir.read("_meta/generation"), std::string("\x04\x03\x02\x01\x00\x00\x00\x00", 8));
    EXPECT_EQ(read_open_generation(root).value(), 0x01020304ull);

    for (std::uint64_t generation : {std::uint64_t{0}, kMaxOpenGeneration}) {
        ASSERT_TRUE(write_open_generation(root, generation).has_value());
        EXPECT_EQ(read_open_generation(root).value(), generation);
    }
    EXPECT_EQ(dir.names("_meta"), std::vector<std::string>{"generation"});

    // The reader takes any value the file holds; the next open refuses one
    // past 32 bits.
    dir.write("_meta/generation", std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(read_open_generation(root).value(), 0x0102030405060708ull);
}

TEST(OpenGenerationTest, AGenerationPastThirtyTwoBitsIsNeverWritten) {
    ScratchDir dir;
    DurableDir root = dir.root();
    ASSERT_TRUE(write_open_generation(root, 6).has_value());
    for (std::uint64_t generation : {kMaxOpenGeneration + 1, ~std::uint64_t{0}}) {
        auto written = write_open_generation(root, generation);
        ASSERT_FALSE(written.has_value()) << generation;
        EXPECT_TRUE(written.error().is(ErrorKind::Full));
        EXPECT_EQ(written.error().message(), "table is full: open-generation namespace exhausted");
        EXPECT_EQ(read_open_generation(root).value(), 6u);
    }
}

TEST(OpenGenerationTest, RefusesAFileOfAnyOtherLength) {
    for (std::size_t length : {0, 7, 9}) {
        ScratchDir dir;
        dir.write("_meta/generation", std::string(length, '\x01'));
        auto read = read_open_generation(dir.root());
        ASSERT_FALSE(read.has_value()) << length;
        EXPECT_TRUE(read.error().is(ErrorKind::Other));
        EXPECT_EQ(read.error().message(),
                  "invalid open-generation length: got " + std::to_string(length) + ", expected 8");
    }
}

TEST(OpenGenerationTest, RefusesALinkAndADirectory) {
    ScratchDir dir;
    dir.write("outside", std::string(8, '\0'));
    dir.mkdirs("a/_meta/generation");
    dir.mkdirs("b/_meta");
    dir.link(dir.at("outside"), "b/_meta/generation");

    for (const char* db : {"a", "b"}) {
        auto root = open_durable_root(dir.at(db));
        ASSERT_TRUE(root.has_value());
        auto read = read_open_generation(*root);
        ASSERT_FALSE(read.has_value()) << db;
        EXPECT_TRUE(read.error().is(ErrorKind::Io)) << read.error().message();
    }
}

WalRecord record_of(std::uint64_t txn_id) {
    return WalRecord{0, txn_id, Op{Op::TxnCommit{1, {}}}};
}

TEST(OpenGenerationTest, TheRetainedGenerationIsTheLargestUpperHalfOfNonZeroIds) {
    EXPECT_EQ(retained_transaction_generation({}), std::nullopt);
    EXPECT_EQ(retained_transaction_generation(std::vector{record_of(0)}), std::nullopt);
    const std::vector records{record_of((std::uint64_t{3} << 32) + 9), record_of(0),
                              record_of((std::uint64_t{5} << 32) + 1), record_of((std::uint64_t{4} << 32) + 2)};
    EXPECT_EQ(retained_transaction_generation(records), 5u);
    EXPECT_EQ(retained_transaction_generation(std::vector{record_of(7)}), 0u);
}

// What an open computed, as "generation {n}" or "{error kind}: {message}".
std::string outcome_of(const Result<std::uint64_t>& next) {
    if (next) return "generation " + std::to_string(*next);
    return std::string(error_kind_name(next.error().kind())) + ": " + next.error().message();
}

// A root whose log head records `head` (none: a log directory without
// segments or head), whose `_meta/generation` holds `stored`, and whose log
// holds records of `txn_ids`.
struct GenerationCase {
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> stored;
    std::vector<std::uint64_t> txn_ids;
    std::string outcome;
};

TEST(OpenGenerationTest, TheNextGenerationFollowsTheStoredOneOrTheDurableLog) {
    constexpr std::uint64_t kOf6 = (std::uint64_t{6} << 32) + 1;
    const std::string exhausted = "Full: table is full: open-generation namespace exhausted";
    const GenerationCase cases[] = {
        {0, std::nullopt, {}, "generation 1"},
        {7, std::nullopt, {}, "generation 8"},
        {7, 9, {}, "generation 10"},
        {7, 7, {kOf6}, "generation 8"},
        {std::nullopt, std::nullopt, {kOf6, 0}, "generation 7"},
        {std::nullopt, std::nullopt, {}, "generation 1"},
        {std::nullopt, 2, {}, "generation 3"},
        {7, 6, {}, "Other: {file}: open-generation 6 precedes durable WAL generation 7"},
        {std::nullopt, 5, {kOf6}, "Other: {file}: open-generation 5 precedes durable WAL generation 6"},
        {5, std::nullopt, {kOf6},
         "CorruptWal: corrupt wal record at offset 6: retained transaction generation 6 exceeds WAL head "
         "generation 5"},
        {0, kMaxOpenGeneration - 1, {}, "generation " + std::to_string(kMaxOpenGeneration)},
        {0, kMaxOpenGeneration, {}, exhausted},
        {0, ~std::uint64_t{0}, {},
         "Other: {file}: unreadable generation 18446744073709551615: above the largest an open takes, 4294967295"},
        {0, kMaxOpenGeneration + 1, {},
         "Other: {file}: unreadable generation 4294967296: above the largest an open takes, 4294967295"},
        {kMaxOpenGeneration, std::nullopt, {}, exhausted},
    };
    for (const GenerationCase& c : cases) {
        const std::string label = "head " + (c.head ? std::to_string(*c.head) : "none") + ", stored " +
                                  (c.stored ? std::to_string(*c.stored) : "none");
        ScratchDir dir;
        DurableDir root = dir.root();
        root.sync = false;
        if (c.head) {
            auto wal = Wal::create(root, 0, std::nullopt);
            ASSERT_TRUE(wal.has_value()) << label;
            if (*c.head != 0) {
                ASSERT_TRUE(wal->advance_generation(*c.head).has_value()) << label;
            }
        } else {
            dir.mkdirs("_wal");
        }
        if (c.stored) {
            std::string bytes(8, '\0');
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((*c.stored >> (8 * i)) & 0xFF);
            dir.write("_meta/generation", bytes);
        }
        std::vector<WalRecord> records;
        for (std::uint64_t id : c.txn_ids) records.push_back(record_of(id));
        const std::string before = dir.read("_meta/generation");

        auto head = read_wal_head(root, std::nullopt);
        ASSERT_TRUE(head.has_value()) << label;
        EXPECT_EQ(head->has_value(), c.head.has_value()) << label;
        std::string expected = c.outcome;
        if (auto at = expected.find("{file}"); at != std::string::npos) {
            expected.replace(at, 6, dir.at("_meta/generation"));
        }
        EXPECT_EQ(outcome_of(next_open_generation(root, records, *head)), expected) << label;
        EXPECT_EQ(dir.read("_meta/generation"), before) << label;
    }
}

}  // namespace
}  // namespace rerazuder::core
