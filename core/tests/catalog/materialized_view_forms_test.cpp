// Fixed outputs of the materialized view entry's writers and readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/materialized_view.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

const auto show_debug = [](const MaterializedViewEntry& entry) { return to_debug_text(entry); };

MaterializedViewEntry sample_view() {
    IncrementalAggregateView plan{"orders", 12, 1, 0, {{1, CountAggregate{}}, {2, SumAggregate{3}}}, 4, "9:2"};
    return MaterializedViewEntry{"v", "SELECT \"a\" FROM orders", 8, plan};
}

TEST(MaterializedViewFormsTest, Writers) {
    const auto all_writes = [](const MaterializedViewEntry& entry) {
        return goldens::written_texts([&](json::JsonWriter& out) { write_json(out, entry); }) + "\n" +
               to_json_text(entry) + "\n" + to_debug_text(entry);
    };
    goldens::expect_golden(all_writes(sample_view()), R"g({"name":"v","query":"SELECT \"a\" FROM orders","last_refresh_epoch":8,"incremental":{"source_table":"orders","source_table_id":12,"group_column":1,"group_output_column":0,"outputs":[{"output_column":1,"kind":"Count"},{"output_column":2,"kind":{"Sum":{"source_column":3}}}],"count_output_column":4,"checkpoint_event_id":"9:2"}}
{
  "name": "v",
  "query": "SELECT \"a\" FROM orders",
  "last_refresh_epoch": 8,
  "incremental": {
    "source_table": "orders",
    "source_table_id": 12,
    "group_column": 1,
    "group_output_column": 0,
    "outputs": [
      {
        "output_column": 1,
        "kind": "Count"
      },
      {
        "output_column": 2,
        "kind": {
          "Sum": {
            "source_column": 3
          }
        }
      }
    ],
    "count_output_column": 4,
    "checkpoint_event_id": "9:2"
  }
}
{"name":"v","query":"SELECT \"a\" FROM orders","last_refresh_epoch":8,"incremental":{"source_table":"orders","source_table_id":12,"group_column":1,"group_output_column":0,"outputs":[{"output_column":1,"kind":"Count"},{"output_column":2,"kind":{"Sum":{"source_column":3}}}],"count_output_column":4,"checkpoint_event_id":"9:2"}}
MaterializedViewEntry { name: "v", query: "SELECT \"a\" FROM orders", last_refresh_epoch: 8, incremental: Some(IncrementalAggregateView { source_table: "orders", source_table_id: 12, group_column: 1, group_output_column: 0, outputs: [IncrementalAggregateOutput { output_column: 1, kind: Count }, IncrementalAggregateOutput { output_column: 2, kind: Sum { source_column: 3 } }], count_output_column: 4, checkpoint_event_id: "9:2" }) })g");
    goldens::expect_golden(all_writes(MaterializedViewEntry{"w", "q", 0, std::nullopt}), R"g({"name":"w","query":"q","last_refresh_epoch":0,"incremental":null}
{
  "name": "w",
  "query": "q",
  "last_refresh_epoch": 0,
  "incremental": null
}
{"name":"w","query":"q","last_refresh_epoch":0,"incremental":null}
MaterializedViewEntry { name: "w", query: "q", last_refresh_epoch: 0, incremental: None })g");
}

const std::string kPlan =
    R"({"source_table":"o","source_table_id":1,"group_column":0,"group_output_column":1,)"
    R"("outputs":[{"output_column":2,"kind":"Count"},{"output_column":3,"kind":{"Sum":{"source_column":4}}}],)"
    R"("count_output_column":5,"checkpoint_event_id":"1:0"})";

