#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_limits.h"
#include "core/tests/table/table_doubles.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/manifest/manifest_files.h"
#include "fault/include/testing.h"

namespace rerazuder::core::testing {
namespace {

enum class SinkKind { Shared, Private };

const char* sink_name(SinkKind kind) { return kind == SinkKind::Shared ? "shared" : "private"; }

// Tables of one database publish from their own threads.
class RecordingNotifier final : public CommitNotifier {
public:
    void epoch_published(uint64_t, uint64_t epoch) override {
        std::lock_guard lock(mu_);
        published.push_back(epoch);
    }
    std::vector<uint64_t> published;

private:
    std::mutex mu_;
};

// The shared handles of one open database, its log under `db/`.
class SharedDatabase {
public:
    SharedDatabase() {
        dir_.mkdirs("db");
        auto root = open_durable_root(dir_.at("db"));
        EXPECT_TRUE(root);
        root->sync = false;
        auto wal = Wal::create(*root, 0, std::nullopt);
        EXPECT_TRUE(wal) << describe(wal.error());
        auto made = std::make_shared<TableCommitServices>();
        made->commit = std::make_shared<CommitServices>(std::make_shared<WalLock>(std::move(*wal)),
                                                        std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew),
                                                        1, 0);
        made->commit->lifecycle()->state = LifecycleState::Open;
        made->notifier = notifier;
        made->indexes = indexes;
        // The tables reserve their epochs where every committer does.
        epochs = made->commit->visibility();
        services = std::move(made);
    }

    std::vector<WalRecord> committed_records() const {
        auto root = open_durable_root(dir_.at("db"));
        EXPECT_TRUE(root);
        auto records = Wal::plan_recovery(*root, std::nullopt);
        EXPECT_TRUE(records) << describe(records.error());
        return records ? *records : std::vector<WalRecord>{};
    }

    std::string path() const { return dir_.at("db"); }

    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<CountingMaintenance> indexes = std::make_shared<CountingMaintenance>();
    std::shared_ptr<TableCommitServices> services;
    std::shared_ptr<CommitVisibility> epochs = std::make_shared<CommitVisibility>(0);

private:
    ScratchDir dir_;
};

// One table committing through the chosen sink.
class CommitHarness {
public:
    explicit CommitHarness(SinkKind kind) : kind_(kind) {
        if (kind == SinkKind::Shared) {
            f.table.mutable_staging(table_internal).commit_sink = CommitSink::shared(db.services);
            f.table.mutable_staging(table_internal).epoch_state = db.epochs;
        } else {
            f.attach_private_log();
        }
    }

    TableEngine& table() { return f.table; }
    std::string private_log_path() const { return f.private_log_path(); }

    void stage(const std::vector<std::pair<uint64_t, int64_t>>& rows) {
        for (const auto& [row_id, value] : rows) {
            Row row;
            row.row_id = RowId{row_id};
            row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
            row.columns[2] = Value::int64(value);
            f.table.mutable_staging(table_internal).staged.stage_row(std::move(row));
        }
    }

    bool staging_empty() const {
        return f.table.staging().staged.rows().empty() && f.table.staging().staged.deletions().empty() && !f.table.staging().staged.truncates();
    }

    // (row id, value) of every row visible at `epoch`.
    std::vector<std::pair<uint64_t, int64_t>> rows_at(uint64_t epoch) {
        auto rows = collect_visible_rows(f.table, SnapshotStamp{{}, epoch}, 0);
        EXPECT_TRUE(rows) << describe(rows.error());
        std::vector<std::pair<uint64_t, int64_t>> out;
        for (const Row& row : rows ? *rows : std::vector<Row>{}) out.emplace_back(row.row_id.value, *value_of(row));
        return out;
    }

    // What a reopen would find in the sink's log.
    std::vector<WalRecord> logged() {
        if (kind_ == SinkKind::Shared) return db.committed_records();
        // The frames still in the writer's buffer reach the file first.
        EXPECT_TRUE(f.table.mutable_staging(table_internal).commit_sink.private_writer()->flush());
        auto records = read_segment_file(private_log_path(), FrameCipherPtr());
        EXPECT_TRUE(records) << describe(records.error());
        return records ? *records : std::vector<WalRecord>{};
    }

