// Garbage collection asks the statement's consent once, just before the
// first removal, and reports the epoch it recorded the removal at.

#include "core/src/maintenance/storage_reclamation.h"

#include <gtest/gtest.h>

#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

struct Consent {
    bool answer = true;
    int asked = 0;
    BackupPublicationCallback callback() {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

Result<GarbageCollectionOutcome> collect(const MaintenanceDatabase& db, Consent& consent) {
    return collect_garbage(db.database(), new_cancellation_scope(std::nullopt), consent.callback());
}

// A dropped table whose directory is still there.
void add_dropped_table(const MaintenanceDatabase& db) {
    db.add_entry(CatalogEntry{40, "gone", catalog_testing::catalog_table_schema(1),
                              DroppedTable{db.core().data_version()}, 1});
    db.root().dir().mkdirs("tables/40");
}

TEST(GarbageCollectionTest, NothingToReclaimGivesNoReceiptAndAsksNothing) {
    MaintenanceDatabase db;
    db.add_table("t");
    Consent consent;
    auto outcome = collect(db, consent);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->reclaimed, 0u);
    EXPECT_FALSE(outcome->receipt_epoch.has_value());
    EXPECT_EQ(consent.asked, 0);
}

TEST(GarbageCollectionTest, AReclaimingPassAsksOnceAndReportsTheEpochItStartedAt) {
    MaintenanceDatabase db;
    add_dropped_table(db);
    Consent consent;
    const std::uint64_t epoch = db.core().data_version();
    auto outcome = collect(db, consent);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->reclaimed, 1u);
    EXPECT_EQ(outcome->receipt_epoch, epoch);
    EXPECT_EQ(consent.asked, 1);
    EXPECT_FALSE(db.root().dir().has("tables/40"));
}

TEST(GarbageCollectionTest, ARefusedOrMissingConsentRemovesNothing) {
    MaintenanceDatabase db;
    add_dropped_table(db);
    Consent refusing{false};
    auto refused = collect(db, refusing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(refusing.asked, 1);

    auto consumed = collect_garbage(db.database(), new_cancellation_scope(std::nullopt), nullptr);
    ASSERT_FALSE(consumed.has_value());
    EXPECT_EQ(consumed.error().message(), "backup publication callback already consumed");
    EXPECT_TRUE(db.root().dir().has("tables/40"));
}

}  // namespace
}  // namespace rerazuder::core
