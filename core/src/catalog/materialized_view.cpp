#include "core/src/catalog/materialized_view.h"

#include <array>

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 2> kKindNames = {"Count", "Sum"};

std::string kind_debug(const IncrementalAggregateKind& kind) {
    if (const auto* sum = std::get_if<SumAggregate>(&kind)) {
        return dt::record("Sum", {{"source_column", std::to_string(sum->source_column)}});
    }
    return "Count";
}

std::string output_debug(const IncrementalAggregateOutput& output) {
    return dt::record("IncrementalAggregateOutput", {{"output_column", std::to_string(output.output_column)},
                                                     {"kind", kind_debug(output.kind)}});
}

std::string plan_debug(const IncrementalAggregateView& plan) {
    return dt::record("IncrementalAggregateView",
                      {{"source_table", dt::quoted(plan.source_table)},
                       {"source_table_id", std::to_string(plan.source_table_id)},
                       {"group_column", std::to_string(plan.group_column)},
                       {"group_output_column", std::to_string(plan.group_output_column)},
                       {"outputs", dt::list(plan.outputs, output_debug)},
                       {"count_output_column", std::to_string(plan.count_output_column)},
                       {"checkpoint_event_id", dt::quoted(plan.checkpoint_event_id)}});
}

void write_kind(json::JsonWriter& out, const IncrementalAggregateKind& kind) {
    if (const auto* sum = std::get_if<SumAggregate>(&kind)) {
        out.begin_object();
        out.key("Sum");
        out.begin_object();
        out.key("source_column");
        out.number(sum->source_column);
        out.end_object();
        out.end_object();
        return;
    }
    out.string("Count");
}

void write_plan(json::JsonWriter& out, const IncrementalAggregateView& plan) {
    out.begin_object();
    out.key("source_table");
    out.string(plan.source_table);
    out.key("source_table_id");
    out.number(plan.source_table_id);
    out.key("group_column");
    out.number(plan.group_column);
    out.key("group_output_column");
    out.number(plan.group_output_column);
    out.key("outputs");
    out.begin_array();
    for (const IncrementalAggregateOutput& output : plan.outputs) {
        out.begin_object();
        out.key("output_column");
        out.number(output.output_column);
        out.key("kind");
        write_kind(out, output.kind);
        out.end_object();
    }
    out.end_array();
    out.key("count_output_column");
    out.number(plan.count_output_column);
    out.key("checkpoint_event_id");
    out.string(plan.checkpoint_event_id);
    out.end_object();
}

}  // namespace

std::string MaterializedViewEntry::debug() const {
    return dt::record("MaterializedViewEntry", {{"name", dt::quoted(name)},
                                                {"query", dt::quoted(query)},
                                                {"last_refresh_epoch", std::to_string(last_refresh_epoch)},
                                                {"incremental", dt::optional(incremental, plan_debug)}});
}

void MaterializedViewEntry::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("query");
    out.string(query);
    out.key("last_refresh_epoch");
    out.number(last_refresh_epoch);
    out.key("incremental");
    if (incremental) {
        write_plan(out, *incremental);
    } else {
        out.null();
    }
    out.end_object();
}

std::string MaterializedViewEntry::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::ReadResult<IncrementalAggregateKind> read_incremental_aggregate_kind(json::Node node) {
    auto variant = schema_json::read_external(node, kKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        if (auto unit = json::expect_unit_content(*variant); !unit) return json::Failure(std::move(unit.error()));
        return IncrementalAggregateKind(CountAggregate{});
    }
    // Log-record text may give Sum's fields as [source_column]; the catalog
    // document only as an object.
    const bool text_array = schema_json::text_reading() != nullptr && variant->content && variant->content->is_array();
    json::ReadResult<json::Node> content = text_array ? json::ReadResult<json::Node>(*variant->content)
                                                      : json::struct_content(*variant);
    if (!content) return json::Failure(std::move(content.error()));
    SumAggregate out;
    auto status = schema_json::read_fields(*content, {"struct variant IncrementalAggregateKind::Sum"},
                                           {json::required("source_column", out.source_column)});
    if (!status) return json::Failure(std::move(status.error()));
    return IncrementalAggregateKind(out);
}

json::ReadResult<IncrementalAggregateOutput> read_incremental_aggregate_output(json::Node node) {
    IncrementalAggregateOutput out;
    auto status = schema_json::read_fields(
        node, {"struct IncrementalAggregateOutput", json::UnknownKeys::refuse},
        {json::required("output_column", out.output_column),
         json::required("kind", out.kind, &read_incremental_aggregate_kind)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<IncrementalAggregateView> read_incremental_aggregate_view(json::Node node) {
    IncrementalAggregateView out;
    auto status = schema_json::read_fields(
        node, {"struct IncrementalAggregateView", json::UnknownKeys::refuse},
        {json::required("source_table", out.source_table),
         json::required("source_table_id", out.source_table_id),
         json::required("group_column", out.group_column),
         json::required("group_output_column", out.group_output_column),
         json::required("outputs", out.outputs, json::list_of(&read_incremental_aggregate_output)),
         json::required("count_output_column", out.count_output_column),
         json::required("checkpoint_event_id", out.checkpoint_event_id)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<MaterializedViewEntry> read_materialized_view_entry(json::Node node) {
    MaterializedViewEntry out;
    auto status = schema_json::read_fields(
        node, {"struct MaterializedViewEntry", json::UnknownKeys::refuse},
        {json::required("name", out.name), json::required("query", out.query),
         json::required("last_refresh_epoch", out.last_refresh_epoch),
         json::with_default("incremental", out.incremental, json::optional_of(&read_incremental_aggregate_view))});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<MaterializedViewEntry> read_materialized_view_entry_text(std::string_view text) {
    return read_record_text(text, &read_materialized_view_entry);
}

}  // namespace rerazuder::core
