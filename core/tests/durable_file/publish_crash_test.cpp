// A publication killed at each of its steps leaves the complete old or the
// complete new file, and whatever temporary it left is swept at the next open.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/publish_steps.h"
#include "core/src/durable_file/temporaries.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::ScratchDir;

PublishStep g_kill_at;

void kill_at_step(PublishStep step) {
    if (step == g_kill_at) ::raise(SIGKILL);
}

std::size_t temporaries_in(const ScratchDir& dir, const std::string& rel) {
    std::size_t count = 0;
    for (const std::string& name : dir.names(rel)) count += is_publish_temporary_name(name) ? 1 : 0;
    return count;
}

TEST(PublishCrashTest, KilledAtEachStepLeavesOldOrNewAndNoStrayTemporary) {
    // Large enough that a torn write would show.
    const std::string old_content(100000, 'o');
    const std::string new_content(150000, 'n');
    struct Case {
        PublishStep step;
        bool new_in_place;
    };
    const std::vector<Case> cases = {
        {PublishStep::TemporaryWritten, false},
        {PublishStep::TemporaryFlushed, false},
        {PublishStep::Renamed, true},
        {PublishStep::DirectoryFlushed, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("_meta/catalog", old_content);
        dir.write("_meta/other", "kept");

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_kill_at = c.step;
            set_publish_step_observer(kill_at_step);
            auto root = open_durable_root(dir.path());
            if (root) (void)publish_atomic(*root, "_meta/catalog", bytes_of(new_content));
            ::_exit(0);  // reached only if the step never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "step " << static_cast<int>(c.step);

        EXPECT_EQ(dir.read("_meta/catalog"), c.new_in_place ? new_content : old_content);
        EXPECT_EQ(temporaries_in(dir, "_meta"), c.new_in_place ? 0u : 1u);

        // The next open sweeps what the crash left, and only that.
        DurableDir root = dir.root();
        auto swept = remove_stale_publish_temporaries(root, "_meta");
        ASSERT_TRUE(swept.has_value()) << swept.error().text();
        EXPECT_EQ(*swept, c.new_in_place ? 0u : 1u);
        EXPECT_EQ(dir.names("_meta"), (std::vector<std::string>{"catalog", "other"}));
        EXPECT_EQ(dir.read("_meta/catalog"), c.new_in_place ? new_content : old_content);
    }
}

}  // namespace
}  // namespace rerazuder::core
