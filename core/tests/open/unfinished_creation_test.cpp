#include "core/src/open/unfinished_creation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// The same with the open tried first: a root it refuses is one whose
// creation did not reach CATALOG, which a create then makes.
Result<std::shared_ptr<Database>> open_or_create(ScratchRoot& root) {
    auto opened = root.open();
    if (opened) return opened;
    EXPECT_NE(opened.error().message().find("no catalog found at"), std::string::npos) << opened.error().message();
    return root.create();
}

TEST(UnfinishedCreation, ACrashAtAnyStepOfCreateLeavesARootThatCreateOrOpenAccepts) {
    int cases = 0;
    for (auto retry : {create_or_open, open_or_create}) {
        for (PublishStep step : testing::kEveryPublishStep) {
            for (int publication = 1;; ++publication) {
                SCOPED_TRACE(testing::publish_step_case(step, publication));
                SCOPED_TRACE(retry == create_or_open ? "create first" : "open first");
                ScratchRoot root;
                const bool killed = testing::killed_at_publish_step(step, publication, [&] { (void)root.create(); });
                if (!killed) break;
                ++cases;
                auto db = retry(root);
                ASSERT_TRUE(db.has_value()) << db.error().message();
                EXPECT_EQ((*db)->core().catalog().snapshot(), Catalog{});
                close_or_fail(*db);
                // And it stays a database: the next open finds it whole.
                auto again = root.open();
                ASSERT_TRUE(again.has_value()) << again.error().message();
                close_or_fail(*again);
            }
        }
    }
    // CATALOG, the generation, the marker, the replication identity and the
    // log head (which carries the generation) are each published.
    EXPECT_GE(cases, 2 * 4 * 5);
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

// What a kill inside creation can leave of the replication identity, with
// and without the log head: each root is a database again after an open or a
// create, and the identity it then holds is whole. Only damage to an
// identity that was written (a wrong length) is still refused.
TEST(UnfinishedCreation, AnIdentityLeftAbsentOrEmptyByAKillDoesNotBlockTheRoot) {
    enum class Then { Open, Create };
    struct Case {
        std::string name;
        bool head_kept;
        std::function<void(const ScratchRoot&)> leave;
        Then then;
        bool accepted;
    };
    const std::string id = "_meta/replication_id";
    auto absent = [&](const ScratchRoot& root) { std::filesystem::remove(root.dir().at(id)); };
    auto empty = [&](const ScratchRoot& root) { std::filesystem::resize_file(root.dir().at(id), 0); };
    auto short_one = [&](const ScratchRoot& root) { std::filesystem::resize_file(root.dir().at(id), 5); };
    auto temporary_only = [&](const ScratchRoot& root) {
        std::filesystem::rename(root.dir().at(id), root.dir().at("_meta/.replication_id.tmp-1-00000000000000ab"));
    };
    const std::vector<Case> cases = {
        {"absent after the head, then open", true, absent, Then::Open, true},
        {"empty after the head, then open", true, empty, Then::Open, true},
        {"only its temporary after the head, then open", true, temporary_only, Then::Open, true},
        {"absent without the head, then open", false, absent, Then::Open, true},
        {"absent without the head, then create", false, absent, Then::Create, true},
        {"empty without the head, then open", false, empty, Then::Open, true},
        {"empty without the head, then create", false, empty, Then::Create, true},
        {"cut short after the head, then open", true, short_one, Then::Open, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        auto created = root.create();
        ASSERT_TRUE(created.has_value()) << created.error().message();
        close_or_fail(*created);
        c.leave(root);
        if (!c.head_kept) std::filesystem::remove(root.dir().at("_meta/wal-head-v1"));
        auto db = c.then == Then::Open ? root.open() : root.create();
        if (!c.accepted) {
            ASSERT_FALSE(db.has_value());
            EXPECT_NE(db.error().message().find(id), std::string::npos) << db.error().message();
            continue;
        }
        ASSERT_TRUE(db.has_value()) << db.error().message();
        close_or_fail(*db);
        EXPECT_EQ(std::filesystem::file_size(root.dir().at(id)), 32u);
        auto again = root.open();
        ASSERT_TRUE(again.has_value()) << again.error().message();
        close_or_fail(*again);
    }
}

}  // namespace
}  // namespace rerazuder::core
