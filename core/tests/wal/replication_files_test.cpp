// The replication numbers beside the log: decimal text, bounded in size.

#include "core/src/wal/replication_files.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

TEST(ReplicationFiles, StoredNumbersAreReadWithinTheirSizeLimit) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint64_t> value;  // nothing: refused with `reason`
        std::string reason;
    };
    const Case cases[] = {
        {"as written", "18446744073709551615", UINT64_MAX, ""},
        {"white space and a plus", " \t+12\n", 12, ""},
        {"sixty-four bytes", std::string(63, ' ') + "7", 7, ""},
        {"sixty-five bytes", std::string(64, ' ') + "7", std::nullopt,
         "file of 65 bytes exceeds the 64-byte limit"},
        {"empty", "", std::nullopt, "cannot parse integer from empty string"},
        {"not a number", "12a", std::nullopt, "invalid digit found in string"},
        {"too large", "18446744073709551616", std::nullopt, "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::filesystem::create_directories(dir.file("_meta"));
        const std::string floor_path = dir.file(kReplicationWalFloorPath);
        wal_test::write_bytes(floor_path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        auto floor = read_replication_wal_floor(dir.root());
        const std::string epoch_path = dir.file(kReplEpochPath);
        wal_test::write_bytes(epoch_path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        auto advanced = advance_repl_epoch(dir.root(), UINT64_MAX);
        if (c.value) {
            ASSERT_TRUE(floor.has_value()) << floor.error().message();
            EXPECT_EQ(*floor, *c.value);
            EXPECT_TRUE(advanced.has_value()) << advanced.error().message();
            continue;
        }
        ASSERT_FALSE(floor.has_value());
        EXPECT_EQ(floor.error().message(),
                  "invalid argument: invalid replication WAL floor in " + floor_path + ": " + c.reason);
        ASSERT_NE(floor.error().damage(), nullptr);
        EXPECT_EQ(floor.error().damage()->path, floor_path);
        ASSERT_FALSE(advanced.has_value());
        EXPECT_EQ(advanced.error().message(), "invalid argument: invalid replica epoch: " + c.reason);
        ASSERT_NE(advanced.error().damage(), nullptr);
        EXPECT_EQ(advanced.error().damage()->path, epoch_path);
    }
}

}  // namespace
}  // namespace rerazuder::core
