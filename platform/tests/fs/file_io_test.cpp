#include "platform/src/fs/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform::fs {
namespace {

// An unlinked temporary file: nothing to clean up.
class AnonymousFile {
public:
    AnonymousFile() : fd_(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {}
    ~AnonymousFile() { ::close(fd_); }
    int fd() const { return fd_; }
    void rewind() const { ::lseek(fd_, 0, SEEK_SET); }

private:
    int fd_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return bytes;
}

TEST(FileIoTest, WritesAndReadsBackAcrossChunkBoundaries) {
    // Past 1 MiB a write goes out in several calls.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}, std::size_t{1} << 20,
                             (std::size_t{3} << 20) + 5}) {
        AnonymousFile file;
        ASSERT_GE(file.fd(), 0);
        auto bytes = pattern(size);
        ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
        file.rewind();
        auto back = read_to_end(file.fd());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bytes) << size;
    }
}

TEST(FileIoTest, ExactReadReportsAShortFile) {
    AnonymousFile file;
    auto bytes = pattern(10);
    ASSERT_TRUE(write_all(file.fd(), bytes).has_value());

    file.rewind();
    std::vector<std::uint8_t> exact(10);
    ASSERT_TRUE(read_exact(file.fd(), exact).has_value());
    EXPECT_EQ(exact, bytes);

    file.rewind();
    std::vector<std::uint8_t> too_many(11);
    auto short_read = read_exact(file.fd(), too_many);
    ASSERT_FALSE(short_read.has_value());
    EXPECT_EQ(short_read.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(short_read.error().text(), "failed to fill whole buffer");
}

TEST(FileIoTest, CopiesToTheEndFromTheCurrentPosition) {
    AnonymousFile from;
    AnonymousFile to;
    auto bytes = pattern(100000);
    ASSERT_TRUE(write_all(from.fd(), bytes).has_value());
    ::lseek(from.fd(), 10, SEEK_SET);
    ASSERT_TRUE(copy_to_end(from.fd(), to.fd()).has_value());
    to.rewind();
    EXPECT_EQ(read_to_end(to.fd()).value(), std::vector<std::uint8_t>(bytes.begin() + 10, bytes.end()));
}

TEST(FileIoTest, PositionedReadsLeaveThePositionAndRefuseAShortFile) {
    AnonymousFile file;
    auto bytes = pattern(100);
    ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
    file.rewind();

    std::vector<std::uint8_t> middle(10);
    ASSERT_TRUE(read_exact_at(file.fd(), 40, middle).has_value());
    EXPECT_EQ(middle, std::vector<std::uint8_t>(bytes.begin() + 40, bytes.begin() + 50));
    ASSERT_TRUE(read_exact_at(file.fd(), 90, middle).has_value());

    auto past_end = read_exact_at(file.fd(), 91, middle);
    ASSERT_FALSE(past_end.has_value());
    EXPECT_EQ(past_end.error().kind(), IoErrorKind::UnexpectedEof);

    std::vector<std::uint8_t> tail(10, 0xEE);
    EXPECT_EQ(read_at_most_at(file.fd(), 95, tail).value(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(tail.begin(), tail.begin() + 5),
              std::vector<std::uint8_t>(bytes.begin() + 95, bytes.end()));
    EXPECT_EQ(read_at_most_at(file.fd(), 1000, tail).value(), 0u);

    // None of the positioned reads moved the descriptor.
    EXPECT_EQ(read_to_end(file.fd()).value(), bytes);
}

TEST(FileIoTest, PositionedWritesLeaveThePositionAndCrossChunkBoundaries) {
    AnonymousFile file;
    ASSERT_TRUE(write_all(file.fd(), pattern(10)).has_value());
    // Past 1 MiB the write goes out in several calls, each at its own offset.
    const auto big = pattern((std::size_t{1} << 20) + 7);
    ASSERT_TRUE(write_all_at(file.fd(), 4, big).has_value());
    ASSERT_TRUE(write_all(file.fd(), std::vector<std::uint8_t>{0xAB}).has_value());

    file.rewind();
    auto back = read_to_end(file.fd());
    ASSERT_TRUE(back.has_value());
    std::vector<std::uint8_t> expected = pattern(4);
    expected.insert(expected.end(), big.begin(), big.end());
    // The plain write went on at the descriptor's position, 10.
    expected[10] = 0xAB;
    EXPECT_EQ(*back, expected);

    auto beyond = write_all_at(file.fd(), std::numeric_limits<std::uint64_t>::max() - 1, pattern(4));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().os_code(), EFBIG);
}

TEST(FileIoTest, BoundedWholeFileReadTakesUpToTheLimitAndRefusesMore) {
    // Small files and large ones, which are read in several calls.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300001},
                             (std::size_t{1} << 20) + 7}) {
        AnonymousFile file;
        auto bytes = pattern(size);
        ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
        auto at_limit = read_whole_file_bounded(file.fd(), size);
        ASSERT_TRUE(at_limit.has_value()) << size;
        EXPECT_EQ(*at_limit, bytes);
        EXPECT_EQ(at_limit->capacity(), size);

        if (size == 0) continue;
        auto over = read_whole_file_bounded(file.fd(), size - 1);
        ASSERT_FALSE(over.has_value()) << size;
        EXPECT_EQ(over.error().kind, BoundedReadError::Kind::OverLimit);
        EXPECT_EQ(over.error().file_size, size);
    }
}

