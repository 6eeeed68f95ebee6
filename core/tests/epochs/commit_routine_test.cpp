#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/epochs/commit_routine.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

// Where a commit is made to fail, and what each failure leaves: whether the
// routine reserved an epoch (and so abandoned or published it), whether
// records reached the log, whether the database is poisoned and the epoch
// published.
struct FailureCase {
    const char* step;
    const char* kind;
    std::uint64_t visible_after;
    std::size_t logged_records;
    bool poisoned;
    bool published;
};

class CommitRoutineTest : public ::testing::TestWithParam<FailureCase> {
protected:
    ScratchDir dir;
    std::unique_ptr<CommitServices> services = wal_test::scratch_commit_services(dir);

    std::size_t logged_records() const {
        auto root = open_durable_root(dir.path());
        EXPECT_TRUE(root);
        auto records = Wal::plan_recovery(*root, std::nullopt);
        EXPECT_TRUE(records) << records.error().message();
        return records ? records->size() : 0;
    }
};

Result<void> refused(std::string_view step, std::string_view failing) {
    if (step != failing) return {};
    return fail(Error::other(std::string(step) + " refused"));
}

TEST_P(CommitRoutineTest, AFailureAtEachStepLeavesWhatItsRuleSays) {
    const FailureCase& c = GetParam();
    const std::string failing = c.step;
    bool published = false;
    CommitSteps steps;
    steps.txn_id = 7;
    steps.records = [&](std::uint64_t epoch) -> Result<TransactionRecords> {
        EXPECT_EQ(epoch, 1u);
        if (auto ok = refused("records", failing); !ok) return fail(std::move(ok.error()));
        return TransactionRecords{{Op{Op::Truncate{9}}}, {}};
    };
    steps.ready = [&] { return refused("ready", failing); };
    steps.before_append = [&](std::uint64_t) { return refused("before_append", failing); };
    steps.after_durable = [&](const CommitReceipt&) { return refused("after_durable", failing); };
    steps.published = [&](std::uint64_t epoch) {
        EXPECT_EQ(epoch, 1u);
        published = true;
    };

    std::unique_lock sequencer(services->sequencer());
    auto committed = run_commit(*services, sequencer, std::nullopt, steps);
    // Released once the records are appended, so later commits share the
    // sync; a refusal before that leaves the caller's hold as it was.
    EXPECT_EQ(sequencer.owns_lock(), c.logged_records == 0);
    if (std::string_view(c.kind).empty()) {
        ASSERT_TRUE(committed) << committed.error().message();
        EXPECT_EQ(committed->epoch, 1u);
        EXPECT_EQ(committed->txn_id, 7u);
    } else {
        ASSERT_FALSE(committed);
        EXPECT_EQ(error_kind_name(committed.error().kind()), c.kind) << committed.error().message();
    }
    EXPECT_EQ(services->visibility()->visible_epoch(), c.visible_after);
    EXPECT_EQ(services->poison()->is_set(), c.poisoned);
    EXPECT_EQ(lifecycle_state(*services->lifecycle()) == LifecycleState::Poisoned, c.poisoned);
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(services->timestamps()->find(1).has_value(), c.logged_records > 0);
    if (sequencer.owns_lock()) sequencer.unlock();
    ASSERT_TRUE(services->log()->wal.sync());
    EXPECT_EQ(logged_records(), c.logged_records);
}

// Refused before the epoch is reserved: nothing of the commit is left, not
// even an abandoned epoch. Refused after it: the epoch is abandoned, so the
// visible epoch moves past it. Refused once durable: published and poisoned.
INSTANTIATE_TEST_SUITE_P(Steps, CommitRoutineTest,
                         ::testing::Values(FailureCase{"records", "Other", 0, 0, false, false},
                                           FailureCase{"ready", "Other", 0, 0, false, false},
                                           FailureCase{"before_append", "Other", 1, 0, false, false},
                                           FailureCase{"after_durable", "DurableCommit", 1, 3, true, true},
                                           FailureCase{"none", "", 1, 3, false, true}),
                         [](const auto& info) { return std::string(info.param.step); });

TEST(CommitRoutineHalvesTest, AReservedCommitKeepsItsSequencerUntilItPublishes) {
    ScratchDir dir;
    std::unique_ptr<CommitServices> services = wal_test::scratch_commit_services(dir);
    std::unique_lock sequencer(services->sequencer());
    EpochReservation reservation = EpochReservation::reserve(services->visibility(), sequencer);
    CommitSteps steps;
    steps.txn_id = 3;
    steps.records = [](std::uint64_t) -> Result<TransactionRecords> {
        return TransactionRecords{{Op{Op::Truncate{9}}}, {}};
    };
    auto durable = make_reserved_commit_durable(*services, reservation, steps);
    ASSERT_TRUE(durable) << durable.error().message();
    EXPECT_TRUE(sequencer.owns_lock());
    EXPECT_EQ(services->visibility()->visible_epoch(), 0u);
    EXPECT_TRUE(services->timestamps()->find(1).has_value());

    std::uint64_t told = 0;
    ASSERT_TRUE(publish_durable_commit(*services, reservation, {}, [&](std::uint64_t epoch) { told = epoch; }));
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(services->visibility()->visible_epoch(), 1u);
    EXPECT_FALSE(services->poison()->is_set());
}

}  // namespace
}  // namespace rerazuder::core
