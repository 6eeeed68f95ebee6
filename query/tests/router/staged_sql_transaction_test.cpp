#include "query/src/router/staged_sql_transaction.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "query/src/records/pending_sql_op_codec.h"
#include "query/tests/router/staging_fixtures.h"

namespace rerazuder::query {
namespace {

using test::open_descriptors;
using test::put_row;
using test::read_all;
using test::read_error;
using Marks = StagedOperations::Marks;

// An ExternalState operation of exactly `size` encoded bytes.
core::PendingSqlOp op_of_size(std::uint64_t size) {
    return core::PendingSqlExternalState{"t", std::vector<std::uint8_t>(size - 29, 0x5A), 1};
}

std::vector<core::PendingSqlOp> rows(std::int64_t from, std::int64_t count) {
    std::vector<core::PendingSqlOp> ops;
    for (std::int64_t id = from; id < from + count; ++id) ops.push_back(put_row(id));
    return ops;
}

void stage_each(StagedSqlTransaction& staging, const std::vector<core::PendingSqlOp>& ops) {
    for (const core::PendingSqlOp& op : ops) {
        auto staged = staging.stage(op);
        ASSERT_TRUE(staged) << to_string(staged.error());
    }
}

std::vector<core::PendingSqlOp> joined(std::vector<core::PendingSqlOp> a, const std::vector<core::PendingSqlOp>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The descriptor a staging's first move to a spill opened.
int spill_descriptor(const std::set<int>& before) {
    std::vector<int> added;
    const std::set<int> now = open_descriptors();
    std::ranges::set_difference(now, before, std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? -1 : added.front();
}

TEST(StagedSqlTransactionTest, StaysInMemoryUpToTheLimitsThenSpillsEverythingInOrder) {
    struct Case {
        const char* name;
        std::vector<core::PendingSqlOp> ops;
        bool spilled;
    };
    const Case cases[] = {
        {"1,024 operations", rows(0, 1024), false},
        {"1,025 operations", rows(0, 1025), true},
        {"exactly 8 MiB", {op_of_size(4'194'304), op_of_size(4'194'304)}, false},
        {"8 MiB and a byte", {op_of_size(4'194'304), op_of_size(4'194'305)}, true},
        {"a first operation of 9 MiB", {op_of_size(9 * 1'048'576)}, true},
        // An update pair on both sides of the move.
        {"a pair split by the move",
         joined(rows(0, 1023), {core::PendingSqlDelete{"items", 7}, put_row(7, "new")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagedSqlTransaction staging;
        stage_each(staging, c.ops);
        EXPECT_EQ(staging.spilled(), c.spilled);
        EXPECT_EQ(staging.operation_count(), c.ops.size());
        std::uint64_t bytes = 0;
        for (const auto& op : c.ops) bytes += encode_pending_sql_op(op).size();
        EXPECT_EQ(staging.staged_bytes(), bytes);
        EXPECT_EQ(staging.in_memory_bytes(), c.spilled ? 0 : bytes);
        EXPECT_EQ(read_all(staging), c.ops);
    }
}

TEST(StagedSqlTransactionTest, RefusalsLeaveTheStagingAsItWas) {
    StagedSqlTransaction staging;
    stage_each(staging, rows(0, 3));
    const Marks before = staging.marks();
    auto refused = staging.stage(op_of_size(kStagedOperationByteLimit + 1));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().is(QueryError::Kind::Core));
    EXPECT_EQ(refused.error().core_error().kind(), core::ErrorKind::ResourceLimitExceeded);
    EXPECT_NE(to_string(refused.error()).find("staged SQL operation bytes"), std::string::npos);
    EXPECT_NE(to_string(refused.error()).find("67108865"), std::string::npos);
    EXPECT_EQ(staging.marks(), before);
    EXPECT_EQ(read_all(staging), rows(0, 3));
}

TEST(StagedSqlTransactionTest, TwoThousandOperationsReadBackInOrder) {
    StagedSqlTransaction staging;
    const auto ops = rows(0, 2000);
    stage_each(staging, ops);
    ASSERT_TRUE(staging.spilled());
    EXPECT_EQ(read_all(staging), ops);
    // Reading changes nothing: a second pass reads the same.
    EXPECT_EQ(read_all(staging), ops);
}

TEST(StagedSqlTransactionTest, RollbackToMarksTakenInMemoryAfterASpillReturnsToMemory) {
    StagedSqlTransaction staging;
    stage_each(staging, rows(0, 600));
    const Marks mark = staging.marks();
    const auto before_spill = open_descriptors();
    stage_each(staging, rows(600, 900));
    ASSERT_TRUE(staging.spilled());
    const int spill = spill_descriptor(before_spill);

    ASSERT_TRUE(staging.rollback_to(mark));
    EXPECT_EQ(staging.marks(), mark);
    EXPECT_FALSE(staging.spilled());
    EXPECT_EQ(staging.in_memory_bytes(), mark.bytes);
    EXPECT_EQ(read_all(staging), rows(0, 600));
    EXPECT_FALSE(open_descriptors().contains(spill));

    // The same marks again, then a new spill.
    ASSERT_TRUE(staging.rollback_to(mark));
    stage_each(staging, rows(600, 1000));
    EXPECT_TRUE(staging.spilled());
    EXPECT_EQ(read_all(staging), rows(0, 1600));
}

TEST(StagedSqlTransactionTest, RollbackToSpilledMarksCutsTheSpill) {
    StagedSqlTransaction staging;
    const auto before_spill = open_descriptors();
    stage_each(staging, rows(0, 1100));
    const int spill = spill_descriptor(before_spill);
    const Marks mark = staging.marks();
    ASSERT_NE(mark.spilled, 0u);
    stage_each(staging, rows(1100, 500));

    ASSERT_TRUE(staging.rollback_to(mark));
    EXPECT_EQ(staging.marks(), mark);
    struct stat status{};
    ASSERT_EQ(::fstat(spill, &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), mark.spilled);
    EXPECT_EQ(read_all(staging), rows(0, 1100));

    // The next frame takes index 1,100 and a counter above all used before:
    // it reads back, and the file grows by exactly that frame.
    ASSERT_TRUE(staging.stage(put_row(-1)));
    EXPECT_EQ(read_all(staging), joined(rows(0, 1100), {put_row(-1)}));
    ASSERT_EQ(::fstat(spill, &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), staging.marks().spilled);
    EXPECT_EQ(staging.marks().spilled - mark.spilled, 16 + 16 + encode_pending_sql_op(put_row(-1)).size());
}

TEST(StagedSqlTransactionTest, MarksThatDoNotBelongAreRefused) {
    struct Case {
        const char* name;
        std::int64_t staged;
        Marks marks;
        const char* message;
    };
    const Case cases[] = {
        {"spilled marks in memory", 5, {3, 100, 4096}, "SQL transaction spill disappeared before rollback"},
        {"spilled marks past the spill", 1100, {1100, 100, 1u << 30}, "SQL transaction spill disappeared before rollback"},
        {"in-memory marks past the operations", 5, {9, 100, 0}, "SQL transaction spill ended before rollback checkpoint"},
        {"in-memory marks past a spill", 1100, {1200, 100, 0}, "SQL transaction spill ended before rollback checkpoint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagedSqlTransaction staging;
        stage_each(staging, rows(0, c.staged));
        const Marks before = staging.marks();
        auto rolled = staging.rollback_to(c.marks);
        ASSERT_FALSE(rolled);
        EXPECT_EQ(to_string(rolled.error()), std::string("invalid query state: ") + c.message);
        EXPECT_EQ(staging.marks(), before);
        EXPECT_EQ(read_all(staging).size(), static_cast<std::size_t>(c.staged));
    }
}

TEST(StagedSqlTransactionTest, DiscardAllClosesTheSpillOnceNoCursorHoldsIt) {
    StagedSqlTransaction staging;
    const auto before = open_descriptors();
    stage_each(staging, rows(0, 1500));
    const int spill = spill_descriptor(before);
    ASSERT_TRUE(staging.spill_position());

    auto cursor = staging.open();
    ASSERT_TRUE(cursor);
    staging.discard_all();
    EXPECT_EQ(staging.marks(), Marks{});
    EXPECT_FALSE(staging.spill_position());
    EXPECT_TRUE(read_all(staging).empty());
    // The cursor's reads still find the file...
    auto first = cursor->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, put_row(0));
    EXPECT_TRUE(open_descriptors().contains(spill));
    // ...which closes with it.
    cursor = staging.open();
    EXPECT_EQ(open_descriptors(), before);
}

// A position reads its operation back and reopens after it, in memory,
// spilled, and when taken in memory before the staging spilled.
TEST(StagedSqlTransactionTest, PositionsReadOneOperationBackAndReopenAfterIt) {
    struct Case {
        std::int64_t before;
        std::int64_t after;
    };
    for (const Case c : {Case{10, 0}, Case{1030, 0}, Case{10, 1100}}) {
        SCOPED_TRACE(c.before + c.after);
        StagedSqlTransaction staging;
        stage_each(staging, rows(0, c.before));
        auto cursor = staging.open();
        ASSERT_TRUE(cursor);
        for (int i = 0; i < 5; ++i) {
            auto op = cursor->next();
            ASSERT_TRUE(op && *op);
        }
        const StagedOpPosition fifth = cursor->position();
        EXPECT_EQ(fifth.ordinal, 4u);
        stage_each(staging, rows(c.before, c.after));
        auto op = staging.read_at(fifth);
        ASSERT_TRUE(op) << to_string(op.error());
        EXPECT_EQ(*op, put_row(4));
        auto rest = staging.open_after(fifth);
        ASSERT_TRUE(rest);
        std::vector<core::PendingSqlOp> read;
        for (;;) {
            auto next = rest->next();
            ASSERT_TRUE(next);
            if (*next == nullptr) break;
            read.push_back(**next);
        }
        EXPECT_EQ(read, rows(5, c.before + c.after - 5));
    }
}

}  // namespace
}  // namespace rerazuder::query
