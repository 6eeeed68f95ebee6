#include "core/src/security/security_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/security/fake_catalog.h"

namespace rerazuder::core {
namespace {

using testing::FakeCatalog;
using testing::FakeTable;
using testing::FakeTableState;

FakeCatalog current() {
    FakeCatalog out;
    Schema schema;
    schema.schema_id = 4;
    out.tables = {FakeTable{1, "a", FakeTableState::Live, 2, schema}, FakeTable{2, "b", FakeTableState::Dropped, 3, schema}};
    out.user_list = {UserEntry{.id = 1, .username = "alice", .created_epoch = 2},
                     UserEntry{.id = 2, .username = "bob", .created_epoch = 3}};
    out.counter_values = {.db_epoch = 9, .next_table_id = 3, .next_segment_no = 5, .next_user_id = 3,
                          .security_version = 5};
    return out;
}

TEST(SnapshotMonotonicityTest, Refusals) {
    struct Case {
        const char* label;
        void (*change)(FakeCatalog&);
        std::string text;
    };
    const std::vector<Case> cases = {
        {"db_epoch", [](FakeCatalog& c) { c.counter_values.db_epoch = 8; }, "catalog snapshot rolls back db_epoch from 9 to 8"},
        {"next_table_id", [](FakeCatalog& c) { c.counter_values.next_table_id = 0; },
         "catalog snapshot rolls back next_table_id from 3 to 0"},
        {"next_segment_no", [](FakeCatalog& c) { c.counter_values.next_segment_no = 4; },
         "catalog snapshot rolls back next_segment_no from 5 to 4"},
        {"next_user_id", [](FakeCatalog& c) { c.counter_values.next_user_id = 2; },
         "catalog snapshot rolls back next_user_id from 3 to 2"},
        {"security_version", [](FakeCatalog& c) { c.counter_values.security_version = 4; },
         "catalog snapshot rolls back security_version from 5 to 4"},
        {"db_epoch is checked first",
         [](FakeCatalog& c) {
             c.counter_values.security_version = 4;
             c.counter_values.db_epoch = 1;
         },
         "catalog snapshot rolls back db_epoch from 9 to 1"},
        {"table removed", [](FakeCatalog& c) { c.tables.erase(c.tables.begin()); },
         "catalog snapshot removes table identity 1"},
        {"dropped table revived", [](FakeCatalog& c) { c.tables[1].state = FakeTableState::Live; },
         "catalog snapshot rolls back table identity 2"},
        {"table recreated at another epoch", [](FakeCatalog& c) { c.tables[0].created_epoch = 7; },
         "catalog snapshot rolls back table identity 1"},
        {"schema id lowered", [](FakeCatalog& c) { c.tables[0].schema.schema_id = 3; },
         "catalog snapshot rolls back table identity 1"},
        {"user id given another name", [](FakeCatalog& c) { c.user_list[1].username = "carol"; },
         "catalog snapshot reuses user identity 2"},
        {"user id given another epoch", [](FakeCatalog& c) { c.user_list[0].created_epoch = 8; },
         "catalog snapshot reuses user identity 1"},
        {"user name in another case", [](FakeCatalog& c) { c.user_list[0].username = "Alice"; },
         "catalog snapshot reuses user identity 1"},
    };
    const FakeCatalog before = current();
    for (const auto& c : cases) {
        FakeCatalog after = current();
        c.change(after);
        auto result = check_snapshot_monotonic(before, after);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().kind(), ErrorKind::Schema) << c.label;
        EXPECT_EQ(result.error().text(), c.text) << c.label;
    }
}

TEST(SnapshotMonotonicityTest, Acceptances) {
    struct Case {
        const char* label;
        void (*change)(FakeCatalog&);
    };
    const std::vector<Case> cases = {
        {"identical", [](FakeCatalog&) {}},
        {"counters advance",
         [](FakeCatalog& c) {
             c.counter_values.db_epoch = 10;
             c.counter_values.security_version = 6;
         }},
        {"a table turns dropped", [](FakeCatalog& c) { c.tables[0].state = FakeTableState::Dropped; }},
        {"a table is renamed and its schema advances",
         [](FakeCatalog& c) {
             c.tables[0].name = "renamed";
             c.tables[0].schema.schema_id = 5;
         }},
        {"a new table appears",
         [](FakeCatalog& c) { c.tables.push_back(FakeTable{9, "new", FakeTableState::Building, 9, {}}); }},
        {"a user is removed", [](FakeCatalog& c) { c.user_list.erase(c.user_list.begin()); }},
        {"a user is re-created under a fresh id",
         [](FakeCatalog& c) {
             c.user_list.erase(c.user_list.begin());
             c.user_list.push_back(UserEntry{.id = 3, .username = "alice", .created_epoch = 9});
         }},
        {"a user's other fields change",
         [](FakeCatalog& c) {
             c.user_list[0].is_admin = true;
             c.user_list[0].password_hash = "new";
         }},
    };
    const FakeCatalog before = current();
    for (const auto& c : cases) {
        FakeCatalog after = current();
        c.change(after);
        auto result = check_snapshot_monotonic(before, after);
        EXPECT_TRUE(result) << c.label << ": " << result.error().message();
    }
}

}  // namespace
}  // namespace rerazuder::core
