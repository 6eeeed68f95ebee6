// A publication killed at each of its steps leaves the complete old or the
// complete new file, and whatever temporary it left is swept at the next open.

#include <gtest/gtest.h>

#include "core/src/durable_file/publish.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::kEveryPublishStep;
using testing::killed_at_publish_step;
using testing::publish_step_case;
using testing::ScratchDir;

std::size_t temporaries_in(const ScratchDir& dir, const std::string& rel) {
    std::size_t count = 0;
    for (const std::string& name : dir.names(rel)) count += is_publish_temporary_name(name) ? 1 : 0;
    return count;
}

bool renamed_by(PublishStep step) { return step == PublishStep::Renamed || step == PublishStep::DirectoryFlushed; }

TEST(PublishCrashTest, KilledAtEachStepLeavesOldOrNewAndNoStrayTemporary) {
    // Large enough that a torn write would show.
    const std::string old_content(100000, 'o');
    const std::string new_content(150000, 'n');
    for (PublishStep step : kEveryPublishStep) {
        const std::string what = publish_step_case(step, 1);
        const bool new_in_place = renamed_by(step);
        ScratchDir dir;
        dir.write("_meta/catalog", old_content);
        dir.write("_meta/other", "kept");

        ASSERT_TRUE(killed_at_publish_step(step, 1, [&] {
            auto root = open_durable_root(dir.path());
            if (root) (void)publish_atomic(*root, "_meta/catalog", bytes_of(new_content));
        })) << what;

        EXPECT_EQ(dir.read("_meta/catalog"), new_in_place ? new_content : old_content) << what;
        EXPECT_EQ(temporaries_in(dir, "_meta"), new_in_place ? 0u : 1u) << what;

        // The next open sweeps what the crash left, and only that.
        DurableDir root = dir.root();
        auto swept = remove_stale_publish_temporaries(root, "_meta");
        ASSERT_TRUE(swept.has_value()) << swept.error().text();
        EXPECT_EQ(*swept, new_in_place ? 0u : 1u) << what;
        EXPECT_EQ(dir.names("_meta"), (std::vector<std::string>{"catalog", "other"})) << what;
        EXPECT_EQ(dir.read("_meta/catalog"), new_in_place ? new_content : old_content) << what;
    }
}

TEST(PublishCrashTest, RunKilledAtEachStepIsAbsentOrComplete) {
    const RunToAssemble run = testing::hand_made_run(4, 20'000);
    auto expected = assemble_run_buffered(run, nullptr);
    ASSERT_TRUE(expected);
    for (PublishStep step : kEveryPublishStep) {
        const std::string what = publish_step_case(step, 1);
        ScratchDir dir;
        dir.mkdirs("_runs");
        const std::string path = dir.at("_runs/r-1.sr");

        ASSERT_TRUE(killed_at_publish_step(step, 1, [&] {
            // A forked child must not use the thread pool of the mapped
            // assembler; the buffered one is published the same way.
            fault::testing::enable();
            fault::testing::arm("sorted_run.map.write", fault::FailAction{});
            auto root = open_durable_root(dir.path());
            if (root) (void)write_run_in(*root, "_runs/r-1.sr", run, std::nullopt, {});
        })) << what;

        if (renamed_by(step)) {
            EXPECT_EQ(dir.names("_runs"), std::vector<std::string>{"r-1.sr"}) << what;
            EXPECT_EQ(testing::read_file(path), expected->bytes) << what;
        } else {
            // Never a partial run under its name: only the temporary.
            EXPECT_FALSE(dir.has("_runs/r-1.sr")) << what;
            EXPECT_EQ(temporaries_in(dir, "_runs"), 1u) << what;
            DurableDir root = dir.root();
            auto swept = remove_stale_publish_temporaries(root, "_runs");
            ASSERT_TRUE(swept.has_value()) << swept.error().text();
            EXPECT_EQ(*swept, 1u) << what;
            EXPECT_TRUE(dir.names("_runs").empty()) << what;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
