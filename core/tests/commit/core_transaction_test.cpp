#include "core/src/commit/core_transaction.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/commit/upserts.h"
#include "core/src/commit/write_staging.h"
#include "core/src/memtable/memtable.h"
#include "core/tests/commit/staging_fixture.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using staging_test::kItems;
using staging_test::StagingFixture;

// A commit whose epoch is reserved and whose versions are applied to the
// table, but which is not published, and one published above it: the
// transaction reads at the visible epoch with its recorded timestamp, so
// neither is seen, though the highest published epoch is the later one.
TEST(CoreTransactionTest, TheSnapshotIsTheVisibleEpochNotTheHighestPublished) {
    StagingFixture f;
    const std::uint64_t committed = f.commit(kItems, {{1, 10}});
    const types::HlcTimestamp committed_ts = *f.core().recorded_commit_timestamp(committed);

    CommitVisibility& visibility = *f.core().visibility();
    const std::uint64_t applied = visibility.reserve_epoch();
    const std::uint64_t published_above = visibility.reserve_epoch();
    const types::HlcTimestamp applied_ts{committed_ts.physical_micros + 10, 0, 0};
    f.core().epoch_timestamps()->record_commit_timestamp(applied, applied_ts);
    {
        TableLockGuard guard = lock_table(f.handle(kItems));
        table_engine_make_mut(guard).place_in_memtable(testing::version_of({1, applied, 20, applied_ts}));
    }
    f.core().epoch_timestamps()->record_commit_timestamp(published_above, {applied_ts.physical_micros + 10, 0, 0});
    visibility.mark_epoch_published(published_above);

    CoreTransaction txn = f.begin();
    EXPECT_EQ(txn.begin_error, std::nullopt);
    EXPECT_EQ(txn.snapshot.epoch, committed);
    EXPECT_EQ(txn.snapshot.ts, committed_ts);
    EXPECT_EQ(f.core().epoch_pins()->pins_of(committed), 1u);

    auto images = stage_delete_rows_with_images(txn, "items", {1});
    ASSERT_TRUE(images.has_value()) << images.error().message();
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0], staging_test::item(1, 10));

    release_transaction(txn);
    EXPECT_EQ(f.core().epoch_pins()->pins_of(committed), 0u);
}

TEST(CoreTransactionTest, TwoBeginsShareTheSnapshotButNotTheId) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction first = f.begin();
    CoreTransaction second = begin_transaction(f.database(), kSerializable);
    ASSERT_TRUE(first.txn_id && second.txn_id);
    EXPECT_NE(*first.txn_id, *second.txn_id);
    EXPECT_EQ(first.snapshot.epoch, second.snapshot.epoch);
    EXPECT_EQ(first.snapshot.ts, second.snapshot.ts);
    EXPECT_TRUE(first.started_at.has_value());
    EXPECT_EQ(first.isolation, kSnapshotIsolation);
    EXPECT_EQ(second.isolation, kSerializable);
    EXPECT_TRUE(std::holds_alternative<txn_state::Active>(first.state->get()));
    EXPECT_FALSE(first.explicit_principal);
}

TEST(CoreTransactionTest, ABeginInAForkedProcessCarriesTheBeginErrorAndNoId) {
    database_test::CoreOptions options = staging_test::staging_options();
    options.owner_pid = current_process_id() + 1;
    database_test::ScratchCore scratch(std::move(options));
    CoreTransaction txn = begin_default_transaction(std::make_shared<const Database>(scratch.shared(), std::nullopt));
    EXPECT_EQ(txn.txn_id, std::nullopt);
    EXPECT_EQ(txn.begin_error, fmt::format("database handle belongs to process {}, not post-fork process {}; open after exec",
                                           current_process_id() + 1, current_process_id()));
}

