#include "core/src/open/unfinished_creation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;

// What a crash leaves is a database again after one retried create or, when
// the creation had reached its commit point, one open.
Result<std::shared_ptr<Database>> create_or_open(ScratchRoot& root) {
    auto created = root.create();
    if (created || !created.error().is(ErrorKind::InvalidArgument)) return created;
    EXPECT_NE(created.error().message().find("database already exists at"), std::string::npos)
        << created.error().message();
    return root.open();
}

TEST(UnfinishedCreation, ACrashAtAnyStepOfCreateLeavesARootThatCreateOrOpenAccepts) {
    int cases = 0;
    for (PublishStep step : testing::kEveryPublishStep) {
        for (int publication = 1;; ++publication) {
            SCOPED_TRACE(testing::publish_step_case(step, publication));
            ScratchRoot root;
            const bool killed = testing::killed_at_publish_step(step, publication, [&] { (void)root.create(); });
            if (!killed) break;
            ++cases;
            auto db = create_or_open(root);
            ASSERT_TRUE(db.has_value()) << db.error().message();
            EXPECT_EQ((*db)->core().catalog().snapshot(), Catalog{});
            close_or_fail(*db);
            // And it stays a database: the next open finds it whole.
            auto again = root.open();
            ASSERT_TRUE(again.has_value()) << again.error().message();
            close_or_fail(*again);
        }
    }
    // CATALOG, the log head, the generation, the marker, the head's
    // generation and the replication identity are each published.
    EXPECT_GE(cases, 4 * 5);
}

TEST(UnfinishedCreation, OnlyARootWithoutHeadAndWithoutFramesIsUnfinished) {
    ScratchRoot root;
    auto unfinished = creation_unfinished(root.dir().root());
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_TRUE(*unfinished);

    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    {
        DatabaseCore& core = (*db)->core();
        std::lock_guard lock(core.log()->mutex);
        ASSERT_TRUE(core.log()->wal.append(1, Op{wal_ops::TxnCommit{1, {}}}).has_value());
        ASSERT_TRUE(core.log()->wal.sync().has_value());
    }
    close_or_fail(*db);
    unfinished = creation_unfinished(root.dir().root());
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_FALSE(*unfinished);

    // A log holding frames without a head is damage, not an unfinished
    // creation: the root is refused, never created over.
    std::filesystem::remove(root.dir().at("_meta/wal-head-v1"));
    unfinished = creation_unfinished(root.dir().root());
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_FALSE(*unfinished);
    auto created = root.create();
    ASSERT_FALSE(created.has_value());
    EXPECT_NE(created.error().message().find("database already exists at"), std::string::npos);
}

}  // namespace
}  // namespace rerazuder::core
