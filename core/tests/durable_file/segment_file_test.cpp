#include "core/src/durable_file/segment_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

// Stands in for the log's segment writer: writes a header, keeps the file.
struct HeaderWriter {
    platform::fs::UniqueFd fd;
};

Result<HeaderWriter> write_header(platform::fs::UniqueFd fd, const std::string&) {
    if (::write(fd.get(), "HDR", 3) != 3) return fail(Error::other("header"));
    return HeaderWriter{std::move(fd)};
}

TEST(SegmentFileTest, CreatesANewFileAndHandsItToTheWriter) {
    ScratchDir dir;
    auto writer = create_segment_file(dir.at("seg-1"), write_header);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    ASSERT_EQ(::write(writer->fd.get(), "rec", 3), 3);
    EXPECT_EQ(dir.read("seg-1"), "HDRrec");

    auto again = create_segment_file(dir.at("seg-1"), write_header);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().is(ErrorKind::Io));
    EXPECT_EQ(again.error().io_error()->kind(), platform::IoErrorKind::AlreadyExists);
    EXPECT_EQ(dir.read("seg-1"), "HDRrec");

    auto refused = create_segment_file(dir.at("seg-2"), [](platform::fs::UniqueFd, const std::string&) {
        return Result<HeaderWriter>(fail(Error::other("writer refused")));
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "writer refused");
}

}  // namespace
}  // namespace rerazuder::core