TEST(MaterializedViewFormsTest, Reader) {
    const std::vector<ReadCase> cases = {
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":)" + kPlan + "}", R"g(tree+buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }, IncrementalAggregateOutput { output_column: 3, kind: Sum { source_column: 4 } }], count_output_column: 5, checkpoint_event_id: "1:0" }) }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }, IncrementalAggregateOutput { output_column: 3, kind: Sum { source_column: 4 } }], count_output_column: 5, checkpoint_event_id: "1:0" }) })g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2})", R"g(tree+buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None })g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":null})", R"g(tree+buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None })g"},
        {R"(["v","q",2])", R"g(tree+buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: None })g"},
        {R"(["v","q"])", R"g(tree+buffered: error invalid length 2, expected struct MaterializedViewEntry with 4 elements
text: error invalid length 2, expected struct MaterializedViewEntry with 4 elements at line 1 column 9)g"},
        {R"(["v","q",2,null,1])", R"g(tree: error invalid length 5, expected fewer elements in array
buffered: error invalid length 5, expected 4 elements in sequence
text: error trailing characters at line 1 column 17)g"},
        {R"({"query":"q","last_refresh_epoch":2})", R"g(tree+buffered: error missing field `name`
text: error missing field `name` at line 1 column 36)g"},
        {R"({"name":"v","last_refresh_epoch":2})", R"g(tree+buffered: error missing field `query`
text: error missing field `query` at line 1 column 35)g"},
        {R"({"name":"v","query":"q"})", R"g(tree+buffered: error missing field `last_refresh_epoch`
text: error missing field `last_refresh_epoch` at line 1 column 24)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"other":1})", R"g(tree+buffered: error unknown field `other`, expected one of `name`, `query`, `last_refresh_epoch`, `incremental`
text: error unknown field `other`, expected one of `name`, `query`, `last_refresh_epoch`, `incremental` at line 1 column 57)g"},
        {R"({"name":"v","name":"w","query":"q","last_refresh_epoch":2})", R"g(tree+buffered: ok MaterializedViewEntry { name: "w", query: "q", last_refresh_epoch: 2, incremental: None }
text: error duplicate field `name` at line 1 column 18)g"},
        {R"({"name":"v","query":7,"last_refresh_epoch":2})", R"g(tree+buffered: error invalid type: integer `7`, expected a string
text: error invalid type: integer `7`, expected a string at line 1 column 45)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":{"source_table":"o"}})", R"g(tree+buffered: error missing field `source_table_id`
text: error missing field `source_table_id` at line 1 column 81)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":{"extra":1}})", R"g(tree+buffered: error unknown field `extra`, expected one of `source_table`, `source_table_id`, `group_column`, `group_output_column`, `outputs`, `count_output_column`, `checkpoint_event_id`
text: error unknown field `extra`, expected one of `source_table`, `source_table_id`, `group_column`, `group_output_column`, `outputs`, `count_output_column`, `checkpoint_event_id` at line 1 column 72)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[[2,"Count"],[3,{"Sum":[4]}]],5,"1:0"]})",
         R"g(tree: error invalid type: sequence, expected struct variant
buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }, IncrementalAggregateOutput { output_column: 3, kind: Sum { source_column: 4 } }], count_output_column: 5, checkpoint_event_id: "1:0" }) }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }, IncrementalAggregateOutput { output_column: 3, kind: Sum { source_column: 4 } }], count_output_column: 5, checkpoint_event_id: "1:0" }) })g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[[2,"Avg"]],5,"1:0"]})", R"g(tree+buffered: error unknown variant `Avg`, expected `Count` or `Sum`
text: error unknown variant `Avg`, expected `Count` or `Sum` at line 1 column 81)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[[2,"Sum"]],5,"1:0"]})", R"g(tree+buffered: error invalid type: unit variant, expected struct variant
text: error invalid type: unit variant, expected struct variant at line 1 column 82)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[[2,{"Count":null}]],5,"1:0"]})",
         R"g(tree+buffered: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }], count_output_column: 5, checkpoint_event_id: "1:0" }) }
text: ok MaterializedViewEntry { name: "v", query: "q", last_refresh_epoch: 2, incremental: Some(IncrementalAggregateView { source_table: "o", source_table_id: 1, group_column: 0, group_output_column: 1, outputs: [IncrementalAggregateOutput { output_column: 2, kind: Count }], count_output_column: 5, checkpoint_event_id: "1:0" }) })g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[[2,{"Sum":{"x":1}}]],5,"1:0"]})",
         R"g(tree+buffered: error missing field `source_column`
text: error missing field `source_column` at line 1 column 90)g"},
        {R"({"name":"v","query":"q","last_refresh_epoch":2,"incremental":["o",1,0,1,[{"output_column":2,"kind":"Count","k":1}],5,"1:0"]})",
         R"g(tree+buffered: error unknown field `k`, expected `output_column` or `kind`
text: error unknown field `k`, expected `output_column` or `kind` at line 1 column 113)g"},
        {R"(7)", R"g(tree+buffered: error invalid type: integer `7`, expected struct MaterializedViewEntry
text: error invalid type: integer `7`, expected struct MaterializedViewEntry at line 1 column 1)g"},
    };
    goldens::expect_read_cases(cases, &read_materialized_view_entry, show_debug);
}

}  // namespace
}  // namespace rerazuder::core