// A visible epoch without a recorded commit timestamp is never read at now
// or at zero: the transaction keeps the refusal as its begin error, pins
// nothing, and every staging call that must read is refused.
TEST(CoreTransactionTest, AnUnstampableSnapshotIsABeginErrorAndRefusesReads) {
    database_test::CoreOptions options = staging_test::staging_options();
    options.visible_epoch = 3;
    options.visible_epoch_timestamp = {};
    database_test::ScratchCore scratch(std::move(options));
    const auto database = std::make_shared<const Database>(scratch.shared(), std::nullopt);
    (void)mount_on_core(scratch.core(), testing::detached_table(scratch.dir().path(), kItems, "items",
                                                        testing::two_int_schema(true)));
    CoreTransaction txn = begin_default_transaction(database);
    ASSERT_TRUE(txn.begin_error.has_value());
    EXPECT_NE(txn.begin_error->find("no recorded commit timestamp"), std::string::npos) << *txn.begin_error;
    EXPECT_EQ(txn.epoch_pin, std::nullopt);
    EXPECT_EQ(scratch.core().epoch_pins()->oldest_pinned(), std::nullopt);

    auto read = stage_delete_rows_with_images(txn, "items", {1});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(read.error().text(), "transaction has no snapshot: " + *txn.begin_error);
    EXPECT_TRUE(txn.writes.empty());
    EXPECT_TRUE(stage_delete_rows(txn, "items", {1}));
}

// Dropping a transaction releases it: its locks go back and it ends Aborted
// without a reason, unless a commit already made it Committed.
TEST(CoreTransactionTest, DroppingATransactionReleasesItsLocksAndPinWithoutUndoingACommit) {
    StagingFixture f;
    std::shared_ptr<TxnStateCell> rolled_back;
    std::shared_ptr<TxnStateCell> committed;
    {
        CoreTransaction txn = f.begin();
        ASSERT_TRUE(acquire_transaction_lock(*f.core().lock_manager(), *txn.txn_id, auto_increment_barrier(2), true));
        rolled_back = txn.state;
        CoreTransaction done = f.begin();
        committed = done.state;
        ASSERT_TRUE(transition_txn_state(*committed, txn_state::Preparing{}));
        ASSERT_TRUE(transition_txn_state(*committed, txn_state::Committed{}));
        CoreTransaction moved(std::move(txn));
        EXPECT_FALSE(f.core().lock_manager()->idle());
    }
    EXPECT_TRUE(f.core().lock_manager()->idle());
    EXPECT_EQ(f.core().epoch_pins()->oldest_pinned(), std::nullopt);
    const TxnState state = rolled_back->get();
    ASSERT_TRUE(std::holds_alternative<txn_state::Aborted>(state));
    EXPECT_EQ(std::get<txn_state::Aborted>(state).reason, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<txn_state::Committed>(committed->get()));
}

// An update's written columns are its own: a copied write list changed
// afterwards leaves the original's as it was, in each direction, and an
// update that names none equals one made from an empty list.
TEST(CoreTransactionTest, ACopiedUpdateKeepsItsOwnChangedColumns) {
    const StagedWrite original{kItems, staged_op::Update{{Cell{1, Value::int64(7)}}, {1, 3}, 4}};
    StagedWrite copy = original;
    EXPECT_EQ(copy, original);
    std::get<staged_op::Update>(copy.op).changed_columns.push_back(5);
    EXPECT_EQ(std::get<staged_op::Update>(original.op).changed_columns, (std::vector<std::uint16_t>{1, 3}));
    EXPECT_NE(copy, original);

    StagedWrite assigned{kItems, staged_op::Update{}};
    EXPECT_EQ(std::get<staged_op::Update>(assigned.op).changed_columns, std::vector<std::uint16_t>{});
    EXPECT_EQ(staged_op::Update{}, (staged_op::Update{{}, std::vector<std::uint16_t>{}, 0}));
    assigned = original;
    std::vector<std::uint16_t>& ids = std::get<staged_op::Update>(assigned.op).changed_columns;
    ids.erase(ids.begin());
    EXPECT_EQ(std::get<staged_op::Update>(assigned.op).changed_columns, std::vector<std::uint16_t>{3});
    EXPECT_EQ(std::get<staged_op::Update>(original.op).changed_columns, (std::vector<std::uint16_t>{1, 3}));
}

}  // namespace
}  // namespace rerazuder::core
