// ALTER COLUMN ... SET NOT NULL on a nullable column with a default: the rows
// lacking a value are rewritten whole in a commit of their own before the
// column change, read at a pinned snapshot so that a concurrent update is
// never overwritten.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/database/snapshot_pin.h"
#include "core/src/ddl/column_backfill.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/commit/thread_signal.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using testing::Signal;

ColumnChange not_null() {
    ColumnChange change;
    change.flags = ColumnFlags{};
    return change;
}

ColumnChange defaulting_to(std::int64_t value) {
    ColumnChange change;
    change.default_value = DefaultExpr::static_value(Value::int64(value));
    return change;
}

// A row as readers see it: its id and the values of v and w (none: no value).
struct SeenRow {
    std::uint64_t row_id = 0;
    std::optional<std::int64_t> v;
    std::optional<std::int64_t> w;
    friend bool operator==(const SeenRow&, const SeenRow&) = default;
};

class CountingClock final : public MonotonicClock {
public:
    Instant now() const override {
        ++reads;
        return std::chrono::steady_clock::now();
    }
    mutable std::atomic<int> reads{0};
};

// A table of k (the primary key) and two nullable columns, v and w, without
// defaults, so that rows can lack them before defaults are given.
class ColumnBackfillTest : public pipeline_test::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        Schema schema = testing::two_int_schema(true);
        ColumnDef w = schema.columns[1];
        w.id = 3;
        w.name = "w";
        schema.columns.push_back(w);
        table_id_ = create("t", std::move(schema));
    }

    // Rows of k alone, or of k and v.
    void add_rows(const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>& rows) const {
        std::vector<StagedWrite> writes;
        for (const auto& [k, v] : rows) {
            std::vector<Cell> cells = {cell(1, k)};
            if (v) cells.push_back(cell(2, *v));
            writes.push_back(StagedWrite{table_id_, staged_op::Insert{std::move(cells)}});
        }
        commit_or_fail(std::move(writes));
    }

    std::map<std::int64_t, SeenRow> seen() const {
        auto at = current_read_point(core());
        EXPECT_TRUE(at.has_value());
        const auto state = lock_table(*core().mounted_tables().find(table_id_)).share();
        auto rows = collect_visible_rows_now(*state, at.value_or(SnapshotStamp{}));
        EXPECT_TRUE(rows.has_value()) << rows.error().message();
        std::map<std::int64_t, SeenRow> out;
        for (const Row& row : rows.value_or(std::vector<Row>{})) {
            SeenRow& seen = out[row.columns.at(1).as_int64()];
            seen.row_id = row.row_id.value;
            for (auto [id, value] : {std::pair{2, &seen.v}, std::pair{3, &seen.w}}) {
                auto found = row.columns.find(static_cast<std::uint16_t>(id));
                if (found != row.columns.end() && !found->second.is_null()) *value = found->second.as_int64();
            }
        }
        return out;
    }

    void alter_or_fail(const char* column, const ColumnChange& change) const {
        auto altered = backfill_column(*database_, "t", column, change);
        ASSERT_TRUE(altered.has_value()) << altered.error().message();
    }

    bool v_nullable() const {
        return lock_table(*core().mounted_tables().find(table_id_)).table().schema().find_column(2)->flags.nullable();
    }

    Result<std::vector<StagedWrite>> writes_for_v(const CancellationScope* scope = nullptr) const {
        auto at = current_read_point(core());
        EXPECT_TRUE(at.has_value());
        const auto guard = lock_table(*core().mounted_tables().find(table_id_));
        return backfill_writes(guard.table(), table_id_, *guard.table().schema().find_column(2),
                               at.value_or(SnapshotStamp{}), scope);
    }

    std::uint64_t table_id_ = 0;
};

TEST_F(ColumnBackfillTest, WithoutADefaultNothingIsFilledAndTheColumnChangeRefusesTheNulls) {
    add_rows({{1, std::nullopt}, {2, 20}});
    const std::uint64_t visible = core().data_version();

    auto altered = backfill_column(*database_, "t", "v", not_null());
    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().message(), "invalid argument: column 'v' contains NULL values");
    EXPECT_EQ(core().data_version(), visible);
    EXPECT_TRUE(v_nullable());
}

