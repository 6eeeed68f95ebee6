/*
 * Applies single deltas to catalogs held in memory and compares what they leave behind. The
 * CatalogDelta tests start from small hand-built catalogs and look at id counters, the security
 * version, list order and failures; the TableDependents tests start from a fixture in which other
 * objects refer to a table, and drop or rename it. A delta changes the catalog passed to it, so
 * consecutive steps in one test build on each other, while the tests that loop over unrelated
 * cases give each one its own catalog. A rename that rewrites triggers also needs a validator as
 * the third argument.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_delta.h"
#include "core/src/routines/routine_checksum.h"
#include "core/tests/catalog/dependents_fixture.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

// Folds success and failure into one string, so that a failed comparison prints the error's own
// text.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().message(); }

UserEntry user(uint64_t id, std::string name, std::vector<std::string> roles = {}) {
    UserEntry out;
    out.id = id;
    out.username = std::move(name);
    out.roles = std::move(roles);
    return out;
}

// The table counter sits one past the largest table id, but the user counter is 10 with ids 1 and
// 2 in use, which lets a test tell a counter left alone from one recomputed out of the list. The
// security version starts at 4, so tests must count rises from there.
Catalog small_catalog() {
    Catalog catalog;
    catalog.next_table_id = 3;
    catalog.tables = {live_table(1, "t"), live_table(2, "u")};
    catalog.users = {user(1, "ann", {"r", "s"}), user(2, "bob", {"r"})};
    catalog.next_user_id = 10;
    catalog.roles = {RoleEntry{"r", {}, 1}, RoleEntry{"s", {}, 1}};
    catalog.security_version = 4;
    return catalog;
}

TEST(CatalogDelta, TableDeltas) {
    Catalog catalog = small_catalog();
    CatalogEntry created = live_table(1'000, "big");
    ASSERT_TRUE(apply_catalog_delta(delta::TableCreated{created}, catalog));
    EXPECT_EQ(catalog.next_table_id, 1'001u);
    EXPECT_EQ(catalog.tables.back(), created);
    // Set, not raised: a lower id brings the counter back down.
    ASSERT_TRUE(apply_catalog_delta(delta::TableCreated{live_table(5, "low")}, catalog));
    EXPECT_EQ(catalog.next_table_id, 6u);

    Schema replaced = catalog_table_schema(9);
    ASSERT_TRUE(apply_catalog_delta(delta::SchemaReplaced{2, replaced}, catalog));
    EXPECT_EQ(catalog.tables[1].schema, replaced);

    // No validator is passed: this catalog has no triggers that the rename would have to rewrite.
    ASSERT_TRUE(apply_catalog_delta(delta::TableRenamed{2, "u", "w", 7}, catalog));
    EXPECT_EQ(catalog.tables[1].name, "w");

    // A dropped table keeps its entry and can be dropped again, the later epoch replacing the
    // earlier: 8 becomes 9. That is why the list still holds four entries, the two it began with
    // and the two created above.
    ASSERT_TRUE(apply_catalog_delta(delta::TableDropped{1, "t", 8}, catalog));
    ASSERT_TRUE(apply_catalog_delta(delta::TableDropped{1, "t", 9}, catalog));
    EXPECT_EQ(catalog.tables[0].state, TableState{DroppedTable{9}});
    EXPECT_EQ(catalog.tables.size(), 4u);
    // From 4, the rename and the two drops add one each, which makes 7; the creations and the
    // schema replacement add nothing.
    EXPECT_EQ(catalog.security_version, 7u);
}

TEST(CatalogDelta, SecurityVersionRisesOnlyForWhoMayDoWhat) {
    StoredTrigger trigger = table_trigger("trg", "t", TriggerTiming::After);
    StoredProcedure procedure;
    procedure.name = "p";
    // The rise is what one delta adds to the security version. Tables dropped or renamed, users,
    // roles and the security catalog count; the rest do not. Removing a user or role that is not
    // there succeeds and still counts as a rise.
    const struct {
        const char* name;
        CatalogDelta change;
        uint64_t rise;
    } cases[] = {
        {"NoOp", delta::NoOp{}, 0},
        {"TableCreated", delta::TableCreated{live_table(3, "n")}, 0},
        {"TableDropped", delta::TableDropped{1, "t", 2}, 1},
        {"TableRenamed", delta::TableRenamed{1, "t", "n", 2}, 1},
        {"SchemaReplaced", delta::SchemaReplaced{1, catalog_table_schema(2)}, 0},
        {"UserUpserted", delta::UserUpserted{user(4, "cy")}, 1},
        {"UserRemoved", delta::UserRemoved{"nobody"}, 1},
        {"RoleUpserted", delta::RoleUpserted{RoleEntry{"q", {}, 1}}, 1},
        {"RoleRemoved", delta::RoleRemoved{"nobody"}, 1},
        {"SecurityReplaced", delta::SecurityReplaced{}, 1},
        {"TriggerUpserted", delta::TriggerUpserted{trigger}, 0},
        {"TriggerRemoved", delta::TriggerRemoved{"trg"}, 0},
        {"ProcedureUpserted", delta::ProcedureUpserted{procedure}, 0},
        {"ProcedureRemoved", delta::ProcedureRemoved{"p"}, 0},
        {"MaterializedViewUpserted", delta::MaterializedViewUpserted{MaterializedViewEntry{"t", "q", 1, {}}}, 0},
        {"MaterializedViewRemoved", delta::MaterializedViewRemoved{"t"}, 0},
        {"ResourceGroupUpserted", delta::ResourceGroupUpserted{ResourceGroup{"g"}}, 0},
        {"ResourceGroupRemoved", delta::ResourceGroupRemoved{"g"}, 0},
        {"JobUpserted", delta::JobUpserted{JobDefinition{1}}, 0},
    };
    // Ties the rows to the variant: an alternative added to CatalogDelta without a row here makes
    // the two counts differ.
    EXPECT_EQ(std::size(cases), std::variant_size_v<CatalogDelta>);
    for (const auto& c : cases) {
        // A fresh catalog for each row keeps the rises from adding up, so the expected version is
        // 4 plus that row's own rise.
        Catalog catalog = small_catalog();
        ASSERT_EQ(outcome(apply_catalog_delta(c.change, catalog)), "ok") << c.name;
        EXPECT_EQ(catalog.security_version, 4 + c.rise) << c.name;
    }
    Catalog catalog = small_catalog();
    ASSERT_TRUE(apply_catalog_delta(delta::NoOp{}, catalog));
    EXPECT_EQ(catalog, small_catalog());
}

// Each keyed list: an upsert of a present key replaces it in place, a new key
// goes to the end, a removal takes every match and keeps the rest in order.
TEST(CatalogDelta, UpsertsKeepPositionAndRemovalsTakeEveryMatch) {
    // The version serves as a mark: entries with the same name can still be told apart, which
    // shows which of them an upsert replaced.
    auto trigger = [](std::string name, uint64_t version) {
        StoredTrigger out = table_trigger(std::move(name), "t", TriggerTiming::After);
        out.version = version;
        return TriggerEntry{out};
    };
    Catalog catalog;
    // The list goes from a1 b1 a1 c1 to a1 b2 a1 c1 with the first upsert, gains z1 at the end
    // with the second, and is left as b2 c1 z1 once both entries named a are removed.
    catalog.triggers = {trigger("a", 1), trigger("b", 1), trigger("a", 1), trigger("c", 1)};
    ASSERT_TRUE(apply_catalog_delta(delta::TriggerUpserted{trigger("b", 2).trigger}, catalog));
    ASSERT_TRUE(apply_catalog_delta(delta::TriggerUpserted{trigger("z", 1).trigger}, catalog));
    ASSERT_TRUE(apply_catalog_delta(delta::TriggerRemoved{"a"}, catalog));
    EXPECT_EQ(catalog.triggers, (std::vector{trigger("b", 2), trigger("c", 1), trigger("z", 1)}));

    auto procedure = [](std::string name, uint64_t version) {
        StoredProcedure out;
        out.name = std::move(name);
        out.version = version;
        return ProcedureEntry{out};
    };
    catalog.procedures = {procedure("a", 1), procedure("b", 1), procedure("a", 1)};
    ASSERT_TRUE(apply_catalog_delta(delta::ProcedureUpserted{procedure("a", 2).procedure}, catalog));
    // With a present twice, the upsert replaces the first match and leaves the later one at
    // version 1. The removal that follows takes both.
    EXPECT_EQ(catalog.procedures, (std::vector{procedure("a", 2), procedure("b", 1), procedure("a", 1)}));
    ASSERT_TRUE(apply_catalog_delta(delta::ProcedureRemoved{"a"}, catalog));
    EXPECT_EQ(catalog.procedures, (std::vector{procedure("b", 1)}));

    auto view = [](std::string name, uint64_t epoch) { return MaterializedViewEntry{std::move(name), "q", epoch, {}}; };
    catalog.materialized_views = {view("a", 1), view("b", 1), view("a", 1)};
    ASSERT_TRUE(apply_catalog_delta(delta::MaterializedViewUpserted{view("b", 5)}, catalog));
    ASSERT_TRUE(apply_catalog_delta(delta::MaterializedViewRemoved{"a"}, catalog));
    EXPECT_EQ(catalog.materialized_views, (std::vector{view("b", 5)}));

    catalog.resource_groups = {ResourceGroup{"a", 1}, ResourceGroup{"b", 1}, ResourceGroup{"a", 1}};
    ASSERT_TRUE(apply_catalog_delta(delta::ResourceGroupUpserted{ResourceGroup{"a", 9}}, catalog));
    EXPECT_EQ(catalog.resource_groups, (std::vector{ResourceGroup{"a", 9}, ResourceGroup{"b", 1}, ResourceGroup{"a", 1}}));
    ASSERT_TRUE(apply_catalog_delta(delta::ResourceGroupRemoved{"a"}, catalog));
    EXPECT_EQ(catalog.resource_groups, (std::vector{ResourceGroup{"b", 1}}));

    // The moved job has the same leading 1 as the first, which is what matches them; its state and
    // last number differ. It must take over the first job's place, ahead of the second. Jobs have
    // no removal delta, so there is none to check.
    const JobDefinition first{1, JobKind::IndexBuild, JobState::Pending, "t", 1, 1};
    const JobDefinition second{2, JobKind::KeyRotation, JobState::Pending, std::nullopt, 1, 1};
    const JobDefinition moved{1, JobKind::IndexBuild, JobState::Running, "t", 1, 4};
    catalog.job_definitions = {first, second};
    ASSERT_TRUE(apply_catalog_delta(delta::JobUpserted{moved}, catalog));
    EXPECT_EQ(catalog.job_definitions, (std::vector{moved, second}));
}

TEST(CatalogDelta, UsersAndRoles) {
    Catalog catalog = small_catalog();
    // A present user is replaced whole, id included; the counter stays.
    ASSERT_TRUE(apply_catalog_delta(delta::UserUpserted{user(kLargest, "bob")}, catalog));
    EXPECT_EQ(catalog.users[1], user(kLargest, "bob"));
    EXPECT_EQ(catalog.next_user_id, 10u);
    // For a new user the counter can rise but not fall, unlike the table counter: id 7 leaves it
    // at 10, and id 12 takes it to 13.
    ASSERT_TRUE(apply_catalog_delta(delta::UserUpserted{user(7, "cy")}, catalog));
    EXPECT_EQ(catalog.next_user_id, 10u);
    ASSERT_TRUE(apply_catalog_delta(delta::UserUpserted{user(12, "di")}, catalog));
    EXPECT_EQ(catalog.next_user_id, 13u);
    EXPECT_EQ(catalog.users.back().username, "di");

    ASSERT_TRUE(apply_catalog_delta(delta::RoleUpserted{RoleEntry{"r", {Permission::ddl()}, 5}}, catalog));
    EXPECT_EQ(catalog.roles.front(), (RoleEntry{"r", {Permission::ddl()}, 5}));
    // Removing a role also takes it out of the users' role lists, so ann goes from r and s to s
    // alone. Otherwise a user would go on naming a role that no longer exists.
    ASSERT_TRUE(apply_catalog_delta(delta::RoleRemoved{"r"}, catalog));
    EXPECT_EQ(catalog.roles, (std::vector{RoleEntry{"s", {}, 1}}));
    EXPECT_EQ(catalog.users[0].roles, (std::vector<std::string>{"s"}));
    EXPECT_TRUE(catalog.users[1].roles.empty());

    ASSERT_TRUE(apply_catalog_delta(delta::UserRemoved{"ann"}, catalog));
    EXPECT_EQ(catalog.users.front().username, "bob");

    SecurityCatalog security;
    security.rls_tables = {"t"};
    ASSERT_TRUE(apply_catalog_delta(delta::SecurityReplaced{security}, catalog));
    EXPECT_EQ(catalog.security, security);
}

// The largest 64-bit id leaves no value for the counter to move on to, so a table or a new user
// with that id is refused. The same id is accepted in UsersAndRoles because replacing a present
// user does not touch the counter.
TEST(CatalogDelta, FailuresNameTheirCauseAndWhatTheyLeave) {
    const Catalog base = small_catalog();
    Catalog exhausted = base;
    exhausted.security_version = kLargest;
    // A drop or rename carries the table's name, so its error can quote the name even though the
    // id is unknown. A schema replacement carries the id alone, and its error shows that.
    const struct {
        const char* name;
        CatalogDelta change;
        // Refers to one of the two catalogs above, which outlive the loop; the delta is applied to
        // a copy, so rows that share a start do not affect each other.
        const Catalog& start;
        std::string message;
        bool untouched;
    } cases[] = {
        {"largest table id", delta::TableCreated{live_table(kLargest, "n")}, base,
         "invalid argument: table id space exhausted", true},
        {"drop of an unknown id", delta::TableDropped{9, "x", 1}, base, "not found: table x not found", true},
        {"rename of an unknown id", delta::TableRenamed{9, "x", "y", 1}, base, "not found: table x not found", true},
        {"schema of an unknown id", delta::SchemaReplaced{99, {}}, base, "not found: table id 99 not found", true},
        {"new user with the largest id", delta::UserUpserted{user(kLargest, "new")}, base,
         "table is full: user-id namespace exhausted", true},
        // The removal happened; the bump after it failed.
        {"exhausted security version", delta::UserRemoved{"ann"}, exhausted,
         "transaction conflict: security catalog version space is exhausted", false},
    };
    for (const auto& c : cases) {
        Catalog catalog = c.start;
        EXPECT_EQ(outcome(apply_catalog_delta(c.change, catalog)), c.message) << c.name;
        // Checks both directions: the rows marked untouched must leave the catalog equal to its
        // start, and the last row must leave it changed. Callers therefore cannot take every error
        // to mean that nothing happened.
        EXPECT_EQ(catalog == c.start, c.untouched) << c.name;
    }
}

TEST(TableDependents, DropTakesTheTablesOwnDependentsAndKeepsTheRest) {
    Catalog catalog = catalog_with_dependents();
    // Only the objects that refuse the drop are taken away here.
    catalog.tables[1].schema.constraints.foreign_keys.clear();
    catalog.materialized_views.front().incremental.reset();
    catalog.procedures.clear();
    catalog.triggers.pop_back();
    // This trigger targets a view that has the same name as the dropped table. Its target kind
    // must keep it alive, so matching triggers by name alone would remove one too many.
    StoredTrigger on_view = table_trigger("on_view", "parent", TriggerTiming::InsteadOf);
    on_view.target.kind = TriggerTargetKind::View;
    catalog.triggers.push_back({on_view});
    // A materialized view entry under the table's own name goes with the table, while counts,
    // which has another name and no longer reads from parent, stays.
    catalog.materialized_views.push_back(MaterializedViewEntry{"parent", "SELECT 1", 1, {}});

    ASSERT_EQ(outcome(apply_catalog_delta(delta::TableDropped{1, "parent", 10}, catalog)), "ok");
    EXPECT_EQ(catalog.tables[0].state, TableState{DroppedTable{10}});
    ASSERT_EQ(catalog.triggers.size(), 1u);
    EXPECT_EQ(catalog.triggers[0].trigger.name, "on_view");
    ASSERT_EQ(catalog.materialized_views.size(), 1u);
    EXPECT_EQ(catalog.materialized_views[0].name, "counts");
    EXPECT_EQ(catalog.security, SecurityCatalog{});
    // The permissions that name the table are gone from the role, and the one that covers
    // everything remains.
    EXPECT_EQ(catalog.roles[0].permissions, std::vector{Permission::all()});
    EXPECT_EQ(catalog.security_version, 1u);
}

// Each object that names the table refuses the drop in turn, naming itself,
// and the catalog stays as it was; once none is left the drop goes through
// and the catalog is one the next open accepts.
TEST(TableDependents, DropIsRefusedWhileAnotherObjectNamesTheTable) {
    Catalog catalog = catalog_with_dependents();
    // The catalog is valid to begin with, so a failure of the same check at the end can be put
    // down to the drop.
    ASSERT_EQ(outcome(validate_catalog(catalog, kAcceptAll)), "ok");
    // The rows stand in the order in which referrers are reported. While several are left the
    // error names the first, and taking that one away brings up the next, so reordering the rows
    // breaks the test.
    const struct {
        std::string referrer;
        void (*remove)(Catalog&);
    } referrers[] = {
        {"foreign key fk_parent of table child",
         [](Catalog& c) { c.tables[1].schema.constraints.foreign_keys.clear(); }},
        {"materialized view counts", [](Catalog& c) { c.materialized_views.front().incremental.reset(); }},
        {"procedure p", [](Catalog& c) { c.procedures.clear(); }},
        {"trigger audit", [](Catalog& c) { c.triggers.pop_back(); }},
    };
    for (const auto& r : referrers) {
        // A copy taken before each attempt shows that a refused drop changes nothing, not even the
        // dependents it would have removed.
        const Catalog before = catalog;
        EXPECT_EQ(outcome(apply_catalog_delta(delta::TableDropped{1, "parent", 10}, catalog)),
                  "invalid argument: table parent is still referenced by " + r.referrer);
        EXPECT_EQ(catalog, before) << r.referrer;
        r.remove(catalog);
    }
    // The table's own foreign key onto itself does not hold it back.
    ASSERT_EQ(outcome(apply_catalog_delta(delta::TableDropped{1, "parent", 10}, catalog)), "ok");
    EXPECT_EQ(outcome(validate_catalog(catalog, kAcceptAll)), "ok");
}

TEST(TableDependents, RenameCarriesTheNewNameToEveryReferrer) {
    Catalog catalog = catalog_with_dependents();
    ASSERT_EQ(outcome(apply_catalog_delta(delta::TableRenamed{1, "parent", "base", 9}, catalog, kAcceptAll)), "ok");
    EXPECT_EQ(outcome(validate_catalog(catalog, kAcceptAll)), "ok");
    // The quotes belong to the search: a whole name parent must be gone from the text, but
    // fk_parent, the name of a foreign key, may stay.
    EXPECT_EQ(catalog_text(catalog).find("\"parent\""), std::string::npos) << catalog_text(catalog);

    EXPECT_EQ(catalog.tables[0].schema.constraints.foreign_keys[0].ref_table, "base");
    EXPECT_EQ(catalog.tables[1].schema.constraints.foreign_keys[0].ref_table, "base");
    EXPECT_EQ(catalog.materialized_views[0].incremental->source_table, "base");
    EXPECT_EQ(catalog.roles[0].permissions,
              (std::vector{Permission::select("base"), Permission::select_columns("base", {"v"}), Permission::all()}));
    // The loop covers all the triggers, including the one whose target is child and stays child.
    // Each moves to version 2, takes the rename's epoch 9 and must hold the checksum computed from
    // its rewritten form.
    for (const TriggerEntry& entry : catalog.triggers) {
        EXPECT_EQ(entry.trigger.version, 2u) << entry.trigger.name;
        EXPECT_EQ(entry.trigger.updated_epoch, 9u) << entry.trigger.name;
        EXPECT_EQ(entry.trigger.checksum, *trigger_checksum(entry.trigger)) << entry.trigger.name;
    }
    EXPECT_EQ(catalog.triggers[0].trigger.target.name, "base");
    EXPECT_EQ(catalog.triggers[1].trigger.target.name, "child");
    const StoredProcedure& procedure = catalog.procedures[0].procedure;
    EXPECT_EQ(procedure.version, 2u);
    EXPECT_EQ(procedure.updated_epoch, 9u);
    EXPECT_EQ(procedure.checksum, *procedure_checksum(procedure));
    EXPECT_EQ(catalog.security_version, 1u);
}

TEST(TableDependents, RenameKeepsTheLargestTriggerVersionAndPassesOnValidationErrors) {
    Catalog catalog = catalog_with_dependents();
    // A version that is already the largest value stays there; adding one would wrap it round to
    // 0. The rename itself still succeeds.
    catalog.triggers[0].trigger.version = kLargest;
    ASSERT_TRUE(apply_catalog_delta(delta::TableRenamed{1, "parent", "base", 9}, catalog, kAcceptAll));
    EXPECT_EQ(catalog.triggers[0].trigger.version, kLargest);

    // Without a validator the rename of a table with triggers fails, and the validation error
    // comes through with its text unchanged.
    Catalog unchecked = catalog_with_dependents();
    EXPECT_EQ(outcome(apply_catalog_delta(delta::TableRenamed{1, "parent", "base", 9}, unchecked)),
              "stored trigger validation not available");
}

}  // namespace
}  // namespace rerazuder::core
