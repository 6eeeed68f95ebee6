#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::PipelineFixture;

class PreparedDependencies : public PipelineFixture {
protected:
    // Runs `change` once the commit has released the "schema" barrier and
    // before it takes the sequencer.
    void between_preparation_and_sequencer(std::function<void()> change) {
        auto callback = std::make_shared<const std::function<void(std::string_view)>>(
            [change = std::move(change)](std::string_view) { change(); });
        fault::testing::arm("txn.sequence.before", fault::CallbackAction{callback}, 1);
    }

    fault::testing::InjectionScope injection_;
};

// A table the commit writes that was dropped, unmounted or mounted anew
// after its preparation fails the commit before anything is written.
TEST_F(PreparedDependencies, AWrittenTableChangedAfterPreparationFailsTheCommit) {
    struct Case {
        const char* name;
        std::function<void(std::uint64_t)> change;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"dropped",
         [&](std::uint64_t table_id) {
             Catalog changed = core().catalog().snapshot();
             for (CatalogEntry& entry : changed.tables) {
                 if (entry.table_id == table_id) entry.state = DroppedTable{core().data_version()};
             }
             core().catalog().install(std::move(changed));
         },
         "table {} changed during transaction preparation"},
        {"mounted anew",
         [&](std::uint64_t table_id) {
             const TableHandle old = *core().mounted_tables().find(table_id);
             core().mounted_tables().mount(table_id,
                                           TableHandle{std::make_shared<TableLockCell>(old.cell->state), old.stats});
         },
         "table {} mount changed during transaction preparation"},
        {"unmounted", [&](std::uint64_t table_id) { core().mounted_tables().unmount(table_id); },
         "table {} mount changed during transaction preparation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t items = create(std::string("items_") + c.name);
        const TableHandle mounted = *core().mounted_tables().find(items);
        const std::uint64_t before = core().data_version();
        between_preparation_and_sequencer([&] { c.change(items); });
        auto committed = commit({insert(items, 1, 10)});
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
        EXPECT_EQ(committed.error().text(), fmt::format(fmt::runtime(c.text), items));
        EXPECT_EQ(core().data_version(), before);
        EXPECT_FALSE(core().poison()->is_set());
        core().mounted_tables().mount(items, mounted);
    }
}

}  // namespace
}  // namespace rerazuder::core
