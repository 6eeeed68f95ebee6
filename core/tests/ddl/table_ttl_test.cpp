/*
 * Checks setting, repeating, clearing and refusing a table's TTL policy, both on live tables and
 * on one still being built. Each outcome is read from the mounted table itself, and the data
 * version shows whether a change was committed. Reopening in between proves that the policy comes
 * back from disk.
 */
#include "core/src/ddl/table_ttl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/ddl/building_tables.h"
#include "core/tests/database/table_ddl_fixture.h"

namespace rerazuder::core {
namespace {

using table_ddl_test::DdlDatabase;
using table_ddl_test::last_ddl;

// The added column has id 3, which is why the expected policies below read {3, duration}: a
// request names the column, the policy stores its id.
Schema timestamped() {
    Schema schema = table_ddl_test::two_columns();
    schema.columns.push_back(catalog_testing::catalog_column(3, "ts", TypeId(TypeKind::TimestampNanos)));
    return schema;
}

// Asks the mounted table, not the catalog. The table must be mounted, as the lookup is
// dereferenced unchecked.
std::optional<TtlPolicy> engine_ttl(const DdlDatabase& d, std::uint64_t table_id) {
    return lock_table(*d.core().mounted_tables().find(table_id)).table().counters().ttl;
}

TEST(TableTtl, APolicyIsLoggedInstalledAndKeptAcrossReopenAndTheSamePolicyTakesNoEpoch) {
    DdlDatabase d;
    auto id = create_user_table(d.db(), "t", timestamped());
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto set = set_table_ttl(d.db(), "t", std::pair<std::string, std::int64_t>{"ts", 1000}, false);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    const TtlPolicy expected{3, 1000};
    EXPECT_EQ(*set, expected);
    EXPECT_EQ(engine_ttl(d, *id), expected);
    const std::uint64_t epoch = d.core().data_version();
    EXPECT_EQ(d.catalog().db_epoch, epoch);
    const std::vector<DdlOp> records = last_ddl(d.log());
    const auto& record = std::get<DdlOp::SetTtl>(records[0].value);
    EXPECT_EQ(record.table_id, *id);

    // Repeating the same request succeeds but must commit nothing, so neither the epoch nor the
    // log may grow.
    const std::size_t log_size = d.log().size();
    auto again = set_table_ttl(d.db(), "t", std::pair<std::string, std::int64_t>{"ts", 1000}, false);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(d.core().data_version(), epoch);
    EXPECT_EQ(d.log().size(), log_size);

    d.reopen();
    EXPECT_EQ(engine_ttl(d, *id), expected);
    // An empty request clears the policy; the second reopen shows that the removal lasts too.
    auto cleared = set_table_ttl(d.db(), "t", std::nullopt, false);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
    EXPECT_EQ(*cleared, std::nullopt);
    d.reopen();
    EXPECT_EQ(engine_ttl(d, *id), std::nullopt);
}

TEST(TableTtl, RefusalsTakeNoEpochAndABuildingTableTakesItsSourcesPolicy) {
    DdlDatabase d;
    ASSERT_TRUE(create_user_table(d.db(), "t", timestamped()).has_value());
    const std::string build = "__rerazuder_ctas_build_1";
    auto built = create_ctas_building_table(d.db(), build, "u", "q", timestamped());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    // Taken after both tables exist, so it must still hold once all the refusals are done.
    const std::uint64_t epoch = d.core().data_version();
    struct Case {
        const char* what;
        std::string name;
        TtlRequest request;
        bool building;
        const char* message;
    };
    // No row sets the building flag, so the build name is looked up among live tables and not
    // found, although that table exists.
    const Case cases[] = {
        {"no table", "x", std::nullopt, false, "table x not found"},
        {"a building table looked up as live", build, std::nullopt, false,
         "table __rerazuder_ctas_build_1 not found"},
        {"duration below one", "t", std::pair<std::string, std::int64_t>{"ts", 0}, false,
         "TTL duration must be between 1 and i64::MAX nanoseconds"},
        {"no such column", "t", std::pair<std::string, std::int64_t>{"x", 5}, false, "unknown TTL column x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = set_table_ttl(d.db(), c.name, c.request, c.building);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), c.message);
    }
    // A building table cannot be given an empty policy: what succeeds on a live table is an error
    // here.
    auto cleared = set_building_table_ttl(d.db(), build, std::nullopt);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().text(), "set building-table TTL produced no policy");
    EXPECT_EQ(d.core().data_version(), epoch);

    auto policy = set_building_table_ttl(d.db(), build, std::pair<std::string, std::int64_t>{"ts", 7});
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    EXPECT_EQ(engine_ttl(d, *built), (TtlPolicy{3, 7}));
    // The rename makes the build table live as u under the same table id, so the policy is still
    // found through *built.
    ASSERT_TRUE(publish_ctas_rename(d.db(), build, "u").has_value());
    d.reopen();
    EXPECT_EQ(engine_ttl(d, *built), (TtlPolicy{3, 7}));
}

}  // namespace
}  // namespace rerazuder::core
