#include "core/src/catalog/materialized_view.h"

#include <array>

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 2> kKindNames = {"Count", "Sum"};
constexpr json::ExternalTagging kKindTagging{kKindNames};

constexpr auto kSumForm = json::record_form<SumAggregate>(
    {"struct variant IncrementalAggregateKind::Sum"}, &schema_json::read_fields,
    json::field("source_column", &SumAggregate::source_column));

std::string kind_debug(const IncrementalAggregateKind& kind) {
    if (const auto* sum = std::get_if<SumAggregate>(&kind)) return dt::described(kSumForm, *sum);
    return std::string(kKindNames[kind.index()]);
}

// Externally tagged: "Count" or {"Sum": {...}}.
void write_kind(json::JsonWriter& out, const IncrementalAggregateKind& kind) {
    if (const auto* sum = std::get_if<SumAggregate>(&kind)) return kKindTagging.write(out, kind.index(), kSumForm, *sum);
    kKindTagging.write(out, kind.index());
}

}  // namespace

json::ReadResult<IncrementalAggregateKind> read_incremental_aggregate_kind(json::Node node) {
    auto variant = schema_json::read_external(node, kKindTagging.names);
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
    auto sum = kSumForm.read(*content);
    if (!sum) return json::Failure(std::move(sum.error()));
    return IncrementalAggregateKind(*sum);
}

// The records of a view: unknown keys refused in each.

namespace {

using Output = IncrementalAggregateOutput;
using Plan = IncrementalAggregateView;
using Entry = MaterializedViewEntry;

constexpr auto kOutputForm = json::record_form<Output>(
    {"struct IncrementalAggregateOutput", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("output_column", &Output::output_column),
    json::field("kind", &Output::kind, &read_incremental_aggregate_kind, &write_kind).shown_as(&kind_debug));

}  // namespace

constexpr const auto& record_form_of(const Output*) { return kOutputForm; }

namespace {

constexpr auto kPlanForm = json::record_form<Plan>(
    {"struct IncrementalAggregateView", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("source_table", &Plan::source_table), json::field("source_table_id", &Plan::source_table_id),
    json::field("group_column", &Plan::group_column), json::field("group_output_column", &Plan::group_output_column),
    json::field("outputs", &Plan::outputs), json::field("count_output_column", &Plan::count_output_column),
    json::field("checkpoint_event_id", &Plan::checkpoint_event_id));

}  // namespace

constexpr const auto& record_form_of(const Plan*) { return kPlanForm; }

namespace {

constexpr auto kEntryForm = json::record_form<Entry>(
    {"struct MaterializedViewEntry", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("name", &Entry::name), json::field("query", &Entry::query),
    json::field("last_refresh_epoch", &Entry::last_refresh_epoch),
    json::field("incremental", &Entry::incremental).or_default());

}  // namespace

const RecordForms<MaterializedViewEntry>& record_forms(const MaterializedViewEntry*) {
    return dt::described_forms<kEntryForm>();
}

json::ReadResult<MaterializedViewEntry> read_materialized_view_entry(json::Node node) { return kEntryForm.read(node); }
json::ReadResult<MaterializedViewEntry> read_materialized_view_entry_text(std::string_view text) {
    return read_record_text(text, &read_materialized_view_entry);
}

}  // namespace rerazuder::core
