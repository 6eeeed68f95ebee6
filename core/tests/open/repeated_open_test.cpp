// Opens that write nothing leave the log as they found it: the active
// segment, holding no frame yet, is taken up again instead of a new empty
// segment being started at every open.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/src/catalog/catalog_file.h"
#include "core/src/lease/open_generation.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/child_process.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "fault/src/fault_point.h"
#include "fault/src/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

class RepeatedOpen : public pipeline_test::PipelineFixture {
protected:
    std::size_t segment_count() const { return root_.dir().names("_wal").size(); }

    std::uint64_t catalog_epoch() const {
        auto catalog = read_root_catalog(root_.dir().root(), nullptr);
        EXPECT_TRUE(catalog.has_value() && catalog->has_value());
        return catalog && *catalog ? (*catalog)->db_epoch : 0;
    }

    std::uint64_t stored_generation() const {
        auto stored = read_open_generation(root_.dir().root());
        EXPECT_TRUE(stored.has_value() && stored->has_value());
        return stored && *stored ? **stored : 0;
    }

    WalHead log_head() const {
        auto head = read_wal_head(root_.dir().root(), std::nullopt);
        EXPECT_TRUE(head.has_value() && head->has_value());
        return head && *head ? **head : WalHead{};
    }

    // Which file CATALOG is: a publication puts a new one in its place.
    ino_t catalog_inode() const { return inode_of("CATALOG"); }

    // Which file the log head is: a publication swaps it with its spare.
    ino_t head_inode() const { return inode_of(kWalHeadPath); }

    ino_t inode_of(const std::string& rel) const {
        struct stat st {};
        EXPECT_EQ(::stat((root_.path() + "/" + rel).c_str(), &st), 0) << rel;
        return st.st_ino;
    }
};

TEST_F(RepeatedOpen, OpensThatWriteNothingLeaveABoundedLog) {
    const std::uint64_t t = create("t");
    commit_or_fail({insert(t, 1, 11), insert(t, 2, 12)});
    const VisibleRows expected{{1, {0, 11}}, {2, {1, 12}}};
    reopen();
    // The second close trims the segment the first open closed: only the
    // active segment is left.
    reopen();
    const std::size_t settled = segment_count();
    EXPECT_EQ(settled, 1u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Closed cleanly and dropped as a kill leaves it, in turn.
        if (i % 2 == 0) {
            reopen();
        } else {
            reopen_after_crash();
        }
        EXPECT_EQ(rows(t), expected);
        EXPECT_EQ(segment_count(), settled);
    }
    // A commit after the opens lands in the taken-up segment and survives
    // the next opens, clean and after a kill; the opens after it add no
    // segment (a trim may remove one).
    commit_or_fail({insert(t, 3, 13)});
    VisibleRows more = expected;
    more[3] = {2, 13};
    reopen_after_crash();
    EXPECT_EQ(rows(t), more);
    reopen();
    const std::size_t after_commit = segment_count();
    EXPECT_LE(after_commit, settled + 2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        reopen();
        EXPECT_EQ(rows(t), more);
        EXPECT_LE(segment_count(), after_commit);
    }
}

// Commits move the visible epoch past CATALOG's. A clean close records it
// there, so the next open has no catalog to repair and writes none.
TEST_F(RepeatedOpen, ACleanCloseLeavesTheCatalogAtItsLastEpoch) {
    const std::uint64_t t = create("t");
    const std::uint64_t created_at = catalog_epoch();
    commit_or_fail({insert(t, 1, 11)});
    const std::uint64_t last = commit_or_fail({insert(t, 2, 12)}).epoch;
    ASSERT_GT(last, created_at);
    EXPECT_EQ(catalog_epoch(), created_at);
    ASSERT_TRUE(close_database(database_).has_value());
    const ino_t after_close = catalog_inode();
    EXPECT_EQ(catalog_epoch(), last);
    reopen_after_crash();
    EXPECT_EQ(core().data_version(), last);
    EXPECT_EQ(catalog_inode(), after_close);
    // Dropped as a kill leaves it: the open found nothing to save.
    reopen_after_crash();
    EXPECT_EQ(catalog_inode(), after_close);
    EXPECT_EQ(core().data_version(), last);
    const VisibleRows expected{{1, {0, 11}}, {2, {1, 12}}};
    EXPECT_EQ(rows(t), expected);
    // A clean close with no epoch past CATALOG's has nothing to record.
    reopen();
    EXPECT_EQ(catalog_inode(), after_close);
    EXPECT_EQ(catalog_epoch(), last);
    // A commit after it moves the epoch on as before.
    EXPECT_GT(commit_or_fail({insert(t, 3, 13)}).epoch, last);
}