    bool database_poisoned() const {
        return kind_ == SinkKind::Shared &&
               (db.services->commit->sync()->poisoned() || db.services->commit->poison()->is_set() ||
                db.services->commit->lifecycle()->state == LifecycleState::Poisoned);
    }

    SharedDatabase db;
    TableFixture f;

private:
    SinkKind kind_;
};

template <class T>
std::vector<const T*> ops_of(const std::vector<WalRecord>& records) {
    std::vector<const T*> out;
    for (const WalRecord& r : records) {
        if (const T* op = r.op.get_if<T>()) out.push_back(op);
    }
    return out;
}

std::vector<Row> decoded_rows(const Op::Put& put) {
    platform::BinaryReader reader(put.rows);
    auto rows = Row::decode_list(reader);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<Row>{};
}

class StagedCommitSinkTest : public ::testing::TestWithParam<SinkKind> {};

INSTANTIATE_TEST_SUITE_P(Sinks, StagedCommitSinkTest, ::testing::Values(SinkKind::Shared, SinkKind::Private),
                         [](const auto& info) { return std::string(sink_name(info.param)); });

TEST_P(StagedCommitSinkTest, CommittedWritesAreVisibleAndNeverCommittedTwice) {
    CommitHarness h(GetParam());
    // A mounted table has its manifest from its creation on.
    ASSERT_TRUE(write_table_manifest(h.table(), 0));
    h.stage({{1, 10}, {2, 20}, {3, 30}});
    auto inserted = commit_staged_writes(h.table());
    ASSERT_TRUE(inserted) << describe(inserted.error());
    EXPECT_TRUE(h.staging_empty());
    h.table().mutable_staging(table_internal).staged.stage_deletions({2});
    auto deleted = commit_staged_writes(h.table());
    ASSERT_TRUE(deleted) << describe(deleted.error());
    EXPECT_GT(*deleted, *inserted);
    EXPECT_TRUE(h.staging_empty());

    using Rows = std::vector<std::pair<uint64_t, int64_t>>;
    EXPECT_EQ(h.rows_at(*inserted), (Rows{{1, 10}, {2, 20}, {3, 30}}));
    EXPECT_EQ(h.rows_at(*deleted), (Rows{{1, 10}, {3, 30}}));
    EXPECT_EQ(h.table().mutable_counters(table_internal).row_count, 2u);
    EXPECT_EQ(h.table().mutable_staging(table_internal).epoch_state->visible_epoch(), *deleted);

    // The checkpoint: its gate finds nothing staged and commits nothing, the
    // rows then go to a run once.
    auto again = commit_staged_writes_if_any(h.table());
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, *deleted);
    drain_memtable_to_mutable_run(h.table());
    ASSERT_TRUE(flush_mutable_run(h.table(), *again));
    EXPECT_EQ(h.rows_at(*again), (Rows{{1, 10}, {3, 30}}));

    const std::vector<WalRecord> log = h.logged();
    const auto commits = ops_of<Op::TxnCommit>(log);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0]->epoch, *inserted);
    EXPECT_EQ(commits[1]->epoch, *deleted);
    const auto puts = ops_of<Op::Put>(log);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(decoded_rows(*puts[0]).size(), 3u);
    const auto deletes = ops_of<Op::Delete>(log);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]->row_ids, std::vector<uint64_t>{2});

    // Nothing replays a table's own log at open, so its manifest follows
    // every commit; the shared log is replayed, and commits of rows alone
    // leave the manifest as it was.
    auto manifest = testing::load_manifest_at(table_directory_path(h.table()), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_EQ(manifest->current_epoch, GetParam() == SinkKind::Private ? *deleted : 0u);
}

TEST_P(StagedCommitSinkTest, StagedTruncateEmptiesTheTableBeforeTheCommitsRows) {
    CommitHarness h(GetParam());
    h.stage({{1, 10}, {2, 20}});
    ASSERT_TRUE(commit_staged_writes(h.table()));
    h.table().mutable_staging(table_internal).staged.stage_truncate();
    h.stage({{5, 50}});
    auto truncated = commit_staged_writes(h.table());
    ASSERT_TRUE(truncated) << describe(truncated.error());
    EXPECT_EQ(h.rows_at(*truncated), (std::vector<std::pair<uint64_t, int64_t>>{{5, 50}}));
    EXPECT_EQ(ops_of<Op::Truncate>(h.logged()).size(), 1u);
}

