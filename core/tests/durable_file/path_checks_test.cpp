#include "core/src/durable_file/path_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(PathChecksTest, KindChecksOnAnOpenDescriptor) {
    ScratchDir dir;
    dir.write("file", "x");
    dir.mkdirs("sub");
    dir.link(dir.at("file"), "link");
    platform::fs::UniqueFd file(::open(dir.at("file").c_str(), O_RDONLY | O_CLOEXEC));
    platform::fs::UniqueFd sub(::open(dir.at("sub").c_str(), O_RDONLY | O_CLOEXEC));
    // A link opened as itself, as only O_PATH allows.
    platform::fs::UniqueFd link(::open(dir.at("link").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

    EXPECT_TRUE(ensure_real_directory(sub.get(), "s").has_value());
    EXPECT_EQ(ensure_real_directory(file.get(), "f").error().message(), "invalid argument: refuses non-directory f");
    EXPECT_EQ(ensure_real_directory(link.get(), "l").error().message(), "invalid argument: refuses reparse point l");
    EXPECT_TRUE(ensure_real_directory(-1, "x").error().is(ErrorKind::Io));

    EXPECT_TRUE(ensure_regular_file(file.get(), "f").has_value());
    EXPECT_EQ(ensure_regular_file(sub.get(), "s").error().message(), "invalid argument: refuses non-regular file s");
    EXPECT_EQ(ensure_regular_file(link.get(), "l").error().message(), "invalid argument: refuses reparse point l");

    platform::IoError wrapped = invalid_input_io_error(Error::invalid_argument("refuses reparse point l"));
    EXPECT_EQ(wrapped.kind(), platform::IoErrorKind::InvalidInput);
    EXPECT_EQ(wrapped.text(), "invalid argument: refuses reparse point l");
}

}  // namespace
}  // namespace rerazuder::core
