#pragma once

// A database created on disk for the commit pipeline tests, with helpers to
// create tables, stage writes straight into a transaction, commit, read the
// rows every reader sees and reopen the root.

#include <gtest/gtest.h>

#include <cstdint>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/database_assembly.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::pipeline_test {

inline Cell cell(std::uint16_t column, std::int64_t value) { return Cell{column, Value::int64(value)}; }

// A row of a two-column table: key k (column 1) and value v (column 2).
inline StagedWrite insert(std::uint64_t table_id, std::int64_t key, std::int64_t value) {
    return StagedWrite{table_id, staged_op::Insert{{cell(1, key), cell(2, value)}}};
}
inline StagedWrite remove(std::uint64_t table_id, std::uint64_t row_id) {
    return StagedWrite{table_id, staged_op::Delete{row_id}};
}

// The rows a reader sees: key -> (row id, value), a Null value shown as
// kNullValue.
inline constexpr std::int64_t kNullValue = INT64_MIN;
using VisibleRows = std::map<std::int64_t, std::pair<std::uint64_t, std::int64_t>>;

class PipelineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = root_.create();
        ASSERT_TRUE(created.has_value()) << created.error().message();
        database_ = *created;
    }

    void TearDown() override {
        if (database_ && !database_->core().poison()->is_set()) {
            auto closed = close_database(database_);
            EXPECT_TRUE(closed.has_value()) << closed.error().message();
        }
    }

    DatabaseCore& core() const { return database_->core(); }

    // A live table of two Int64 columns, k (the primary key) and v.
    std::uint64_t create(const std::string& name, Schema schema = testing::two_int_schema(true)) {
        auto id = create_table(*database_, name, LiveTable{}, std::move(schema));
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or(0);
    }

    CoreTransaction begin() const { return begin_default_transaction(database_); }

    Result<CommitSummary> commit(std::vector<StagedWrite> writes, const CommitExecution* execution = nullptr,
                                 std::optional<IdempotencyRequest> idempotency = std::nullopt) const {
        CoreTransaction txn = begin();
        txn.writes = std::move(writes);
        return commit_transaction(txn, execution, std::move(idempotency));
    }

    CommitSummary commit_or_fail(std::vector<StagedWrite> writes) const {
        auto committed = commit(std::move(writes));
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
        return committed.value_or(CommitSummary{});
    }

    // The rows of a table at the visible epoch, as any reader is stamped.
    VisibleRows rows(std::uint64_t table_id) const { return rows_in(*database_, table_id); }

    // The same rows whole, of a table of any columns.
    static std::vector<Row> visible_rows_in(const Database& database, std::uint64_t table_id) {
        const DatabaseCore& core = database.core();
        auto at = core.read_point_at(core.data_version());
        EXPECT_TRUE(at.has_value()) << at.error().message();
        const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        if (!at || !handle) return {};
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        auto read = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(read.has_value()) << read.error().message();
        return read.value_or(std::vector<Row>{});
    }

    static VisibleRows rows_in(const Database& database, std::uint64_t table_id) {
        VisibleRows out;
        for (const Row& row : visible_rows_in(database, table_id)) {
            const Value& value = row.columns.at(2);
            out[row.columns.at(1).as_int64()] = {row.row_id.value, value.is_null() ? kNullValue : value.as_int64()};
        }
        return out;
    }

    void reopen() {
        if (!database_->core().poison()->is_set()) {
            auto closed = close_database(database_);
            ASSERT_TRUE(closed.has_value()) << closed.error().message();
        }
        database_.reset();
        auto opened = root_.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        database_ = *opened;
    }

    // Dropped without a close, as a killed process leaves it (every commit is
    // synced already), and opened: the open replays what only the log holds.
    void reopen_after_crash() {
        database_.reset();
        auto opened = root_.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        database_ = *opened;
    }

    open_test::ScratchRoot root_;
    std::shared_ptr<Database> database_;
};

}  // namespace rerazuder::core::pipeline_test