TEST(StagedCommitTest, SharedCommitStampsRowsWithTheCommitTimestampAndPublishesTheEpoch) {
    CommitHarness h(SinkKind::Shared);
    h.stage({{1, 10}});
    auto epoch = commit_staged_writes(h.table());
    ASSERT_TRUE(epoch) << describe(epoch.error());
    const auto ts = h.db.services->commit->timestamps()->find(*epoch);
    ASSERT_TRUE(ts.has_value());
    const auto version = be_tree_get(h.table().mutable_memory(table_internal).memtable, 1, SnapshotStamp{{}, *epoch});
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->commit_ts, ts);
    EXPECT_EQ(h.db.notifier->published, std::vector<uint64_t>{*epoch});
    // The id was given back: the next commit takes a new one.
    EXPECT_EQ(h.table().mutable_staging(table_internal).txn_id, 0u);
}

TEST(StagedCommitTest, PrivateCommitLogsUnderItsIdAndAdvancesIt) {
    CommitHarness h(SinkKind::Private);
    h.table().mutable_staging(table_internal).txn_id = 41;
    h.stage({{1, 10}});
    ASSERT_TRUE(commit_staged_writes(h.table()));
    EXPECT_EQ(h.table().mutable_staging(table_internal).txn_id, 42u);
    for (const WalRecord& record : h.logged()) EXPECT_EQ(record.txn_id, 41u);
}

