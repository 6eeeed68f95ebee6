#include "core/src/catalog/catalog.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(RoutineLookupTest, TheFirstEntryOfTheExactNameIsFound) {
    Catalog catalog;
    for (const char* name : {"a", "b", "b"}) {
        TriggerEntry trigger;
        trigger.trigger.name = name;
        catalog.triggers.push_back(trigger);
        ProcedureEntry procedure;
        procedure.procedure.name = name;
        catalog.procedures.push_back(procedure);
        MaterializedViewEntry view;
        view.name = name;
        view.query = name;
        catalog.materialized_views.push_back(view);
    }
    catalog.materialized_views[2].query = "second b";

    EXPECT_EQ(trigger_position(catalog, "b"), std::optional<std::size_t>(1));
    EXPECT_EQ(procedure_position(catalog, "a"), std::optional<std::size_t>(0));
    EXPECT_EQ(find_materialized_view(catalog, "b"), &catalog.materialized_views[1]);
    for (const char* missing : {"B", "", "a "}) {
        EXPECT_EQ(trigger_position(catalog, missing), std::nullopt) << missing;
        EXPECT_EQ(procedure_position(catalog, missing), std::nullopt) << missing;
        EXPECT_EQ(find_materialized_view(catalog, missing), nullptr) << missing;
    }
}

}  // namespace
}  // namespace rerazuder::core