// Asked for, the status the read was sized by is the file's own: its
// identity and the length read; a refused read leaves it as it was.
TEST(FileIoTest, BoundedWholeFileReadTellsTheStatusItWasSizedBy) {
    AnonymousFile file;
    const auto bytes = pattern(300);
    ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
    FileStatus sized_by;
    ASSERT_TRUE(read_whole_file_bounded(file.fd(), 1 << 20, nullptr, &sized_by).has_value());
    const auto now = status_of(file.fd());
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(sized_by.identity, now->identity);
    EXPECT_EQ(sized_by.size, bytes.size());

    FileStatus untouched;
    untouched.size = 7;
    ASSERT_FALSE(read_whole_file_bounded(file.fd(), 10, nullptr, &untouched).has_value());
    EXPECT_EQ(untouched.size, 7u);
}

// Sized by a status its caller took, the read goes by that status alone: a
// file grown or cut since is refused as changed, a status over the limit is
// refused unread, and a current one reads the whole file into room of its
// size.
TEST(FileIoTest, BoundedWholeFileReadSizedByAGivenStatusGoesByIt) {
    struct Case {
        const char* what;
        std::size_t written;      // the file's length when the status is taken
        std::ptrdiff_t change;    // bytes added (or cut) after that
        std::uint64_t limit;
        std::optional<BoundedReadError::Kind> refusal;
    };
    const Case cases[] = {
        {"current", 300, 0, 1 << 20, std::nullopt},
        {"current at the limit", 300, 0, 300, std::nullopt},
        {"grown since", 300, 5, 1 << 20, BoundedReadError::Kind::LengthChanged},
        {"cut since", 300, -5, 1 << 20, BoundedReadError::Kind::LengthChanged},
        {"over the limit", 300, 0, 299, BoundedReadError::Kind::OverLimit},
        {"empty", 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        AnonymousFile file;
        const auto bytes = pattern(c.written + 16);
        ASSERT_TRUE(write_all(file.fd(), std::span(bytes).first(c.written)).has_value()) << c.what;
        const auto status = status_of(file.fd());
        ASSERT_TRUE(status.has_value()) << c.what;
        const std::size_t now = c.written + static_cast<std::size_t>(c.change);
        if (c.change > 0) ASSERT_TRUE(write_all(file.fd(), std::span(bytes).subspan(c.written, c.change)).has_value());
        if (c.change < 0) ASSERT_TRUE(set_file_length(file.fd(), now).has_value());

        auto read = read_whole_file_bounded(file.fd(), *status, c.limit);
        if (c.refusal) {
            ASSERT_FALSE(read.has_value()) << c.what;
            EXPECT_EQ(read.error().kind, *c.refusal) << c.what;
            EXPECT_EQ(read.error().file_size, c.written) << c.what;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_EQ(*read, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.written)))
            << c.what;
        EXPECT_EQ(read->capacity(), c.written) << c.what;
    }
}

TEST(FileIoTest, BoundedWholeFileReadRefusesAFileThatHoldsMoreThanItsStatusSays) {
    // The system's own files report a size of 0 and still hold bytes: just
    // what a file that grows between the status and the read looks like.
    int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = read_whole_file_bounded(fd, 1 << 20);
    ::close(fd);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, BoundedReadError::Kind::LengthChanged);
    EXPECT_EQ(read.error().file_size, 0u);
}

