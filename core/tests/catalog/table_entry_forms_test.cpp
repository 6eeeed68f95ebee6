// Fixed outputs of a table entry's and its state's writers and readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/table_entry.h"
#include "core/src/schema/schema_json_write.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

std::string state_writes(const TableState& state) {
    return goldens::written_texts([&](json::JsonWriter& out) { write_table_state_json(out, state); }) + "\n" +
           table_state_debug(state);
}

std::string state_text(const TableState& state) {
    return json::written_text([&](json::JsonWriter& out) { write_table_state_json(out, state); });
}

TEST(TableEntryFormsTest, Writers) {
    goldens::expect_golden(state_writes(LiveTable{}), R"g("Live"
"Live"
Live)g");
    goldens::expect_golden(state_writes(DroppedTable{7}), R"g({"Dropped":{"at_epoch":7}}
{
  "Dropped": {
    "at_epoch": 7
  }
}
Dropped { at_epoch: 7 })g");
    goldens::expect_golden(state_writes(BuildingTable{"t", "q\"1", 9, 4}), R"g({"Building":{"intended_name":"t","query_id":"q\"1","created_at_unix_nanos":9,"replaces_table_id":4}}
{
  "Building": {
    "intended_name": "t",
    "query_id": "q\"1",
    "created_at_unix_nanos": 9,
    "replaces_table_id": 4
  }
}
Building { intended_name: "t", query_id: "q\"1", created_at_unix_nanos: 9, replaces_table_id: Some(4) })g");
    goldens::expect_golden(state_writes(BuildingTable{"t", "q", 9, std::nullopt}), R"g({"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":9,"replaces_table_id":null}}
{
  "Building": {
    "intended_name": "t",
    "query_id": "q",
    "created_at_unix_nanos": 9,
    "replaces_table_id": null
  }
}
Building { intended_name: "t", query_id: "q", created_at_unix_nanos: 9, replaces_table_id: None })g");
    const CatalogEntry entry{3, "orders", Schema{}, DroppedTable{2}, 1};
    goldens::expect_golden(json::written_text([&](json::JsonWriter& out) { write_json(out, entry); }) + "\n" +
                               to_debug_text(entry),
                           R"g({"table_id":3,"name":"orders","schema":{"schema_id":0,"columns":[],"indexes":[],"colocation":[],"constraints":{"uniques":[],"foreign_keys":[],"checks":[]},"clustered":false},"state":{"Dropped":{"at_epoch":2}},"created_epoch":1}
CatalogEntry { table_id: 3, name: "orders", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Dropped { at_epoch: 2 }, created_epoch: 1 })g");
}