TEST(StagedCommitTest, WhatAPrivateTableCommitsItsRecoveryAccepts) {
    CommitHarness h(SinkKind::Private);
    h.stage({{1, 10}, {2, 20}});
    auto first = commit_staged_writes(h.table());
    ASSERT_TRUE(first) << describe(first.error());
    drain_memtable_to_mutable_run(h.table());
    ASSERT_TRUE(flush_mutable_run(h.table(), *first));
    h.table().mutable_staging(table_internal).staged.stage_deletions({1});
    ASSERT_TRUE(commit_staged_writes(h.table()));
    h.table().mutable_staging(table_internal).staged.stage_truncate();
    h.stage({{3, 30}});
    ASSERT_TRUE(commit_staged_writes(h.table()));

    auto manifest = testing::load_manifest_at(table_directory_path(h.table()), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_EQ(manifest->retired_runs.size(), 1u);
    const std::vector<WalRecord> log = h.logged();
    EXPECT_EQ(ops_of<Op::TxnCommit>(log).size(), 3u);
    auto accepted = validate_table_recovery(table_directory(h.table()).value(), *manifest, h.table().schema(), log, std::nullopt,
                                            AcceptingGlobalIndexCheck{});
    EXPECT_TRUE(accepted) << describe(accepted.error());
}

TEST(StagedCommitTest, ACopyOfAPrivateTableIsDetachedAndCannotWrite) {
    CommitHarness h(SinkKind::Private);
    h.stage({{1, 10}});
    TableEngine copy = h.table();
    EXPECT_TRUE(copy.mutable_staging(table_internal).commit_sink.is_detached());
    auto refused = commit_staged_writes(copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(copy.mutable_staging(table_internal).staged.rows().size(), 1u);
    EXPECT_EQ(memtable_len(copy.mutable_memory(table_internal).memtable), 0u);
    auto gate = commit_staged_writes_if_any(copy);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error().kind(), ErrorKind::ReadOnlyReplica);

    CommitHarness shared(SinkKind::Shared);
    TableEngine shared_copy = shared.table();
    EXPECT_EQ(shared_copy.mutable_staging(table_internal).commit_sink.shared_services(), shared.table().mutable_staging(table_internal).commit_sink.shared_services());
}

// Failures after the commit draws its epoch: where they strike decides
// whether the writes took effect and what is poisoned.
struct LateFailure {
    SinkKind sink;
    const char* point;
    ErrorKind kind;
    bool applied;
    bool table_poisoned;
    bool database_poisoned;
    const char* next_refusal;
    // What every other table of a poisoned database is told: the first cause.
    const char* database_refusal = nullptr;
};

constexpr const char* kTablePoisoned = "table poisoned by post-commit failure; reopen required";
constexpr const char* kDatabasePoisoned = "database poisoned by fsync error";
// A failed append or manifest write is no fsync failure: the refusal says what failed.
constexpr const char* kDatabasePoisonedByAppend =
    "database poisoned by post-commit failure at epoch 1: commit outcome at epoch 1 is unknown: io error: injected "
    "fault at `wal.append.before`; reopen required";
constexpr const char* kDatabasePoisonedByPublishBefore =
    "database poisoned by post-commit failure at epoch 1: io error: injected fault at `commit.publish.before`; "
    "reopen required";
constexpr const char* kDatabasePoisonedByPublishAfter =
    "database poisoned by post-commit failure at epoch 1: io error: injected fault at `commit.publish.after`; "
    "reopen required";
constexpr const char* kDatabasePoisonedByManifest =
    "database poisoned by post-commit failure at epoch 1: io error: injected fault at `table.commit.manifest`; "
    "reopen required";

class StagedCommitLateFailureTest : public ::testing::TestWithParam<LateFailure> {};

INSTANTIATE_TEST_SUITE_P(
    FaultPoints, StagedCommitLateFailureTest,
    ::testing::Values(
        LateFailure{SinkKind::Shared, "wal.append.before", ErrorKind::CommitOutcomeUnknown, false, false, true,
                    kDatabasePoisonedByAppend, kDatabasePoisonedByAppend},
        LateFailure{SinkKind::Shared, "wal.fsync.before", ErrorKind::CommitOutcomeUnknown, false, false, true,
                    kDatabasePoisoned, kDatabasePoisoned},
        LateFailure{SinkKind::Shared, "table.commit.manifest", ErrorKind::DurableCommit, true, true, true,
                    kTablePoisoned, kDatabasePoisonedByManifest},
        // Installed and durable, so the table holds it; only its publication
        // failed, which the database answers for.
        LateFailure{SinkKind::Shared, "commit.publish.before", ErrorKind::DurableCommit, true, false, true,
                    kDatabasePoisonedByPublishBefore, kDatabasePoisonedByPublishBefore},
        LateFailure{SinkKind::Shared, "commit.publish.after", ErrorKind::DurableCommit, true, false, true,
                    kDatabasePoisonedByPublishAfter, kDatabasePoisonedByPublishAfter},
        LateFailure{SinkKind::Private, "table.private_log.append", ErrorKind::CommitOutcomeUnknown, false, true, false,
                    kTablePoisoned},
        LateFailure{SinkKind::Private, "table.private_log.sync", ErrorKind::CommitOutcomeUnknown, false, true, false,
                    kTablePoisoned},
        LateFailure{SinkKind::Private, "table.commit.manifest", ErrorKind::DurableCommit, true, true, false,
                    kTablePoisoned}),
    [](const auto& info) {
        std::string name = std::string(sink_name(info.param.sink)) + "_" + info.param.point;
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        return name;
    });

TEST_P(StagedCommitLateFailureTest, OutcomeAndPoisoning) {
    const LateFailure& c = GetParam();
    CommitHarness h(c.sink);
    h.stage({{1, 10}});
    const uint64_t epoch = h.table().mutable_staging(table_internal).epoch_state->reserved_epoch() + 1;
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm(c.point, fault::FailAction{});
        auto failed = commit_staged_writes(h.table());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), c.kind) << describe(failed.error());
        EXPECT_EQ(failed.error().epoch(), epoch);
    }
    EXPECT_EQ(h.table().mutable_counters(table_internal).poisoned, c.table_poisoned);
    EXPECT_EQ(h.database_poisoned(), c.database_poisoned);
    // Published or abandoned, the epoch never holds back later ones.
    EXPECT_EQ(h.table().mutable_staging(table_internal).epoch_state->visible_epoch(), epoch);
    if (c.applied) {
        EXPECT_TRUE(h.staging_empty());
        EXPECT_EQ(h.rows_at(epoch), (std::vector<std::pair<uint64_t, int64_t>>{{1, 10}}));
    } else {
        EXPECT_EQ(h.table().mutable_staging(table_internal).staged.rows().size(), 1u);
        EXPECT_TRUE(h.rows_at(epoch).empty());
    }

    h.stage({{2, 20}});
    auto next = commit_staged_writes(h.table());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind(), ErrorKind::Other);
    EXPECT_EQ(next.error().text(), c.next_refusal);
    if (c.database_poisoned) {
        // Every table of the database is refused.
        TableFixture other;
        other.table.mutable_staging(table_internal).commit_sink = CommitSink::shared(h.db.services);
        other.table.mutable_staging(table_internal).epoch_state = h.db.epochs;
        auto refused = commit_staged_writes(other.table);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.database_refusal);
    }
}

