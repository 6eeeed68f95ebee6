#include "platform/src/fs/data_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace rerazuder::platform::fs {
namespace {

struct FlushStep {
    const char* name;
    std::function<tl::expected<void, IoError>(int)> run;
};

const FlushStep kSteps[] = {{"start_writeback", start_writeback}, {"sync_data_fd", sync_data_fd}};

// A flush of written content succeeds; a failing one is reported, never
// passed over (a pipe cannot be flushed).
TEST(DataFlushTest, FlushesWrittenContentAndReportsEveryFailure) {
    for (const FlushStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        const int file = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "abc", 3), 3);
        EXPECT_TRUE(step.run(file).has_value());
        ::close(file);

        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        EXPECT_FALSE(step.run(pipe_fds[1]).has_value());
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
}

}  // namespace
}  // namespace rerazuder::platform::fs
