// An index created in the call and killed at every step of every file
// publication it makes: the reopened database has the index wholly (in the
// catalog, the table's schema and its postings) or not at all, and opens and
// takes changes either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <tbb/global_control.h>

#include "core/src/index_ddl/index_publication.h"
#include "core/src/index_ddl/table_index_build_steps.h"
#include "core/src/table/global_index_publication.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/index_ddl/index_ddl_fixture.h"

namespace rerazuder::core::index_ddl_test {
namespace {

bool has_index(const Schema& schema, const std::string& name) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(),
                       [&](const IndexDef& index) { return index.name == name; });
}

class IndexCrashTest : public IndexDdlFixture {
protected:
    // A global index file written for the table before the index exists:
    // the publication drops it, and a crash must not leave a manifest that
    // still trusts a file that is gone.
    void write_global_index_file() {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id_));
        ASSERT_TRUE(publish_table_global_index(table_engine_make_mut(guard)));
        ASSERT_NE(guard.table().files().global_index_epoch, 0u);
    }
};

TEST_F(IndexCrashTest, AKillAtAnyPublicationStepLeavesTheIndexWhollyOrNotAtAll) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator takes no fork handlers: a child forked while
    // another thread of this process holds its lock hangs at its first
    // allocation. The plain build runs the loop.
    GTEST_SKIP() << "forks a multi-threaded process";
#endif
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    int absent = 0;
    int present = 0;
    for (int publication = 1;; ++publication) {
        bool any_killed = false;
        for (const PublishStep step : testing::kEveryPublishStep) {
            const std::string what = testing::publish_step_case(step, publication);
            write_global_index_file();
            // The child opens the root itself: a handle does not cross a fork.
            auto closed = close_database(database_);
            ASSERT_TRUE(closed.has_value()) << closed.error().message();
            database_.reset();
            const bool killed = testing::killed_at_publish_step(step, publication, [&] {
                auto opened = root_.open();
                if (opened) (void)create_index(**opened, "t", bitmap_on_v());
            });
            reopen_after_crash();
            const bool in_catalog = has_index(catalog_schema(), "v_bitmap");
            EXPECT_EQ(has_index(engine()->schema(), "v_bitmap"), in_catalog) << what;
            if (in_catalog) {
                EXPECT_EQ(postings(10), (std::set<uint64_t>{rows(table_id_).at(1).first})) << what;
                EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first})) << what;
                auto dropped = drop_index(*database_, "t", "v_bitmap");
                ASSERT_TRUE(dropped.has_value()) << what << ": " << dropped.error().message();
            }
            if (!killed) {
                EXPECT_TRUE(in_catalog) << what << ": a build that ran to its end";
                continue;
            }
            any_killed = true;
            (in_catalog ? present : absent) += 1;
            // The database takes changes, and the same index again.
            ASSERT_TRUE(create_index(*database_, "t", bitmap_on_v()).has_value()) << what;
            EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first})) << what;
            auto dropped = drop_index(*database_, "t", "v_bitmap");
            ASSERT_TRUE(dropped.has_value()) << what << ": " << dropped.error().message();
        }
        if (!any_killed) break;
        ASSERT_LT(publication, 64) << "the build never ends its publications";
    }
    // Kills fell before the commit point and after it.
    EXPECT_GT(absent, 0);
    EXPECT_GT(present, 0);
}

}  // namespace
}  // namespace rerazuder::core::index_ddl_test
