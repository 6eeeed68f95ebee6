#include "core/src/catalog/table_entry.h"

#include <array>

#include "core/src/catalog/schema_readings.h"
#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 3> kStateNames = {"Live", "Dropped", "Building"};
constexpr json::ExternalTagging kStateTagging{kStateNames};

constexpr auto kDroppedForm = json::record_form<DroppedTable>({"struct variant TableState::Dropped"},
                                                              &schema_json::read_fields,
                                                              json::field("at_epoch", &DroppedTable::at_epoch));

constexpr auto kBuildingForm = json::record_form<BuildingTable>(
    {"struct variant TableState::Building"}, &schema_json::read_fields,
    json::field("intended_name", &BuildingTable::intended_name), json::field("query_id", &BuildingTable::query_id),
    json::field("created_at_unix_nanos", &BuildingTable::created_at_unix_nanos),
    json::field("replaces_table_id", &BuildingTable::replaces_table_id).or_none());

void write_schema(json::JsonWriter& out, const Schema& schema) { core::write_json(out, schema); }

}  // namespace

std::string table_state_debug(const TableState& state) {
    if (const auto* dropped = std::get_if<DroppedTable>(&state)) return dt::described(kDroppedForm, *dropped);
    if (const auto* building = std::get_if<BuildingTable>(&state)) return dt::described(kBuildingForm, *building);
    return std::string(kStateNames[state.index()]);
}

// Externally tagged: "Live", {"Dropped": {...}} or {"Building": {...}}.
void write_table_state_json(json::JsonWriter& out, const TableState& state) {
    if (const auto* dropped = std::get_if<DroppedTable>(&state)) {
        return kStateTagging.write(out, state.index(), kDroppedForm, *dropped);
    }
    if (const auto* building = std::get_if<BuildingTable>(&state)) {
        return kStateTagging.write(out, state.index(), kBuildingForm, *building);
    }
    kStateTagging.write(out, state.index());
}

json::ReadResult<TableState> read_table_state(json::Node node) {
    auto variant = schema_json::read_external(node, kStateTagging.names);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        if (auto unit = json::expect_unit_content(*variant); !unit) return json::Failure(std::move(unit.error()));
        return TableState(LiveTable{});
    }
    auto content = json::struct_content(*variant);
    if (!content) return json::Failure(std::move(content.error()));
    if (variant->index == 1) return kDroppedForm.read(*content).map([](DroppedTable t) { return TableState(t); });
    return kBuildingForm.read(*content).map([](BuildingTable t) { return TableState(std::move(t)); });
}

namespace {

constexpr auto kEntryForm = json::record_form<CatalogEntry>(
    {"struct CatalogEntry", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("table_id", &CatalogEntry::table_id), json::field("name", &CatalogEntry::name),
    json::field("schema", &CatalogEntry::schema, &SchemaReadings::read_entry_schema, &write_schema),
    json::field("state", &CatalogEntry::state, &read_table_state, &write_table_state_json)
        .shown_as(&table_state_debug),
    json::field("created_epoch", &CatalogEntry::created_epoch));

}  // namespace

const RecordForms<CatalogEntry>& record_forms(const CatalogEntry*) { return dt::described_forms<kEntryForm>(); }
json::ReadResult<CatalogEntry> read_catalog_entry(json::Node node) { return kEntryForm.read(node); }

const CatalogEntry* find_live_table(const std::vector<CatalogEntry>& tables, std::string_view name) {
    for (const CatalogEntry& entry : tables) {
        if (entry.is_live() && entry.name == name) return &entry;
    }
    return nullptr;
}

const CatalogEntry* find_building_table(const std::vector<CatalogEntry>& tables, std::string_view name) {
    for (const CatalogEntry& entry : tables) {
        if (entry.building() != nullptr && entry.name == name) return &entry;
    }
    return nullptr;
}

const CatalogEntry* find_building_table_by_intended_name(const std::vector<CatalogEntry>& tables,
                                                         std::string_view name) {
    for (const CatalogEntry& entry : tables) {
        const BuildingTable* building = entry.building();
        if (building != nullptr && building->intended_name == name) return &entry;
    }
    return nullptr;
}

}  // namespace rerazuder::core