// Records what a bounded read told it, checking each piece's bytes are in
// the buffer when they are said to have arrived.
class RecordedProgress final : public BoundedReadProgress {
public:
    explicit RecordedProgress(std::size_t piece) : piece_(piece) {}
    void sized(std::span<const std::uint8_t> buffer) override {
        buffer_ = buffer;
        ++sized_calls;
    }
    void arrived(std::size_t count) override {
        EXPECT_GT(count, counts.empty() ? 0 : counts.back());
        EXPECT_LE(count, buffer_.size());
        arrived_bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
        counts.push_back(count);
    }
    void abandoned() override { ++abandoned_calls; }
    std::size_t piece_bytes() const override { return piece_; }

    int sized_calls = 0;
    int abandoned_calls = 0;
    std::vector<std::size_t> counts;
    std::vector<std::uint8_t> arrived_bytes;

private:
    std::size_t piece_;
    std::span<const std::uint8_t> buffer_;
};

TEST(FileIoTest, BoundedWholeFileReadTellsItsProgressPieceByPiece) {
    struct Case {
        std::size_t size;
        std::size_t piece;
        std::vector<std::size_t> counts;
    };
    const Case cases[] = {
        {0, 4, {}},
        {10, 4, {4, 8, 10}},
        {12, 4, {4, 8, 12}},
        {10, 100, {10}},
        {300001, 100000, {100000, 200000, 300000, 300001}},
    };
    for (const Case& c : cases) {
        AnonymousFile file;
        const auto bytes = pattern(c.size);
        ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
        RecordedProgress progress(c.piece);
        auto read = read_whole_file_bounded(file.fd(), c.size, &progress);
        ASSERT_TRUE(read.has_value()) << c.size << "/" << c.piece;
        EXPECT_EQ(*read, bytes);
        EXPECT_EQ(progress.sized_calls, 1);
        EXPECT_EQ(progress.abandoned_calls, 0);
        EXPECT_EQ(progress.counts, c.counts) << c.size << "/" << c.piece;
        if (c.size != 0) EXPECT_EQ(progress.arrived_bytes, bytes);
    }

    // A read refused after the buffer was sized is told so; one refused
    // before (over the limit) never sized a buffer.
    int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RecordedProgress grown(4);
    auto refused = read_whole_file_bounded(fd, 1 << 20, &grown);
    ::close(fd);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, BoundedReadError::Kind::LengthChanged);
    EXPECT_EQ(grown.sized_calls, 1);
    EXPECT_EQ(grown.abandoned_calls, 1);

    AnonymousFile file;
    ASSERT_TRUE(write_all(file.fd(), pattern(10)).has_value());
    RecordedProgress over(4);
    ASSERT_FALSE(read_whole_file_bounded(file.fd(), 9, &over).has_value());
    EXPECT_EQ(over.sized_calls, 0);
    EXPECT_EQ(over.abandoned_calls, 0);
}

TEST(FileIoTest, SetsTheFileLengthAndSeeksBackToTheStart) {
    AnonymousFile file;
    auto bytes = pattern(100);
    ASSERT_TRUE(write_all(file.fd(), bytes).has_value());
    ASSERT_TRUE(set_file_length(file.fd(), 40).has_value());
    ASSERT_TRUE(seek_to_start(file.fd()).has_value());
    EXPECT_EQ(read_to_end(file.fd()).value(), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40));

    // Longer than its content: the rest reads as zeros.
    ASSERT_TRUE(set_file_length(file.fd(), 50).has_value());
    ASSERT_TRUE(seek_to_start(file.fd()).has_value());
    auto grown = read_to_end(file.fd()).value();
    ASSERT_EQ(grown.size(), 50u);
    EXPECT_EQ(std::vector<std::uint8_t>(grown.begin() + 40, grown.end()), std::vector<std::uint8_t>(10, 0));

    EXPECT_EQ(set_file_length(-1, 0).error().os_code(), EBADF);
    EXPECT_EQ(seek_to_start(-1).error().os_code(), EBADF);
}

TEST(FileIoTest, ReportsTheSystemErrorOfABadDescriptor) {
    std::vector<std::uint8_t> buffer(4);
    auto read = read_exact(-1, buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().os_code(), EBADF);
    EXPECT_EQ(write_all(-1, buffer).error().os_code(), EBADF);
    EXPECT_EQ(read_exact_at(-1, 0, buffer).error().os_code(), EBADF);
    auto bounded = read_whole_file_bounded(-1, 10);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().kind, BoundedReadError::Kind::Io);
    EXPECT_EQ(bounded.error().io->os_code(), EBADF);
}

}  // namespace
}  // namespace rerazuder::platform::fs