TEST(TableEntryFormsTest, Readers) {
    const std::vector<ReadCase> states = {
        {R"("Live")", R"g(tree+buffered: ok "Live"
text: ok "Live")g"},
        {R"({"Live":null})", R"g(tree+buffered: ok "Live"
text: ok "Live")g"},
        {R"({"Dropped":{"at_epoch":3}})", R"g(tree+buffered: ok {"Dropped":{"at_epoch":3}}
text: ok {"Dropped":{"at_epoch":3}})g"},
        {R"({"Dropped":[3]})", R"g(tree: error invalid type: sequence, expected struct variant
buffered: ok {"Dropped":{"at_epoch":3}}
text: error invalid type: sequence, expected struct variant at line 1 column 15)g"},
        {R"({"Dropped":{}})", R"g(tree+buffered: error missing field `at_epoch`
text: error missing field `at_epoch` at line 1 column 13)g"},
        {R"({"Dropped":{"at_epoch":3,"at_epoch":4}})", R"g(tree+buffered: ok {"Dropped":{"at_epoch":4}}
text: error duplicate field `at_epoch` at line 1 column 35)g"},
        {R"("Dropped")", R"g(tree+buffered: error invalid type: unit variant, expected struct variant
text: error invalid type: unit variant, expected struct variant at line 1 column 9)g"},
        {R"({"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1}})", R"g(tree+buffered: ok {"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1,"replaces_table_id":null}}
text: ok {"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1,"replaces_table_id":null}})g"},
        {R"({"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1,"replaces_table_id":2}})", R"g(tree+buffered: ok {"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1,"replaces_table_id":2}}
text: ok {"Building":{"intended_name":"t","query_id":"q","created_at_unix_nanos":1,"replaces_table_id":2}})g"},
        {R"({"Building":["t","q",1]})", R"g(tree: error invalid type: sequence, expected struct variant
buffered: error invalid length 3, expected struct variant TableState::Building with 4 elements
text: error invalid type: sequence, expected struct variant at line 1 column 24)g"},
        {R"({"Building":["t","q",1,null,5]})", R"g(tree: error invalid type: sequence, expected struct variant
buffered: error invalid length 5, expected 4 elements in sequence
text: error invalid type: sequence, expected struct variant at line 1 column 31)g"},
        {R"({"Building":{"query_id":"q","created_at_unix_nanos":1}})", R"g(tree+buffered: error missing field `intended_name`
text: error missing field `intended_name` at line 1 column 54)g"},
        {R"("Gone")", R"g(tree+buffered: error unknown variant `Gone`, expected one of `Live`, `Dropped`, `Building`
text: error unknown variant `Gone`, expected one of `Live`, `Dropped`, `Building` at line 1 column 6)g"},
        {R"(3)", R"g(tree: error invalid type: integer `3`, expected string or map
buffered: error invalid value: integer `3`, expected variant index 0 <= i < 3
text: error expected value at line 1 column 1)g"},
    };
    goldens::expect_read_cases(states, &read_table_state, state_text);

    const std::string schema =
        json::written_text([](json::JsonWriter& out) { core::write_json(out, Schema{}); });
    const auto show = [](const CatalogEntry& entry) { return to_debug_text(entry); };
    const std::vector<ReadCase> entries = {
        {R"({"table_id":1,"name":"t","schema":)" + schema + R"(,"state":"Live","created_epoch":2})", R"g(tree+buffered: ok CatalogEntry { table_id: 1, name: "t", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Live, created_epoch: 2 }
text: ok CatalogEntry { table_id: 1, name: "t", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Live, created_epoch: 2 })g"},
        {R"([1,"t",)" + schema + R"(,"Live",2])", R"g(tree+buffered: ok CatalogEntry { table_id: 1, name: "t", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Live, created_epoch: 2 }
text: ok CatalogEntry { table_id: 1, name: "t", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Live, created_epoch: 2 })g"},
        {R"([1,"t",)" + schema + R"(,"Live"])", R"g(tree+buffered: error invalid length 4, expected struct CatalogEntry with 5 elements
text: error invalid length 4, expected struct CatalogEntry with 5 elements at line 1 column 149)g"},
        {R"({"table_id":1,"name":"t","schema":)" + schema + R"(,"state":"Live"})", R"g(tree+buffered: error missing field `created_epoch`
text: error missing field `created_epoch` at line 1 column 184)g"},
        {R"({"table_id":1,"name":"t","schema":)" + schema + R"(,"state":"Live","created_epoch":2,"x":0})", R"g(tree+buffered: error unknown field `x`, expected one of `table_id`, `name`, `schema`, `state`, `created_epoch`
text: error unknown field `x`, expected one of `table_id`, `name`, `schema`, `state`, `created_epoch` at line 1 column 208)g"},
        {R"({"table_id":1,"table_id":1,"name":"t","schema":)" + schema + R"(,"state":"Live","created_epoch":2})",
         R"g(tree+buffered: ok CatalogEntry { table_id: 1, name: "t", schema: Schema { schema_id: 0, columns: [], indexes: [], colocation: [], constraints: TableConstraints { uniques: [], foreign_keys: [], checks: [] }, clustered: false }, state: Live, created_epoch: 2 }
text: error duplicate field `table_id` at line 1 column 24)g"},
        {R"({"table_id":1,"name":"t","schema":5,"state":"Live","created_epoch":2})", R"g(tree+buffered: error invalid type: integer `5`, expected struct Schema
text: error invalid type: integer `5`, expected struct Schema at line 1 column 35)g"},
    };
    goldens::expect_read_cases(entries, &read_catalog_entry, show);
}

}  // namespace
}  // namespace rerazuder::core
