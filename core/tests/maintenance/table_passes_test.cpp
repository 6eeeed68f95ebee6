// The table passes of the SQL maintenance statements publish only with the
// statement's say, asked once just before the table changes, and hand back
// the epoch they published at; a pass with nothing to do never asks.

#include "core/src/maintenance/table_passes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/src/table/table_writes.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::expected_rows;
using maintenance_test::MaintenanceDatabase;

class CountingGate final : public PublicationGate {
public:
    explicit CountingGate(bool allow) : allow_(allow) {}
    bool allow_publication() override {
        ++asked;
        return allow_;
    }
    int asked = 0;

private:
    bool allow_;
};

class TablePasses : public ::testing::Test {
protected:
    // Two runs of rows 1..4.
    void SetUp() override {
        db.add_table("t");
        db.commit_rows("t", 1, 2);
        db.flush("t");
        db.commit_rows("t", 3, 4);
        db.flush("t");
        ASSERT_EQ(runs(), 2u);
    }
    TableHandle handle() const { return *table_handle(db.database(), "t"); }
    std::size_t runs() const { return lock_table(handle()).table().files().run_refs.size(); }
    std::size_t run_files() const {
        std::size_t count = 0;
        const std::string dir = "tables/" + std::to_string(lock_table(handle()).table().table_id()) + "/_runs";
        for (const std::string& name : db.root().dir().names(dir)) count += name.ends_with(".sr") ? 1 : 0;
        return count;
    }

    MaintenanceDatabase db;
    CancellationScope scope = new_cancellation_scope(std::nullopt);
};

TEST_F(TablePasses, ACompactionPublishesAtTheVisibleEpochOnceAllowed) {
    const std::uint64_t visible = db.core().data_version();
    CountingGate gate(true);
    auto compacted = compact_table_with_gate(db.database(), handle(), scope, gate);
    ASSERT_TRUE(compacted) << compacted.error().message();
    EXPECT_EQ(*compacted, (MaintenanceOutcome{true, visible}));
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(db.rows("t"), expected_rows(1, 4));

    // One run: nothing to merge, nothing asked.
    auto again = compact_table_with_gate(db.database(), handle(), scope, gate);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, MaintenanceOutcome{});
    EXPECT_EQ(gate.asked, 1);
}

TEST_F(TablePasses, ARefusedCompactionLeavesTheTableAndItsFilesAsTheyWere) {
    const std::size_t files = run_files();
    CountingGate gate(false);
    auto refused = compact_table_with_gate(db.database(), handle(), scope, gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(run_files(), files);
    db.crash_and_reopen();
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(db.rows("t"), expected_rows(1, 4));
}

TEST_F(TablePasses, ACheckpointCallsItsHookOnlyWhenItHasSomethingToMakeDurable) {
    int hooked = 0;
    const DurableWriteHook allow = [&]() -> Result<void> {
        ++hooked;
        return {};
    };
    auto idle = checkpoint_table_with_hook(db.database(), handle(), scope, allow);
    ASSERT_TRUE(idle) << idle.error().message();
    EXPECT_EQ(*idle, 0u);
    EXPECT_EQ(hooked, 0);

    db.commit_rows("t", 5, 6);
    const DurableWriteHook refuse = [&]() -> Result<void> {
        ++hooked;
        return fail(Error::cancelled());
    };
    auto refused = checkpoint_table_with_hook(db.database(), handle(), scope, refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(runs(), 2u);

    auto written = checkpoint_table_with_hook(db.database(), handle(), scope, allow);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, db.core().data_version());
    EXPECT_EQ(hooked, 2);
    // The rows the log alone held are in a run now, whatever the threshold.
    EXPECT_EQ(runs(), 3u);
    EXPECT_EQ(lock_table(handle()).table().files().flushed_epoch, *written);
    db.crash_and_reopen();
    EXPECT_EQ(db.rows("t"), expected_rows(1, 6));
}

TEST_F(TablePasses, APoisonedDatabaseIsRefusedBeforeTheTableIsTouched) {
    db.core().poison()->poison_by_fsync();
    CountingGate gate(true);
    auto refused = compact_table_with_gate(db.database(), handle(), scope, gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(gate.asked, 0);
    EXPECT_EQ(runs(), 2u);
}

}  // namespace
}  // namespace rerazuder::core
