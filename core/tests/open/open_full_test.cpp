#include "core/src/open/open_full.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/database/history_retention.h"
#include "core/src/durable_file/reading.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/lease/open_generation.h"
#include "core/src/wal/wal.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;

// A root holding a fresh, closed database.
void create_closed(ScratchRoot& root) {
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    close_or_fail(*db);
}

// Logs one committed transaction carrying a commit time, as a commit would.
void log_commit(DatabaseCore& core, std::uint64_t txn_id, std::uint64_t epoch, std::uint64_t unix_nanos) {
    std::lock_guard lock(core.log()->mutex);
    Wal& wal = core.log()->wal;
    ASSERT_TRUE(wal.append(txn_id, Op{wal_ops::CommitTimestamp{unix_nanos}}).has_value());
    ASSERT_TRUE(wal.append(txn_id, Op{wal_ops::TxnCommit{epoch, {}}}).has_value());
    ASSERT_TRUE(wal.sync().has_value());
}

Catalog catalog_on_file(const ScratchRoot& root) {
    auto file = platform::fs::open_file(root.dir().at("CATALOG"), platform::fs::FileOpen::Read);
    EXPECT_TRUE(file.has_value());
    auto catalog = load_catalog(std::move(*file), nullptr);
    EXPECT_TRUE(catalog.has_value() && catalog->has_value());
    return catalog && *catalog ? **catalog : Catalog{};
}

// An existing root's inputs as the opening fronts prepare them.
OpenFullInputs existing_inputs(ScratchRoot& root) {
    OpenFullInputs inputs;
    inputs.root_path = root.path();
    inputs.catalog = catalog_on_file(root);
    inputs.stored_catalog = clone_catalog(inputs.catalog);
    auto log = Wal::plan_open(root.dir().root(), std::nullopt);
    EXPECT_TRUE(log.has_value());
    if (log) inputs.log = std::move(*log);
    inputs.existing = true;
    inputs.lease.emplace(root.lease());
    return inputs;
}

std::uint64_t unix_nanos_in(std::chrono::hours ahead) {
    const auto at = std::chrono::system_clock::now() + ahead;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// A clock that stepped back across a restart must not stamp below what the
// log recovered: the open advances it past the newest commit timestamp.
TEST(OpenFull, ClockStartsAboveTheNewestRecoveredCommit) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    const std::uint64_t future = unix_nanos_in(std::chrono::hours(2));
    auto txn = (*db)->core().next_transaction_id();
    ASSERT_TRUE(txn.has_value());
    log_commit((*db)->core(), *txn, 1, future);
    close_or_fail(*db);

    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    const types::HlcTimestamp recovered{future / 1000, 0, 0};
    EXPECT_EQ((*reopened)->core().recorded_commit_timestamp(1), recovered);
    auto now = (*reopened)->core().clock()->now();
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(*now, recovered);
    // The recovered epoch is visible at its recorded stamp.
    auto read_point = (*reopened)->core().read_point_at((*reopened)->core().data_version());
    ASSERT_TRUE(read_point.has_value()) << read_point.error().message();
    close_or_fail(*reopened);
}

TEST(OpenFull, CommitTimestampsComeFromCommitsThatLoggedTheirTime) {
    const std::vector<WalRecord> records = {
        {1, 10, Op{wal_ops::CommitTimestamp{5'000'000}}},
        {2, 10, Op{wal_ops::TxnCommit{3, {}}}},
        {3, 11, Op{wal_ops::TxnCommit{4, {}}}},
        {4, 12, Op{wal_ops::CommitTimestamp{9'000'000}}},
    };
    const auto timestamps = commit_timestamps_from_log(records);
    ASSERT_EQ(timestamps.size(), 1u);
    EXPECT_EQ(timestamps.at(3), (types::HlcTimestamp{5000, 0, 0}));
    EXPECT_EQ(newest_recovered_timestamp(records), (types::HlcTimestamp{9000, 0, 0}));
}

TEST(OpenFull, KeepsTheNewestTenThousandCommitTimestamps) {
    std::vector<WalRecord> records;
    for (std::uint64_t i = 1; i <= 12'000; ++i) {
        records.push_back({2 * i, i, Op{wal_ops::CommitTimestamp{i * 1000}}});
        records.push_back({2 * i + 1, i, Op{wal_ops::TxnCommit{i, {}}}});
    }
    const auto timestamps = commit_timestamps_from_log(records);
    ASSERT_EQ(timestamps.size(), 10'000u);
    EXPECT_EQ(timestamps.begin()->first, 2001u);
}

// The refusals of the full open itself, each before anything of the root is
// written, each releasing the lease.
TEST(OpenFull, RefusalsOfAnExistingRoot) {
    struct Case {
        std::string name;
        std::function<void(ScratchRoot&, OpenFullInputs&)> change;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no stored catalog", [](ScratchRoot&, OpenFullInputs& in) { in.stored_catalog.reset(); },
         ErrorKind::Other, "existing open has no catalog recovery checkpoint"},
        {"no log records", [](ScratchRoot&, OpenFullInputs& in) { in.log.reset(); }, ErrorKind::Other,
         "existing open has no validated WAL recovery plan"},
        {"check and repair disagree", [](ScratchRoot&, OpenFullInputs& in) { in.catalog.user_version = 5; },
         ErrorKind::CorruptWal, "validated and applied DDL recovery plans differ"},
        {"generation namespace exhausted",
         [](ScratchRoot& root, OpenFullInputs&) {
             ASSERT_TRUE(write_open_generation(root.dir().root(), std::numeric_limits<std::uint32_t>::max()).has_value());
         },
         ErrorKind::Full, "open-generation namespace exhausted"},
        {"no pinned root",
         [](ScratchRoot& root, OpenFullInputs& in) {
             in.lease.reset();
             in.lease.emplace(root.reserved_lease());
         },
         ErrorKind::Other, "database root descriptor was not pinned"},
        {"reservation changed", [](ScratchRoot&, OpenFullInputs& in) { release_open_lease(*in.lease); },
         ErrorKind::Conflict, "database-open reservation changed during initialization"},
        {"zero memory budget", [](ScratchRoot&, OpenFullInputs& in) { in.memory_budget = 0; },
         ErrorKind::InvalidArgument, "memory governor: max_bytes must be nonzero"},
        {"zero spill budget", [](ScratchRoot&, OpenFullInputs& in) { in.spill_budget = 0; },
         ErrorKind::InvalidArgument, "global spill budget must be nonzero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        create_closed(root);
        OpenFullInputs inputs = existing_inputs(root);
        c.change(root, inputs);
        auto opened = open_full(std::move(inputs));
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind);
        EXPECT_NE(opened.error().message().find(c.message), std::string::npos) << opened.error().message();
        EXPECT_TRUE(root.is_free());
        // The root is not left half-opened: it opens now.
        (void)write_open_generation(root.dir().root(), 1);
        auto again = root.open();
        ASSERT_TRUE(again.has_value()) << again.error().message();
        close_or_fail(*again);
    }
}