// A commit whose frame would be over the log readers' limit is bad input,
// not a failure in doubt: it is refused before anything is written.
TEST_P(StagedCommitSinkTest, ACommitTooLargeForTheLogIsRefusedWithoutPoisoningOrLeavingFrames) {
    CommitHarness h(GetParam());
    Row big;
    big.row_id = RowId{1};
    big.columns[1] = Value::int64(1);
    big.columns[2] = Value::bytes(std::vector<uint8_t>(kMaxFramePayload, 7));
    h.table().mutable_staging(table_internal).staged.stage_row(std::move(big));
    const size_t logged_before = h.logged().size();
    auto refused = commit_staged_writes(h.table());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_TRUE(refused.error().text().starts_with("wal payload too large: ")) << refused.error().text();
    EXPECT_FALSE(h.table().mutable_counters(table_internal).poisoned);
    EXPECT_FALSE(h.database_poisoned());
    EXPECT_EQ(h.logged().size(), logged_before);

    h.table().mutable_staging(table_internal).staged.clear();
    h.stage({{2, 20}});
    auto next = commit_staged_writes(h.table());
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(h.rows_at(*next), (std::vector<std::pair<uint64_t, int64_t>>{{2, 20}}));
}

TEST_P(StagedCommitSinkTest, ARefusalBeforeTheLogWritesNothingAndKeepsTheStagedWrites) {
    CommitHarness h(GetParam());
    h.stage({{1, 10}});
    const size_t logged_before = h.logged().size();
    CommitContext cancelled{new_cancellation_scope(std::nullopt), nullptr};
    cancelled.scope.cancel(CancellationReason::ClientRequest);
    auto stopped = commit_staged_writes(h.table(), &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
    const uint64_t txn_id = h.table().mutable_staging(table_internal).txn_id;
    EXPECT_NE(txn_id, 0u);

    CommitContext refusing{new_cancellation_scope(std::nullopt), [] { return fail(Error::conflict("no")); }};
    auto refused = commit_staged_writes(h.table(), &refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);

    EXPECT_EQ(h.table().mutable_staging(table_internal).staged.rows().size(), 1u);
    EXPECT_EQ(h.table().mutable_staging(table_internal).txn_id, txn_id);
    EXPECT_FALSE(h.table().mutable_counters(table_internal).poisoned);
    EXPECT_EQ(h.logged().size(), logged_before);
    EXPECT_EQ(h.table().mutable_staging(table_internal).epoch_state->reserved_epoch(), 0u);

    CommitContext allowing{new_cancellation_scope(std::nullopt), [] { return Result<void>{}; }};
    auto committed = commit_staged_writes(h.table(), &allowing);
    ASSERT_TRUE(committed) << describe(committed.error());
    EXPECT_EQ(h.rows_at(*committed).size(), 1u);
}

// Table commits and the database's command log draw epochs and commit
// timestamps side by side: every epoch's timestamp is newer than the one
// before, whoever committed it.
TEST(StagedCommitTest, ConcurrentCommittersStampEpochsInOrder) {
    constexpr int kCommits = 40;
    SharedDatabase db;
    auto root = open_durable_root(db.path());
    ASSERT_TRUE(root);
    StandaloneCommitLog command_log(*db.services->commit, *root, std::nullopt);

    std::vector<std::unique_ptr<TableFixture>> tables;
    for (int t = 0; t < 2; ++t) {
        tables.push_back(std::make_unique<TableFixture>());
        tables.back()->table.mutable_staging(table_internal).commit_sink = CommitSink::shared(db.services);
        tables.back()->table.mutable_staging(table_internal).epoch_state = db.epochs;
    }
    std::vector<std::thread> committers;
    for (auto& fixture : tables) {
        committers.emplace_back([&table = fixture->table] {
            for (int i = 1; i <= kCommits; ++i) {
                Row row;
                row.row_id = RowId{static_cast<uint64_t>(i)};
                row.columns[1] = Value::int64(i);
                table.mutable_staging(table_internal).staged.stage_row(std::move(row));
                EXPECT_TRUE(commit_staged_writes(table));
            }
        });
    }
    committers.emplace_back([&] {
        for (int i = 1; i <= kCommits; ++i) {
            EXPECT_TRUE(command_log.append(make_command_envelope({1}, 5, {static_cast<uint8_t>(i)}), {}));
        }
    });
    for (std::thread& committer : committers) committer.join();

    constexpr uint64_t kEpochs = 3 * kCommits;
    EXPECT_EQ(db.epochs->visible_epoch(), kEpochs);
    std::optional<types::HlcTimestamp> previous;
    for (uint64_t epoch = 1; epoch <= kEpochs; ++epoch) {
        const auto ts = db.services->commit->timestamps()->find(epoch);
        ASSERT_TRUE(ts.has_value()) << epoch;
        if (previous) {
            EXPECT_LT(*previous, *ts) << "epoch " << epoch;
        }
        previous = ts;
    }
    for (auto& fixture : tables) EXPECT_EQ(fixture->table.mutable_counters(table_internal).row_count, static_cast<uint64_t>(kCommits));
}

TEST(StagedCommitTest, ClockRefusalAbandonsTheEpochAndKeepsTheStagedWrites) {
    CommitHarness h(SinkKind::Shared);
    h.stage({{1, 10}});
    h.db.services->commit->clock()->set_recorded_skew_for_testing(600'000);
    auto refused = commit_staged_writes(h.table());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(refused.error().text().starts_with("clock skew rejected commit timestamp allocation: "))
        << refused.error().message();
    EXPECT_EQ(h.table().mutable_staging(table_internal).staged.rows().size(), 1u);
    EXPECT_EQ(h.table().mutable_staging(table_internal).epoch_state->visible_epoch(), 1u);
    EXPECT_FALSE(h.database_poisoned());
    EXPECT_TRUE(ops_of<Op::TxnCommit>(h.logged()).empty());
}

TEST(StagedCommitTest, PrivateTableWithoutTransactionIdsRefusesEveryCommit) {
    CommitHarness h(SinkKind::Private);
    h.table().mutable_staging(table_internal).txn_id = 0;
    auto gate = commit_staged_writes_if_any(h.table());
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error().kind(), ErrorKind::Full);
    EXPECT_EQ(gate.error().text(), "standalone transaction id namespace exhausted");
    h.stage({{1, 10}});
    auto refused = commit_staged_writes(h.table());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "standalone transaction id namespace exhausted");
    EXPECT_EQ(h.table().mutable_staging(table_internal).staged.rows().size(), 1u);
}

TEST(StagedCommitTest, SharedCommitLoadsIndexesOnlyForStagedRows) {
    CommitHarness h(SinkKind::Shared);
    h.table().mutable_changes(table_internal).indexes_ready = false;
    h.table().mutable_staging(table_internal).staged.stage_deletions({7});
    ASSERT_TRUE(commit_staged_writes(h.table()));
    EXPECT_EQ(h.db.indexes->rebuilds, 0);
    EXPECT_FALSE(h.table().mutable_changes(table_internal).indexes_ready);
    h.stage({{1, 10}});
    ASSERT_TRUE(commit_staged_writes(h.table()));
    EXPECT_EQ(h.db.indexes->rebuilds, 1);
    EXPECT_TRUE(h.table().mutable_changes(table_internal).indexes_ready);
}

}  // namespace
}  // namespace rerazuder::core::testing
