#include <optional>

#include <gtest/gtest.h>

#include "core/src/table/table_indexes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Rebuilds count; a scope handed in is cancelled during the rebuild, as a
// statement cancelled while its indexes are being built.
class ScriptedMaintenance final : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override {
        ++rebuilds;
        if (cancel_during_rebuild) cancel_during_rebuild->cancel(CancellationReason::ClientRequest);
        if (rebuild_failure) return fail(*rebuild_failure);
        return {};
    }
    void publish_global_index(TableEngine& table) const override {
        ++publications;
        ready_when_published = table.mutable_changes(table_internal).indexes_ready;
    }
    mutable int rebuilds = 0;
    mutable int publications = 0;
    mutable bool ready_when_published = false;
    std::optional<CancellationScope> cancel_during_rebuild;
    std::optional<Error> rebuild_failure;
};

class ScriptedGate final : public PublicationGate {
public:
    explicit ScriptedGate(bool answer) : answer_(answer) {}
    bool allow_publication() override {
        ++asked;
        return answer_;
    }
    int asked = 0;

private:
    bool answer_;
};

class IndexReadinessTest : public ::testing::Test {
protected:
    IndexReadinessTest() {
        f.table.mutable_changes(table_internal).indexes_ready = false;
        f.table.mutable_counters(table_internal).write_count = 17;
    }

    TableFixture f;
    ScriptedMaintenance maintenance;
    CancellationScope scope = new_cancellation_scope(std::nullopt);
};

TEST_F(IndexReadinessTest, PublishesOnceTheGateAllowsAndReturnsTheEpochReadBeforeTheRebuild) {
    ScriptedGate gate(true);
    const uint64_t visible = f.table.mutable_staging(table_internal).epoch_state->visible_epoch();
    ASSERT_NE(visible, f.table.mutable_counters(table_internal).write_count);
    auto outcome = ensure_indexes_for_maintenance(f.table, maintenance, scope, gate);
    ASSERT_TRUE(outcome) << describe(outcome.error());
    // An epoch, which the statement records as its commit: not the write count.
    EXPECT_EQ(*outcome, (MaintenanceOutcome{true, visible}));
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(maintenance.rebuilds, 1);
    EXPECT_EQ(maintenance.publications, 1);
    EXPECT_TRUE(maintenance.ready_when_published);
    EXPECT_TRUE(f.table.mutable_changes(table_internal).indexes_ready);

    // Ready now: a second pass changes nothing and never asks the gate.
    auto again = ensure_indexes_for_maintenance(f.table, maintenance, scope, gate);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, MaintenanceOutcome{});
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(maintenance.rebuilds, 1);
}

// Every way a pass fails leaves the table not ready and publishes nothing.
TEST_F(IndexReadinessTest, AFailedPassLeavesTheTableNotReady) {
    struct Case {
        const char* name;
        bool gate_answer;
        bool cancel_before;
        bool cancel_during_rebuild;
        bool rebuild_fails;
        ErrorKind kind;
        int gate_asked;
        int rebuilds;
    };
    const Case cases[] = {
        {"cancelled before the rebuild", true, true, false, false, ErrorKind::Cancelled, 0, 0},
        {"cancelled after the rebuild", true, false, true, false, ErrorKind::Cancelled, 0, 1},
        {"rebuild fails", true, false, false, true, ErrorKind::Other, 0, 1},
        {"gate refuses", false, false, false, false, ErrorKind::Cancelled, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture table;
        table.table.mutable_changes(table_internal).indexes_ready = false;
        ScriptedMaintenance scripted;
        CancellationScope pass_scope = new_cancellation_scope(std::nullopt);
        if (c.cancel_before) pass_scope.cancel(CancellationReason::ClientRequest);
        if (c.cancel_during_rebuild) scripted.cancel_during_rebuild = pass_scope;
        if (c.rebuild_fails) scripted.rebuild_failure = Error::other("rebuild failed");
        ScriptedGate gate(c.gate_answer);

        auto failed = ensure_indexes_for_maintenance(table.table, scripted, pass_scope, gate);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), c.kind);
        EXPECT_EQ(gate.asked, c.gate_asked);
        EXPECT_EQ(scripted.rebuilds, c.rebuilds);
        EXPECT_EQ(scripted.publications, 0);
        EXPECT_FALSE(table.table.mutable_changes(table_internal).indexes_ready);
    }
}

TEST_F(IndexReadinessTest, TheDeadlineIsReportedAsSuch) {
    CancellationScope expired = new_cancellation_scope(Instant{});
    ScriptedGate gate(true);
    auto failed = ensure_indexes_for_maintenance(f.table, maintenance, expired, gate);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::DeadlineExceeded);
    EXPECT_FALSE(f.table.mutable_changes(table_internal).indexes_ready);
}

}  // namespace
}  // namespace rerazuder::core::testing
