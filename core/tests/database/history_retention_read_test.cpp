#include "core/src/database/history_retention.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(HistoryRetentionReadTest, WithoutTheFileNothingIsRetainedFromTheCatalogEpoch) {
    ScratchDir dir;
    EXPECT_EQ(read_history_retention(dir.root(), 10).value(), (HistoryRetentionSetting{0, 10}));
    dir.mkdirs("_meta");
    EXPECT_EQ(read_history_retention(dir.root(), 10).value(), (HistoryRetentionSetting{0, 10}));
}

// What an open loaded, as "{retention} {floor}" or "{error kind}: {message}".
std::string outcome_of(const Result<HistoryRetentionSetting>& read) {
    if (read) return std::to_string(read->retention) + " " + std::to_string(read->floor);
    return std::string(error_kind_name(read.error().kind())) + ": " + read.error().message();
}

TEST(HistoryRetentionReadTest, ReadsWhatTheSetterWritesAndRefusesEveryOtherShape) {
    struct Case {
        std::string content;
        std::uint64_t db_epoch;
        std::string outcome;
    };
    const std::string trailing = "Other: history retention file has trailing fields or a future start epoch";
    const Case cases[] = {
        {history_retention_text(5, 3), 10, "5 3"},
        {"5 10", 10, "5 10"},
        {"\t\n 5\r\n\u3000+3 \u00a0", 10, "5 3"},
        {"18446744073709551615 0", 0, "18446744073709551615 0"},
        {history_retention_text(5, 3), 2, trailing},
        {"5 3 7\n", 10, trailing},
        {"5\n", 10, "Other: history retention start is missing"},
        {"", 10, "Other: history retention file is empty"},
        {" \n\t ", 10, "Other: history retention file is empty"},
        {"-5 3", 10, "Other: history retention epochs: invalid digit found in string"},
        {"18446744073709551616 3", 10, "Other: history retention epochs: number too large to fit in target type"},
        {"5 x3", 10, "Other: history retention start: invalid digit found in string"},
        {"5 \xff", 10, "Other: history retention encoding: invalid utf-8 sequence of 1 bytes from index 2"},
        {std::string(126, ' ') + "5 3", 10,
         "ResourceLimitExceeded: execution resource limit exceeded for history retention bytes: requested 129, "
         "limit 128"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("_meta/history_retention", c.content);
        auto read = read_history_retention(dir.root(), c.db_epoch);
        EXPECT_EQ(outcome_of(read), c.outcome) << c.content;
        if (!read) {
            ASSERT_NE(read.error().damage(), nullptr) << c.content;
            EXPECT_EQ(read.error().damage()->path, dir.root().path + "/_meta/history_retention");
        }
    }
}

TEST(HistoryRetentionReadTest, AFileOfExactlyTheLimitIsRead) {
    ScratchDir dir;
    const std::string numbers = "5 3";
    dir.write("_meta/history_retention", std::string(128 - numbers.size(), ' ') + numbers);
    EXPECT_EQ(read_history_retention(dir.root(), 10).value(), (HistoryRetentionSetting{5, 3}));
}

TEST(HistoryRetentionReadTest, ALinkOrDirectoryInPlaceOfTheFileIsAnIoError) {
    ScratchDir dir;
    dir.write("outside", "5 3");
    dir.mkdirs("a/_meta/history_retention");
    dir.mkdirs("b/_meta");
    dir.link(dir.at("outside"), "b/_meta/history_retention");
    for (const char* db : {"a", "b"}) {
        auto root = open_durable_root(dir.at(db));
        ASSERT_TRUE(root.has_value());
        auto read = read_history_retention(*root, 10);
        ASSERT_FALSE(read.has_value()) << db;
        EXPECT_TRUE(read.error().is(ErrorKind::Io)) << read.error().message();
    }
}

}  // namespace
}  // namespace rerazuder::core
