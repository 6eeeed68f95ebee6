#include "core/src/database/flush_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using testing::TableFixture;

MountedTable mounted(std::uint64_t id, TableFixture& f) { return MountedTable{id, share_table_engine(std::move(f.table))}; }

TEST(FlushStateTest, ATableWithRowsInMemoryAloneIsNotFlushed) {
    TableFixture empty, in_run, in_mutable, in_memtable;
    in_run.in_new_run({{1, 1, 10}});
    in_mutable.in_mutable_run({{2, 1, 20}});
    in_memtable.in_memtable({{3, 1, 30}});
    const std::vector<MountedTable> tables = {mounted(1, empty), mounted(2, in_run), mounted(3, in_mutable),
                                              mounted(4, in_memtable)};
    EXPECT_TRUE(all_tables_flushed({}));
    EXPECT_TRUE(all_tables_flushed(std::span(tables).first(2)));
    EXPECT_FALSE(all_tables_flushed(std::span(tables).subspan(2, 1)));
    EXPECT_FALSE(all_tables_flushed(std::span(tables).subspan(3, 1)));
}

TEST(FlushStateTest, TheTablesAfterTheFirstUnflushedOneAreNotLocked) {
    TableFixture in_memtable, later;
    in_memtable.in_memtable({{1, 1, 10}});
    const std::vector<MountedTable> tables = {mounted(1, in_memtable), mounted(2, later)};
    std::optional<TableLockGuard> held(lock_table(tables[1].handle));
    auto answer = std::async(std::launch::async, [&] { return all_tables_flushed(tables); });
    const bool returned = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.reset();
    EXPECT_TRUE(returned) << "the walk waited for the lock of a table after an unflushed one";
    EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace rerazuder::core
