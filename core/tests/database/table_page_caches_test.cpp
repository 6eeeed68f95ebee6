// Every table the database mounts, created or opened, reads its runs through
// the database's page caches, each table under its own id: two tables whose
// runs have the same run id never read each other's pages.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/src/cache/page_cache/raw_page_cache.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

class TablePageCaches : public pipeline_test::PipelineFixture {
protected:
    // Rows with values `offset` + key, checkpointed into one run.
    std::uint64_t table_with_a_run(const std::string& name, std::int64_t offset) {
        const std::uint64_t id = create(name);
        commit_or_fail({insert(id, 1, offset + 1), insert(id, 2, offset + 2)});
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(id));
            table_engine_make_mut(guard).set_flush_threshold(1);
        }
        auto checkpointed = checkpoint_table(*database_, name);
        EXPECT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
        return id;
    }

    void expect_cached_reads(std::uint64_t id, const VisibleRows& expected) const {
        {
            const TableLockGuard guard = lock_table(*core().mounted_tables().find(id));
            const RunPageCaches& caches = guard.table().services().page_caches;
            EXPECT_EQ(caches.raw, core().services().raw_pages);
            EXPECT_EQ(caches.decoded, core().services().decoded_pages);
            EXPECT_EQ(caches.cache_namespace, id);
            ASSERT_EQ(guard.table().files().run_refs.size(), 1u);
        }
        EXPECT_EQ(rows(id), expected);
    }
};

TEST_F(TablePageCaches, EachMountedTableReadsThroughTheCachesUnderItsOwnId) {
    const std::uint64_t t = table_with_a_run("t", 10);
    const std::uint64_t u = table_with_a_run("u", 20);
    const VisibleRows t_rows{{1, {0, 11}}, {2, {1, 12}}};
    const VisibleRows u_rows{{1, {0, 21}}, {2, {1, 22}}};
    for (const char* when : {"created", "reopened"}) {
        SCOPED_TRACE(when);
        expect_cached_reads(t, t_rows);
        expect_cached_reads(u, u_rows);
        const PageCacheStats stats = core().services().raw_pages->stats();
        EXPECT_GT(stats.hits + stats.misses, 0u) << "no page was read through the cache";
        reopen();
    }
}

}  // namespace
}  // namespace rerazuder::core