TEST(OpenFull, HistoryRetentionSurvivesAReopen) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(set_history_retention((*db)->core(), 5).has_value());
    close_or_fail(*db);
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ(history_retention_epochs((*reopened)->core()), 5u);
    close_or_fail(*reopened);
}

// A keyed commit's outcome is kept across a restart, so a retry after the
// reopen gets the first outcome instead of committing twice.
TEST(OpenFull, IdempotencyLedgerSurvivesAReopen) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    const IdempotencyRequest request{"order-17", "client-a", std::nullopt, 99};
    const types::HlcTimestamp committed_at{idempotency_now_micros(), 0, 0};
    {
        const std::shared_ptr<IdempotencyLedger>& ledger = (*db)->core().idempotency_ledger();
        ASSERT_NE(ledger, nullptr);
        auto reserved = ledger->check_or_reserve(request);
        ASSERT_TRUE(reserved.has_value()) << reserved.error().message();
        ASSERT_TRUE(std::holds_alternative<IdempotencyProceed>(*reserved));
        ASSERT_TRUE(ledger->record_committed(request, 41, 7, committed_at).has_value());
    }
    close_or_fail(*db);
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    auto again = (*reopened)->core().idempotency_ledger()->check_or_reserve(request);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    const auto* committed = std::get_if<IdempotencyCommitted>(&*again);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(*committed, (IdempotencyCommitted{41, 7, committed_at}));
    close_or_fail(*reopened);
}

TEST(OpenFull, GenerationFollowsTheLogHead) {
    ScratchRoot root;
    create_closed(root);
    auto first = root.open();
    ASSERT_TRUE(first.has_value());
    // The open's first frame publishes its generation with the head.
    log_commit((*first)->core(), (std::uint64_t{1} << 32) + 1, 1, 1'000'000);
    close_or_fail(*first);
    // The log head records generation 1 now; a stored 0 is behind it.
    ASSERT_TRUE(write_open_generation(root.dir().root(), 0).has_value());
    auto behind = root.open();
    ASSERT_FALSE(behind.has_value());
    // Named with the file it read.
    const std::string tail = "/_meta/generation: open-generation 0 precedes durable WAL generation 1";
    const std::string message = behind.error().message();
    EXPECT_TRUE(message.size() > tail.size() && message.ends_with(tail)) << message;
}

TEST(OpenFull, LogRecordsOfALaterGenerationThanTheHeadAreRefused) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value());
    log_commit((*db)->core(), (std::uint64_t{5} << 32) + 1, 1, 1'000'000);
    close_or_fail(*db);
    auto opened = root.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::CorruptWal);
    EXPECT_EQ(opened.error().offset(), 5u);
    EXPECT_NE(opened.error().message().find("retained transaction generation 5 exceeds WAL head generation 0"),
              std::string::npos)
        << opened.error().message();
}

// A build interrupted by a crash is dropped at the next open, and the
// catalog rewritten; a replica keeps it as it is and opens read-only.
TEST(OpenFull, InterruptedBuildIsDroppedUnlessTheRootIsAReplica) {
    for (bool replica : {false, true}) {
        SCOPED_TRACE(replica ? "replica" : "primary");
        ScratchRoot root;
        auto created = root.create();
        ASSERT_TRUE(created.has_value());
        CatalogEntry building = catalog_testing::live_table(9, "__rerazuder_ctas_build_9", 0);
        building.state = BuildingTable{"t", "q", 1, std::nullopt};
        ASSERT_TRUE(open_test::create_table_in(**created, building, nullptr).has_value());
        open_test::add_catalog_entry(**created, building);
        close_or_fail(*created);
        if (replica) root.dir().write("_meta/replica", "");

        auto db = root.open();
        ASSERT_TRUE(db.has_value()) << db.error().message();
        EXPECT_EQ((*db)->core().read_only_replica(), replica);
        const TableState expected = replica ? TableState{building.state} : TableState{DroppedTable{0}};
        EXPECT_EQ((*db)->core().catalog().snapshot().tables.at(0).state, expected);
        EXPECT_EQ(catalog_on_file(root).tables.at(0).state, expected);
        close_or_fail(*db);
    }
}

}  // namespace
}  // namespace rerazuder::core
