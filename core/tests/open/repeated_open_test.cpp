// Opens that write nothing leave the log as they found it: the active
// segment, holding no frame yet, is taken up again instead of a new empty
// segment being started at every open.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/lease/open_generation.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/child_process.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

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

// Every file under the root, with what a write to it or a replacement of it
// would change.
struct FileState {
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> tree_state(const std::string& root) {
    std::map<std::string, FileState> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        out[entry.path().string()] = FileState{st.st_ino, S_ISDIR(st.st_mode) ? 0 : st.st_size,
                                               std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return out;
}

// An open that only reads writes nothing, whether it is closed or dropped
// as a kill leaves it, after a clean close and after a kill alike: no
// generation, no log head, no segment, no spare.
TEST_F(RepeatedOpen, AnOpenThatOnlyReadsWritesNothing) {
    const std::uint64_t t = create("t");
    std::int64_t key = 0;
    for (const bool after_crash : {false, true}) {
        SCOPED_TRACE(after_crash ? "after a kill" : "after a close");
        ++key;
        commit_or_fail({insert(t, key, key * 11)});
        // The open after a kill replays the log; the close after it
        // checkpoints what was replayed. Then the root is settled.
        if (after_crash) reopen_after_crash();
        reopen();
        reopen();
        const VisibleRows expected = rows(t);
        ASSERT_TRUE(close_database(database_).has_value());
        database_.reset();
        const std::map<std::string, FileState> settled = tree_state(root_.path());
        for (const bool dropped : {false, true, false}) {
            SCOPED_TRACE(dropped ? "dropped" : "closed");
            auto opened = root_.open();
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            database_ = std::move(*opened);
            EXPECT_EQ(rows(t), expected);
            if (!dropped) ASSERT_TRUE(close_database(database_).has_value());
            database_.reset();
            EXPECT_EQ(tree_state(root_.path()), settled);
        }
        auto opened = root_.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        database_ = *opened;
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

// An open publishes nothing until its first frame; that frame's commit
// publishes two files: the open's generation, then the log head naming the
// segment it starts, with that generation. A kill at any step of either
// leaves a root whose next open has every earlier commit and none of the
// killed one, and whose next commit lands under a generation past any the
// killed open recorded, in a segment the head names. The same holds after
// an open that wrote nothing, whose close leaves the log head as it found
// it.
TEST_F(RepeatedOpen, AKillAtAnyStepOfTheFirstCommitsPublicationsLosesNothing) {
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
                } else {
                    reopen();
                }
                const VisibleRows expected = rows(t);
                const ino_t head_before_close = head_inode();
                const std::uint64_t generation_before_close = stored_generation();
                ASSERT_TRUE(close_database(database_).has_value());
                database_.reset();
                if (!wrote) {
                    EXPECT_EQ(head_inode(), head_before_close);
                    EXPECT_EQ(stored_generation(), generation_before_close);
                }
                const std::uint64_t generation = stored_generation();
                const WalHead head = log_head();
                ASSERT_EQ(head.generation, generation);
                const std::int64_t lost = 1000 + key;
                const bool killed = testing::killed_at_publish_step(step, publication, [&] {
                    auto opened = root_.open();
                    if (!opened) return;
                    database_ = std::move(*opened);
                    (void)commit({insert(t, lost, lost)});
                });
                EXPECT_TRUE(killed);
                kills += killed ? 1 : 0;
                // What the killed open may have recorded: its generation,
                // and a head with it naming its new segment.
                const std::uint64_t recorded = std::max(stored_generation(), log_head().generation);
                EXPECT_LE(recorded, generation + 1);

                auto opened = root_.open();
                ASSERT_TRUE(opened.has_value()) << opened.error().message();
                database_ = *opened;
                EXPECT_EQ(rows(t), expected);
                ++key;
                commit_or_fail({insert(t, key, key * 11)});
                EXPECT_GT(stored_generation(), recorded);
                EXPECT_EQ(log_head().generation, stored_generation());
                // A close leaves an empty segment, taken up as it stands.
                EXPECT_GE(log_head().segment_number, head.segment_number);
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

// Each open's transactions carry a generation past every earlier open's,
// whether the opens between them committed, only read, were closed or were
// dropped as a kill leaves them.
TEST_F(RepeatedOpen, TransactionIdsNeverRepeatAcrossOpens) {
    const std::uint64_t t = create("t");
    std::vector<std::uint64_t> ids;
    std::int64_t key = 0;
    VisibleRows expected;
    const auto commit_and_note = [&] {
        ++key;
        const CommitSummary summary = commit_or_fail({insert(t, key, key * 11)});
        expected[key] = {summary.inserted_row_ids.empty() ? 0 : summary.inserted_row_ids.front(), key * 11};
        auto records = Wal::plan_recovery(root_.dir().root(), std::nullopt);
        ASSERT_TRUE(records.has_value()) << records.error().message();
        std::uint64_t last = 0;
        for (const WalRecord& record : *records) {
            if (record.op.get_if<Op::TxnCommit>() != nullptr) last = record.txn_id;
        }
        ids.push_back(last);
    };
    enum class Between { Close, Crash, ReadThenClose, ReadThenCrash };
    const Between cases[] = {Between::Close, Between::ReadThenClose, Between::Crash, Between::ReadThenCrash,
                             Between::ReadThenClose, Between::Close, Between::ReadThenCrash, Between::Crash};
    commit_and_note();
    for (const Between between : cases) {
        SCOPED_TRACE(static_cast<int>(between));
        const std::size_t before = ids.size();
        switch (between) {
            case Between::Close: reopen(); break;
            case Between::Crash: reopen_after_crash(); break;
            case Between::ReadThenClose:
                reopen();
                EXPECT_EQ(rows(t), expected);
                reopen();
                break;
            case Between::ReadThenCrash:
                reopen_after_crash();
                EXPECT_EQ(rows(t), expected);
                reopen_after_crash();
                break;
        }
        EXPECT_EQ(rows(t), expected);
        commit_and_note();
        commit_and_note();
        ASSERT_EQ(ids.size(), before + 2);
        // A new open, a new upper half; the same open, the next counter.
        EXPECT_GT(ids[before] >> 32, ids[before - 1] >> 32);
        EXPECT_EQ(ids[before + 1], ids[before] + 1);
    }
    reopen_after_crash();
    EXPECT_EQ(rows(t), expected);
}

}  // namespace
}  // namespace rerazuder::core
