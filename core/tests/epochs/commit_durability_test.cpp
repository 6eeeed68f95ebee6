/*
 * Checks the last stage of a commit: log records already appended are synced, and the commit then
 * gets its receipt and its timestamp entry. The fixture runs the steps before that under the
 * sequencer and log locks, and the tests call make_commit_durable after those locks are released.
 * Successful commits are read back from the directory with a recovery plan, while an injected sync
 * failure must poison the database for later commits. The remaining tests cover
 * CommitTimestampMap, a bounded map from epoch to timestamp, including a comparison with a simple
 * reference model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "core/src/epochs/commit_durability.h"
#include "core/src/wal/transaction_append.h"
#include "core/src/wal/recovery_plan.h"
#include "core/tests/wal/wal_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

// Members are built in order and destroyed in reverse: the directory must exist before the
// services that use it and outlive them, and s may only be bound once services is set.
struct DurabilityFixture : ::testing::Test {
    ScratchDir dir;
    std::unique_ptr<CommitServices> services = wal_test::scratch_commit_services(dir);
    CommitServices& s = *services;

    struct Appended {
        // Optional so that an Appended can be built empty, filled under the sequencer, and later
        // emptied by a test to give the epoch up.
        std::optional<EpochReservation> reservation;
        uint64_t txn_id = 0;
        types::HlcTimestamp commit_ts;
        uint64_t position = 0;
    };

    // The steps of a commit up to its commit point: under the sequencer an
    // epoch, an id and a timestamp, and the commit records appended.
    Appended append_commit() {
        Appended a;
        // The sequencer is taken before the log mutex and held until the append is done. Epochs,
        // ids and timestamps are therefore handed out in the same order as the records reach the
        // log.
        std::unique_lock sequencer(s.sequencer());
        a.reservation.emplace(EpochReservation::reserve(s.visibility(), sequencer));
        a.txn_id = *s.txn_ids().next_txn_id();
        a.commit_ts = s.clock()->update(types::HlcTimestamp{});
        std::lock_guard log(s.log()->mutex);
        auto position = append_transaction_to_wal(s.log()->wal, a.txn_id, a.reservation->epoch(), a.commit_ts,
                                                  {Op{Op::Truncate{9}}}, {});
        EXPECT_TRUE(position) << position.error().message();
        // A failed append is already recorded by the expectation above; zero just avoids reading a
        // position that does not exist.
        a.position = position ? *position : 0;
        // Both locks are released on return, while the reservation moves out with the result and
        // keeps the epoch held.
        return a;
    }
};

// Leading records are each made once the one before is in the log, and
// come before the commit's other records, its timestamp and its marker.
TEST_F(DurabilityFixture, LeadingRecordsAreMadeOneAtATimeAndLoggedFirst) {
    // Declared outside the block because they are needed after it. The block's end releases the
    // sequencer and the log mutex before the commit is made durable.
    std::optional<EpochReservation> reservation;
    uint64_t txn_id = 0;
    types::HlcTimestamp commit_ts;
    uint64_t position = 0;
    {
        std::unique_lock sequencer(s.sequencer());
        reservation.emplace(EpochReservation::reserve(s.visibility(), sequencer));
        txn_id = *s.txn_ids().next_txn_id();
        commit_ts = s.clock()->update(types::HlcTimestamp{});
        std::lock_guard log(s.log()->mutex);
        const uint64_t first = s.log()->wal.next_sequence();
        std::vector<uint64_t> made_at;
        // The callback notes the next sequence at the moment it runs. If the three records were
        // built up front, it would note the same number three times instead of first, first + 1,
        // first + 2.
        const LeadingOps leading{3, [&](std::size_t i) {
                                     made_at.push_back(s.log()->wal.next_sequence());
                                     return Op{Op::Truncate{100 + i}};
                                 }};
        auto appended = append_transaction_to_wal(s.log()->wal, txn_id, reservation->epoch(), commit_ts,
                                                  {Op{Op::Truncate{9}}}, {}, leading);
        ASSERT_TRUE(appended) << appended.error().message();
        EXPECT_EQ(made_at, (std::vector<uint64_t>{first, first + 1, first + 2}));
        position = *appended;
    }
    auto receipt = make_commit_durable(s, txn_id, position, reservation->epoch(), commit_ts);
    ASSERT_TRUE(receipt) << receipt.error().message();

    auto root = open_durable_root(dir.path());
    ASSERT_TRUE(root);
    auto records = Wal::plan_recovery(*root, std::nullopt);
    ASSERT_TRUE(records) << records.error().message();
    // Three leading records, the commit's own truncate, its timestamp and its marker make six.
    ASSERT_EQ(records->size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto* truncate = (*records)[i].op.get_if<Op::Truncate>();
        ASSERT_NE(truncate, nullptr) << i;
        // Table ids 100, 101 and 102 mark the leading records and 9 the ordinary one, so a changed
        // order would show.
        EXPECT_EQ(truncate->table_id, i < 3 ? 100 + i : 9) << i;
    }
    EXPECT_NE((*records)[4].op.get_if<Op::CommitTimestamp>(), nullptr);
    EXPECT_NE((*records)[5].op.get_if<Op::TxnCommit>(), nullptr);
}

TEST_F(DurabilityFixture, ADurableCommitHasItsReceiptAndItsTimestamp) {
    Appended a = append_commit();
    auto receipt = make_commit_durable(s, a.txn_id, a.position, a.reservation->epoch(), a.commit_ts);
    ASSERT_TRUE(receipt) << receipt.error().message();
    EXPECT_EQ(receipt->txn_id, a.txn_id);
    // The scratch services start fresh, so the first reserved epoch is 1.
    EXPECT_EQ(receipt->epoch, 1u);
    EXPECT_EQ(receipt->commit_ts, a.commit_ts);
    EXPECT_EQ(s.timestamps()->find(1), a.commit_ts);
    // The receipt may only be given once the log is durable at least up to this commit's position;
    // the watermark can be further on.
    EXPECT_GE(s.log()->wal.durable_watermark(), a.position);
    EXPECT_FALSE(s.poison()->is_set());

    // What a reopen finds: the data record, then the commit timestamp in
    // nanoseconds and the commit marker with the epoch.
    auto root = open_durable_root(dir.path());
    ASSERT_TRUE(root);
    auto records = Wal::plan_recovery(*root, std::nullopt);
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_NE((*records)[0].op.get_if<Op::Truncate>(), nullptr);
    const auto* stamped = (*records)[1].op.get_if<Op::CommitTimestamp>();
    ASSERT_NE(stamped, nullptr);
    EXPECT_EQ(stamped->unix_nanos, commit_timestamp_nanos(a.commit_ts));
    const auto* marker = (*records)[2].op.get_if<Op::TxnCommit>();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->epoch, 1u);
    // Each record carries the transaction's id, including the timestamp and the marker, which is
    // what ties them to one commit.
    for (const WalRecord& r : *records) EXPECT_EQ(r.txn_id, a.txn_id);
}

// A failed sync leaves the commit's fate unknown: the database is poisoned,
// the epoch abandoned, and no later commit reaches its commit point.
TEST_F(DurabilityFixture, AFailedSyncPoisonsAndNoLaterCommitSucceeds) {
    // The records are appended before the fault is armed, so the failure can only come from the
    // sync.
    Appended first = append_commit();
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("wal.fsync.before", fault::FailAction{});
        auto failed = make_commit_durable(s, first.txn_id, first.position,
                                          first.reservation->epoch(), first.commit_ts);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ErrorKind::CommitOutcomeUnknown);
        EXPECT_EQ(failed.error().epoch(), 1u);
        // The error carries the epoch because the records may or may not have reached the disk.
        // The caller must not take this as a rollback.
        EXPECT_EQ(failed.error().message(), "commit outcome at epoch 1 is unknown: io error: injected fault at `wal.fsync.before`");
    }
    EXPECT_TRUE(s.poison()->is_set());
    EXPECT_EQ(s.poison()->refusal().text(), "database poisoned by fsync error");
    EXPECT_EQ(lifecycle_state(*s.lifecycle()), LifecycleState::Poisoned);
    // A commit whose outcome is unknown leaves no timestamp behind, so a lookup by epoch cannot
    // mistake it for a finished one.
    EXPECT_FALSE(s.timestamps()->find(1).has_value());
    // Dropping the reservation abandons epoch 1. The visible epoch moves past it so that it does
    // not hold back later epochs, yet it does not count as published, as the last check of this
    // test shows.
    first.reservation.reset();
    EXPECT_EQ(s.visibility()->visible_epoch(), 1u);

    // Appending still works after the poisoning. The refusal comes from make_commit_durable, and
    // its text names the poison rather than the injected fault.
    Appended second = append_commit();
    auto refused = make_commit_durable(s, second.txn_id, second.position,
                                       second.reservation->epoch(), second.commit_ts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::CommitOutcomeUnknown);
    EXPECT_EQ(refused.error().message(), "commit outcome at epoch 2 is unknown: database poisoned by fsync error");
    EXPECT_EQ(s.visibility()->highest_published_epoch(), 0u);
}

TEST(CommitTimestampMap, KeepsTheNewestTenThousandEpochs) {
    CommitTimestampMap map;
    // Goes one past the capacity, so epoch 1 is pushed out and 2 becomes the oldest. The first
    // timestamp field is 1000 + epoch, which lets a lookup show which entry it found.
    for (uint64_t epoch = 1; epoch <= CommitTimestampMap::kCapacity + 1; ++epoch) {
        map.record_commit_timestamp(epoch, types::HlcTimestamp{1000 + epoch, 0, 0});
    }
    EXPECT_EQ(map.size(), CommitTimestampMap::kCapacity);
    EXPECT_FALSE(map.find(1).has_value());
    EXPECT_EQ(map.find(2), (types::HlcTimestamp{1002, 0, 0}));
    EXPECT_EQ(map.find(CommitTimestampMap::kCapacity + 1), (types::HlcTimestamp{1000 + CommitTimestampMap::kCapacity + 1, 0, 0}));

    // Recording an epoch again keeps one entry, the later timestamp.
    map.record_commit_timestamp(5, types::HlcTimestamp{1, 0, 0});
    map.record_commit_timestamp(5, types::HlcTimestamp{2, 0, 0});
    EXPECT_EQ(map.size(), CommitTimestampMap::kCapacity);
    EXPECT_EQ(map.find(5), (types::HlcTimestamp{2, 0, 0}));

    // Full: a newer epoch takes the oldest one's place; one older than every
    // kept epoch is not kept.
    const uint64_t newest = CommitTimestampMap::kCapacity + 3;
    // Epoch kCapacity + 2 is never recorded, leaving a gap. The new entry still displaces only one
    // old one, epoch 2.
    map.record_commit_timestamp(newest, types::HlcTimestamp{7, 0, 0});
    EXPECT_EQ(map.size(), CommitTimestampMap::kCapacity);
    EXPECT_FALSE(map.find(2).has_value());
    EXPECT_EQ(map.find(3), (types::HlcTimestamp{1003, 0, 0}));
    EXPECT_EQ(map.find(newest), (types::HlcTimestamp{7, 0, 0}));
    // newest - 1 is that gap, so the answer is the entry just below it, kCapacity + 1.
    EXPECT_EQ(map.find_at_or_below(newest - 1), (types::HlcTimestamp{1000 + CommitTimestampMap::kCapacity + 1, 0, 0}));
    // Epoch 3 is now the oldest kept. Taking in epoch 1 would mean dropping something newer, so
    // the full map must stay as it is.
    map.record_commit_timestamp(1, types::HlcTimestamp{9, 0, 0});
    EXPECT_EQ(map.size(), CommitTimestampMap::kCapacity);
    EXPECT_FALSE(map.find(1).has_value());
    EXPECT_EQ(map.find(3), (types::HlcTimestamp{1003, 0, 0}));
}

// Epochs recorded nearly in order, as committers sharing a sync record
// them: mostly the next one, now and then one a little behind or again, now
// and then after a gap, the map full most of the time; every answer is the
// one a plain ordered map under the same rule gives.
TEST(CommitTimestampMap, EpochsRecordedOutOfOrderAnswerAsAPlainOrderedMap) {
    // States the retention rule in its simplest form, so the real map can be checked against it
    // answer by answer.
    struct Reference {
        std::map<uint64_t, types::HlcTimestamp> map;
        void record(uint64_t epoch, types::HlcTimestamp ts) {
            // An epoch already present is overwritten before the capacity is looked at, so
            // repeating one never evicts another.
            if (auto it = map.find(epoch); it != map.end()) {
                it->second = ts;
                return;
            }
            // A full map ignores an epoch below its oldest. With room for three and 3, 4, 5 kept,
            // recording 2 changes nothing, while recording 6 drops 3.
            if (map.size() >= CommitTimestampMap::kCapacity && map.begin()->first >= epoch) return;
            map.emplace(epoch, ts);
            while (map.size() > CommitTimestampMap::kCapacity) map.erase(map.begin());
        }
        std::optional<types::HlcTimestamp> find_at_or_below(uint64_t epoch) const {
            // upper_bound finds the first key greater than epoch, so the entry before it is the
            // largest at or below. With keys 3 and 7, asking for 5 gives the entry of 3, and
            // asking for 2 gives nothing.
            auto it = map.upper_bound(epoch);
            if (it == map.begin()) return std::nullopt;
            return std::prev(it)->second;
        }
    };
    std::mt19937_64 random(71);
    CommitTimestampMap map;
    Reference reference;
    uint64_t newest = 0;
    for (uint64_t step = 1; step <= 3 * CommitTimestampMap::kCapacity; ++step) {
        uint64_t epoch = newest + 1;
        switch (random() % 16) {
            // Steps back by 0 to 4, so it can also repeat the newest epoch. The guard keeps the
            // unsigned subtraction from going below 2; early on it uses epoch 1 instead.
            case 0: epoch = newest > 5 ? newest - random() % 5 : 1; break;
            // Leaves a gap of 1 to 40 epochs after the newest.
            case 1: epoch = newest + 2 + random() % 40; break;
            // Picks anywhere from 1 to newest + 1, so once the map is full it also hits epochs
            // that were evicted long ago.
            case 2: epoch = 1 + random() % (newest + 1); break;
            default: break;
        }
        // An epoch recorded late must not pull newest back, or the following steps would no longer
        // move forward.
        newest = std::max(newest, epoch);
        // The step number makes each timestamp different, so an overwrite that was missed or
        // wrongly made changes an answer.
        const types::HlcTimestamp ts{step, static_cast<uint32_t>(random() % 3), 0};
        map.record_commit_timestamp(epoch, ts);
        reference.record(epoch, ts);
        ASSERT_EQ(map.size(), reference.map.size()) << "step " << step;
        for (int probe = 0; probe < 4; ++probe) {
            // Probes from 0, which is never recorded, to two past the newest, covering misses at
            // both ends as well as gaps.
            const uint64_t at = random() % (newest + 3);
            const auto kept = reference.map.find(at);
            ASSERT_EQ(map.find(at), kept == reference.map.end() ? std::nullopt : std::optional(kept->second))
                << "step " << step << " epoch " << at;
            ASSERT_EQ(map.find_at_or_below(at), reference.find_at_or_below(at)) << "step " << step << " epoch " << at;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
