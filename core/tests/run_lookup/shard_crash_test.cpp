// A checkpoint stopped part-way (a crash, a failed write, an old set half
// removed, a damaged shard) never leaves shards that load as a directory.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/run_lookup/lookup_fixtures.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::kEveryPublishStep;
using testing::killed_at_publish_step;
using testing::locator;
using testing::publish_step_case;
using testing::ScratchDir;

constexpr uint64_t kFingerprint = 5150;

// Three rows too large to share a shard: three shard files per checkpoint.
RunLookupDirectory three_shard_directory() {
    RunLookupDirectory directory;
    directory.set_fingerprint(kFingerprint);
    for (uint64_t row : {10, 20, 30}) {
        directory.assign_locators(row, std::vector<RunLocator>(16'000, locator(row, row, row)));
    }
    return directory;
}

std::vector<std::string> shard_names(const ScratchDir& dir) {
    std::vector<std::string> names = dir.names();
    std::erase_if(names, [](const std::string& name) { return !is_lookup_shard_file_name(name); });
    return names;
}

std::vector<std::string> staging_names(const ScratchDir& dir) {
    std::vector<std::string> names = dir.names();
    std::erase_if(names, [](const std::string& name) { return !is_shard_staging_file_name(name); });
    return names;
}

// The load must fail as a whole: a missing or incomplete set, never entries.
void expect_refused(const ScratchDir& dir, const std::string& what) {
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_FALSE(loaded.has_value()) << what << ": loaded " << loaded->entries().size() << " rows";
    const std::string& text = loaded.error().text();
    EXPECT_TRUE(text == "no run-lookup directory shards present" ||
                text == "run-lookup shard set is incomplete: no single open shard ends it")
        << what << ": " << text;
}

TEST(ShardCrashTest, KilledBetweenShardWritesLeavesNoLoadableSet) {
    struct Case {
        const char* point;
        uint64_t kill_at_hit;
        std::size_t shards_left;
    };
    const std::vector<Case> cases = {
        {"directory.rename", 1, 0},
        {"directory.rename", 2, 1},
        {"directory.sync", 3, 2},
        {"directory.rename", 3, 2},
    };
    const RunLookupDirectory directory = three_shard_directory();
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} #{}", c.point, c.kill_at_hit);
        ScratchDir dir;
        // A complete set of the same run set is what the crash replaces.
        ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value());
        ASSERT_TRUE(RunLookupDirectory::load_shards(dir.root(), kFingerprint).has_value());

        pid_t child = fork_without_workers();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fault::testing::enable();
            auto hits = std::make_shared<uint64_t>(0);
            const uint64_t kill_at = c.kill_at_hit;
            fault::testing::arm(c.point, fault::CallbackAction{std::make_shared<std::function<void(std::string_view)>>(
                                             [hits, kill_at](std::string_view) {
                                                 if (++*hits == kill_at) ::raise(SIGKILL);
                                             })});
            (void)directory.checkpoint(dir.root(), 0);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;

        EXPECT_EQ(shard_names(dir).size(), c.shards_left) << what;
        expect_refused(dir, what);

        // The next checkpoint repairs it.
        ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value()) << what;
        auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
        ASSERT_TRUE(loaded.has_value()) << what << ": " << loaded.error().text();
        EXPECT_EQ(loaded->entries(), directory.entries()) << what;
    }
}

TEST(ShardCrashTest, KilledAtEachPublicationStepLoadsOnlyTheCompleteSet) {
    const RunLookupDirectory directory = three_shard_directory();
    for (int publication : {1, 2, 3}) {
        for (PublishStep step : kEveryPublishStep) {
            const std::string what = publish_step_case(step, publication);
            const bool renamed = step == PublishStep::Renamed || step == PublishStep::DirectoryFlushed;
            ScratchDir dir;
            ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value());

            ASSERT_TRUE(killed_at_publish_step(step, publication, [&] { (void)directory.checkpoint(dir.root(), 0); }))
                << what;

            const std::size_t published = static_cast<std::size_t>(publication - 1) + (renamed ? 1 : 0);
            EXPECT_EQ(shard_names(dir).size(), published) << what;
            EXPECT_EQ(staging_names(dir).size(), renamed ? 0u : 1u) << what;
            if (published == 3) {
                // The open shard is in place: the set is complete.
                auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
                ASSERT_TRUE(loaded.has_value()) << what << ": " << loaded.error().text();
                EXPECT_EQ(loaded->entries(), directory.entries()) << what;
            } else {
                expect_refused(dir, what);
            }

            // The next checkpoint repairs it and sweeps the staging file.
            ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value()) << what;
            EXPECT_EQ(dir.names(), shard_names(dir)) << what;
            auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
            ASSERT_TRUE(loaded.has_value()) << what << ": " << loaded.error().text();
            EXPECT_EQ(loaded->entries(), directory.entries()) << what;
        }
    }
}

TEST(ShardCrashTest, FailedShardWriteLeavesNoOpenShardAndNoStagingFile) {
    const RunLookupDirectory directory = three_shard_directory();
    for (const char* point : {"directory.temp_write", "directory.sync", "directory.rename"}) {
        ScratchDir dir;
        fault::testing::InjectionScope injection;
        // Let the first shard through, fail the second.
        std::atomic<int> calls = 0;
        fault::testing::arm(point, fault::CallbackAction{std::make_shared<std::function<void(std::string_view)>>(
                                       [&](std::string_view) {
                                           if (++calls == 1) fault::testing::arm(point, fault::FailAction{});
                                       })});
        auto written = directory.checkpoint(dir.root(), 0);
        ASSERT_FALSE(written.has_value()) << point;
        EXPECT_EQ(written.error().text(), fmt::format("injected fault at `{}`", point));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{fmt::format(
                                   "directory.shard-{:020}-{:020}.bin", 10, 10)}))
            << point;
        expect_refused(dir, point);
    }
}

TEST(ShardCrashTest, HalfRemovedOrDamagedSetIsRefused) {
    const RunLookupDirectory directory = three_shard_directory();
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&, const std::vector<std::string>&)> damage;
        std::string text;
    };
    const std::vector<Case> cases = {
        // What a crash leaves once the old open shard is gone.
        {"open shard removed",
         [](const ScratchDir& dir, const std::vector<std::string>& names) {
             std::filesystem::remove(dir.at(names.back()));
         },
         "run-lookup shard set is incomplete: no single open shard ends it"},
        {"a closed shard renamed open",
         [](const ScratchDir& dir, const std::vector<std::string>& names) {
             std::filesystem::rename(dir.at(names[0]), dir.at(fmt::format("directory.shard-{:020}-open", 10)));
         },
         "run-lookup shard set is incomplete: no single open shard ends it"},
        {"closed shard cut short",
         [](const ScratchDir& dir, const std::vector<std::string>& names) {
             std::filesystem::resize_file(dir.at(names[1]), 100);
         },
         "run-lookup shard CRC mismatch"},
        {"closed shard cut below the header",
         [](const ScratchDir& dir, const std::vector<std::string>& names) {
             std::filesystem::resize_file(dir.at(names[0]), 12);
         },
         "run-lookup shard length is out of range"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value());
        const std::vector<std::string> names = shard_names(dir);
        ASSERT_EQ(names.size(), 3u);
        c.damage(dir, names);
        auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded.error().text(), c.text) << c.what;
    }
}

}  // namespace
}  // namespace rerazuder::core