TEST_F(ColumnBackfillTest, RowsThatAllHoldAValueNeedNoBackfillCommit) {
    add_rows({{1, 10}, {2, 20}});
    alter_or_fail("v", defaulting_to(5));
    const auto before = seen();
    const std::uint64_t visible = core().data_version();

    auto altered = backfill_column(*database_, "t", "v", not_null());
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    EXPECT_EQ(altered->epoch, visible + 1);
    EXPECT_EQ(core().data_version(), visible + 1);
    EXPECT_EQ(seen(), before);
    EXPECT_FALSE(v_nullable());
}

TEST_F(ColumnBackfillTest, ARowLackingTheColumnGetsEveryDefaultButNamesOnlyTheAlteredColumnChanged) {
    add_rows({{1, 10}, {2, std::nullopt}});
    alter_or_fail("v", defaulting_to(5));
    alter_or_fail("w", defaulting_to(9));
    const auto before = seen();

    auto writes = writes_for_v();
    ASSERT_TRUE(writes.has_value()) << writes.error().message();
    ASSERT_EQ(writes->size(), 1u);
    EXPECT_EQ((*writes)[0].table_id, table_id_);
    const auto* update = std::get_if<staged_op::Update>(&(*writes)[0].op);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->row_id, before.at(2).row_id);
    EXPECT_EQ(update->changed_columns, std::vector<std::uint16_t>{2});
    std::map<std::uint16_t, std::int64_t> cells;
    for (const Cell& c : update->cells) cells[c.column_id] = c.value.as_int64();
    EXPECT_EQ(cells, (std::map<std::uint16_t, std::int64_t>{{1, 2}, {2, 5}, {3, 9}}));

    const std::uint64_t visible = core().data_version();
    auto altered = backfill_column(*database_, "t", "v", not_null());
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    EXPECT_EQ(altered->epoch, visible + 2);
    EXPECT_FALSE(altered->column.flags.nullable());
    const auto after = seen();
    EXPECT_EQ(after.at(1), before.at(1));
    EXPECT_EQ(after.at(2).v, 5);
    EXPECT_EQ(after.at(2).w, 9);
}

TEST_F(ColumnBackfillTest, TheScanPollsCancellationBeforeEvery256thRow) {
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> rows;
    for (std::int64_t k = 1; k <= 300; ++k) rows.emplace_back(k, std::nullopt);
    add_rows(rows);
    alter_or_fail("v", defaulting_to(5));

    const auto clock = std::make_shared<CountingClock>();
    const CancellationScope scope =
        new_cancellation_scope(std::chrono::steady_clock::now() + std::chrono::hours(1), clock);
    clock->reads = 0;
    auto writes = writes_for_v(&scope);
    ASSERT_TRUE(writes.has_value()) << writes.error().message();
    EXPECT_EQ(writes->size(), 300u);
    EXPECT_EQ(clock->reads.load(), 2);

    scope.cancel();
    const std::uint64_t visible = core().data_version();
    auto cancelled = writes_for_v(&scope);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    auto altered = backfill_column(*database_, "t", "v", not_null(), &scope);
    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(core().data_version(), visible);
}

