// Publications gathered in one round: nothing reaches a target before the
// round publishes, everything does after, in the order handed in (a kill at
// any step keeps a prefix of it), and a round dropped unpublished leaves the
// directory as it found it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/durable_file/publication_round.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/removal.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::ScratchDir;

// Three files under two directories and a file the change removes, in the
// order a table's change hands them in: the table's two files, then the
// stale one dropped, then the root's file that names them.
struct Layout {
    ScratchDir dir;
    Layout() {
        dir.write("t/_meta/schema", "old schema");
        dir.write("t/manifest", "old manifest");
        dir.write("t/stale", "stale");
        dir.write("CATALOG", "old catalog");
    }
    // Which of the four changes are in place; each one is wholly old or new.
    std::vector<bool> made() const {
        std::vector<bool> out;
        for (const char* rel : {"t/_meta/schema", "t/manifest"}) {
            const std::string content = dir.read(rel);
            EXPECT_TRUE(content.starts_with("old ") || content.starts_with("new ")) << rel << ": " << content;
            out.push_back(content.starts_with("new "));
        }
        const std::vector<std::string> names = dir.names("t");
        out.push_back(std::find(names.begin(), names.end(), "stale") == names.end());
        const std::string catalog = dir.read("CATALOG");
        EXPECT_TRUE(catalog == "old catalog" || catalog == "new catalog") << catalog;
        out.push_back(catalog == "new catalog");
        return out;
    }
    std::size_t temporaries() const {
        std::size_t count = 0;
        for (const char* rel : {"", "t", "t/_meta"}) {
            for (const std::string& name : dir.names(rel)) count += is_publish_temporary_name(name) ? 1 : 0;
        }
        return count;
    }
};

// Stages the four changes in a round; publishes it when asked.
DurableResult<void> change(const DurableDir& root, bool publish) {
    PublicationRound round;
    for (auto [rel, content] : {std::pair{"t/_meta/schema", "new schema"}, std::pair{"t/manifest", "new manifest"}}) {
        if (auto staged = publish_atomic(root, rel, bytes_of(content)); !staged) return staged;
    }
    if (auto noted = remove_durable_file(root, "t/stale"); !noted) return noted;
    bool published = false;
    if (auto staged = publish_atomic(root, "CATALOG", bytes_of("new catalog"), published); !staged) return staged;
    EXPECT_TRUE(published) << "a publication handed to the round counts as made";
    if (!publish) return {};
    return round.publish();
}

TEST(PublicationRoundTest, TargetsChangeOnlyWhenTheRoundPublishesAndADroppedRoundLeavesNoTrace) {
    for (const bool publish : {false, true}) {
        SCOPED_TRACE(publish ? "published" : "dropped");
        Layout layout;
        const DurableDir root = layout.dir.root();
        {
            PublicationRound round;
            ASSERT_TRUE(publish_atomic(root, "t/manifest", bytes_of("new manifest")).has_value());
            ASSERT_TRUE(remove_durable_file(root, "t/stale").has_value());
            EXPECT_EQ(layout.made(), (std::vector<bool>{false, false, false, false})) << "nothing before the round ends";
            EXPECT_EQ(layout.temporaries(), 1u);
        }
        EXPECT_EQ(layout.temporaries(), 0u);
        ASSERT_TRUE(change(root, publish).has_value());
        EXPECT_EQ(layout.made(), std::vector<bool>(4, publish));
        EXPECT_EQ(layout.temporaries(), 0u);
        // With no round open, a publication is made at once again.
        ASSERT_TRUE(publish_atomic(root, "CATALOG", bytes_of("new catalog")).has_value());
        EXPECT_EQ(layout.dir.read("CATALOG"), "new catalog");
    }
}

TEST(PublicationRoundTest, AKillAtAnyStepKeepsTheChangesInTheOrderHandedIn) {
    int whole = 0;
    int partial = 0;
    for (int publication = 1; publication <= 3; ++publication) {
        for (const PublishStep step : testing::kEveryPublishStep) {
            const std::string what = testing::publish_step_case(step, publication);
            Layout layout;
            ASSERT_TRUE(testing::killed_at_publish_step(step, publication, [&] {
                auto root = open_durable_root(layout.dir.path());
                if (root) (void)change(*root, true);
            })) << what;
            const std::vector<bool> made = layout.made();
            // A prefix: nothing made after something left unmade.
            EXPECT_TRUE(std::is_sorted(made.begin(), made.end(), std::greater<>())) << what;
            const auto count = std::count(made.begin(), made.end(), true);
            whole += count == 4 ? 1 : 0;
            partial += count > 0 && count < 4 ? 1 : 0;
            // Before the renames every flushed temporary is still there.
            if (count == 0) EXPECT_EQ(layout.temporaries(), 3u) << what;
        }
    }
    EXPECT_GT(partial, 0) << "some kill fell between two renames";
    EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace rerazuder::core