// A kill on either side of the close's catalog publication leaves a root
// whose next open has every commit and the epoch they reached.
TEST_F(RepeatedOpen, AKillAtTheClosesCatalogPublicationLosesNothing) {
    const std::uint64_t t = create("t");
    commit_or_fail({insert(t, 1, 11)});
    database_.reset();
    std::map<std::int64_t, std::int64_t> expected{{1, 11}};
    std::int64_t key = 1;
    for (const char* point : {"catalog.publish.before", "catalog.publish.after"}) {
        SCOPED_TRACE(point);
        ++key;
        const testing::ChildEnd end = testing::run_in_child([&](int report_fd) {
            auto opened = root_.open();
            if (!opened) ::_exit(1);
            database_ = std::move(*opened);
            testing::report(report_fd, commit({insert(t, key, key * 11)}).value_or(CommitSummary{}).epoch);
            fault::testing::enable();
            fault::testing::arm(point, fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                                           [](std::string_view) { ::_exit(77); })});
            (void)close_database(database_);
        });
        EXPECT_EQ(end.exit_code().value_or(-1), 77) << "the close never published a catalog";
        const std::vector<std::uint64_t> reported = end.reports<std::uint64_t>();
        ASSERT_EQ(reported.size(), 1u);
        const std::uint64_t last = reported[0];
        ASSERT_GT(last, 0u);
        expected[key] = key * 11;
        auto opened = root_.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        database_ = *opened;
        EXPECT_EQ(core().data_version(), last);
        std::map<std::int64_t, std::int64_t> found;
        for (const auto& [k, version] : rows(t)) found[k] = version.second;
        EXPECT_EQ(found, expected);
        database_.reset();
    }
}

// An open of a cleanly closed root publishes two files: its generation,
// then the log head naming the segment it started, with that generation. A
// kill at any step of either leaves a root whose next open has every
// commit, names a new segment under a generation past any the killed open
// recorded, and keeps what it commits next. The same holds after an open
// that wrote nothing, whose close leaves the log head as it found it and
// whose empty segment the next open may take up.
TEST_F(RepeatedOpen, AKillAtAnyStepOfAnOpensPublicationsLosesNothing) {
    const std::uint64_t t = create("t");
    std::int64_t key = 0;
    int kills = 0;
    for (const bool wrote : {true, false}) {
        for (int publication = 1; publication <= 2; ++publication) {
            for (const PublishStep step : testing::kEveryPublishStep) {
                SCOPED_TRACE(testing::publish_step_case(step, publication) + (wrote ? "" : ", nothing written"));
                if (wrote) {
                    ++key;
                    commit_or_fail({insert(t, key, key * 11)});
                }
                const VisibleRows expected = rows(t);
                const ino_t head_before_close = head_inode();
                ASSERT_TRUE(close_database(database_).has_value());
                database_.reset();
                if (!wrote) EXPECT_EQ(head_inode(), head_before_close);
                const std::uint64_t generation = stored_generation();
                const WalHead head = log_head();
                ASSERT_EQ(head.generation, generation);
                const bool killed = testing::killed_at_publish_step(step, publication, [&] { (void)root_.open(); });
                EXPECT_TRUE(killed);
                kills += killed ? 1 : 0;

                auto opened = root_.open();
                ASSERT_TRUE(opened.has_value()) << opened.error().message();
                database_ = *opened;
                EXPECT_EQ(rows(t), expected);
                EXPECT_GT(stored_generation(), generation);
                EXPECT_EQ(log_head().generation, stored_generation());
                // An empty segment is taken up as it stands.
                if (wrote) {
                    EXPECT_GT(log_head().segment_number, head.segment_number);
                } else {
                    EXPECT_GE(log_head().segment_number, head.segment_number);
                }
            }
        }
    }
    EXPECT_EQ(kills, 16);
    // The last open's segment takes a commit that survives a kill.
    commit_or_fail({insert(t, key + 1, (key + 1) * 11)});
    const VisibleRows expected = rows(t);
    reopen_after_crash();
    EXPECT_EQ(rows(t), expected);
}

}  // namespace
}  // namespace rerazuder::core