TEST_F(ColumnBackfillTest, AColumnChangeFailingAfterTheBackfillIsDurableAtTheBackfillEpoch) {
    add_rows({{1, std::nullopt}, {2, std::nullopt}});
    alter_or_fail("v", defaulting_to(5));
    const std::uint64_t visible = core().data_version();
    int hook_calls = 0;
    const DurableWriteHook hook = [&]() -> Result<void> {
        if (++hook_calls == 1) return {};
        return fail(Error::other("statement closed"));
    };
    std::vector<std::pair<bool, std::optional<std::uint64_t>>> told;
    const CommitObserver observer = [&](bool committed, std::optional<std::uint64_t> epoch) -> Result<void> {
        told.emplace_back(committed, epoch);
        return {};
    };
    const CancellationScope scope = new_cancellation_scope(std::nullopt);

    auto altered = backfill_column(*database_, "t", "v", not_null(), &scope, hook, observer);
    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().kind(), ErrorKind::DurableCommit);
    EXPECT_EQ(altered.error().epoch(), visible + 1);
    EXPECT_EQ(altered.error().text(), "statement closed");
    EXPECT_EQ(told, (std::vector<std::pair<bool, std::optional<std::uint64_t>>>{{true, visible + 1},
                                                                               {false, std::nullopt}}));
    EXPECT_FALSE(core().poison()->is_set());
    EXPECT_TRUE(v_nullable());
    const auto filled = seen();
    EXPECT_EQ(filled.at(1).v, 5);
    EXPECT_EQ(filled.at(2).v, 5);

    // The failed change abandoned its epoch; the second commits once.
    const std::uint64_t before_again = core().data_version();
    auto again = backfill_column(*database_, "t", "v", not_null());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->epoch, before_again + 1);
    EXPECT_EQ(seen(), filled);
    EXPECT_FALSE(v_nullable());
}

TEST_F(ColumnBackfillTest, AHookWithoutAScopeSkipsTheBackfillCommitAndOnlyTheColumnChangeIsObserved) {
    add_rows({{1, std::nullopt}});
    alter_or_fail("v", defaulting_to(5));
    const std::uint64_t visible = core().data_version();
    int hook_calls = 0;
    const DurableWriteHook hook = [&]() -> Result<void> {
        ++hook_calls;
        return {};
    };
    std::vector<std::pair<bool, std::optional<std::uint64_t>>> told;
    const CommitObserver observer = [&](bool committed, std::optional<std::uint64_t> epoch) -> Result<void> {
        told.emplace_back(committed, epoch);
        return {};
    };

    auto altered = backfill_column(*database_, "t", "v", not_null(), nullptr, hook, observer);
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    EXPECT_EQ(altered->epoch, visible + 2);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(told, (std::vector<std::pair<bool, std::optional<std::uint64_t>>>{{true, visible + 2}}));
    EXPECT_EQ(seen().at(1).v, 5);
}

TEST_F(ColumnBackfillTest, ARowUpdatedBetweenTheScanAndTheBackfillCommitIsNeverOverwritten) {
    add_rows({{1, std::nullopt}, {2, std::nullopt}});
    alter_or_fail("v", defaulting_to(5));
    const std::uint64_t first = seen().at(1).row_id;

    // The update is prepared before the ALTER takes the barrier, waits until
    // the ALTER has read the rows, and commits before the backfill does.
    fault::testing::InjectionScope injection;
    Signal prepared;
    Signal scanned;
    Signal updated;
    const auto callback = [](std::function<void()> body) {
        return fault::CallbackAction{
            std::make_shared<const std::function<void(std::string_view)>>([body](std::string_view) { body(); })};
    };
    fault::testing::arm("txn.sequence.before", callback([&] {
                            prepared.raise();
                            EXPECT_TRUE(scanned.wait()) << "the ALTER never scanned";
                        }),
                        1);
    fault::testing::arm("alter.backfill.commit.before", callback([&] {
                            scanned.raise();
                            EXPECT_TRUE(updated.wait()) << "the update never committed";
                        }),
                        1);
    std::thread writer([&] {
        auto committed = commit({StagedWrite{table_id_, staged_op::Update{{cell(1, 1), cell(2, 77)}, {2}, first}}});
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
        updated.raise();
    });
    ASSERT_TRUE(prepared.wait()) << "the update never reached its sequencing";
    auto altered = backfill_column(*database_, "t", "v", not_null());
    writer.join();

    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().kind(), ErrorKind::Conflict) << altered.error().message();
    EXPECT_EQ(seen().at(1).v, 77);
    EXPECT_EQ(seen().at(2).v, std::nullopt);
    EXPECT_TRUE(v_nullable());

    fault::testing::reset();
    alter_or_fail("v", not_null());
    EXPECT_EQ(seen().at(1).v, 77);
    EXPECT_EQ(seen().at(2).v, 5);
}

}  // namespace
}  // namespace rerazuder::core
