#include "core/src/catalog/table_entry.h"

#include <array>

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 3> kStateNames = {"Live", "Dropped", "Building"};

std::string optional_u64_debug(const std::optional<uint64_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string table_state_debug(const TableState& state) {
    if (const auto* dropped = std::get_if<DroppedTable>(&state)) {
        return dt::record("Dropped", {{"at_epoch", std::to_string(dropped->at_epoch)}});
    }
    if (const auto* building = std::get_if<BuildingTable>(&state)) {
        return dt::record("Building",
                          {{"intended_name", dt::quoted(building->intended_name)},
                           {"query_id", dt::quoted(building->query_id)},
                           {"created_at_unix_nanos", std::to_string(building->created_at_unix_nanos)},
                           {"replaces_table_id", optional_u64_debug(building->replaces_table_id)}});
    }
    return "Live";
}

std::string CatalogEntry::debug() const {
    return dt::record("CatalogEntry", {{"table_id", std::to_string(table_id)},
                                       {"name", dt::quoted(name)},
                                       {"schema", schema.debug()},
                                       {"state", table_state_debug(state)},
                                       {"created_epoch", std::to_string(created_epoch)}});
}

void write_table_state_json(json::JsonWriter& out, const TableState& state) {
    if (const auto* dropped = std::get_if<DroppedTable>(&state)) {
        out.begin_object();
        out.key("Dropped");
        out.begin_object();
        out.key("at_epoch");
        out.number(dropped->at_epoch);
        out.end_object();
        out.end_object();
        return;
    }
    if (const auto* building = std::get_if<BuildingTable>(&state)) {
        out.begin_object();
        out.key("Building");
        out.begin_object();
        out.key("intended_name");
        out.string(building->intended_name);
        out.key("query_id");
        out.string(building->query_id);
        out.key("created_at_unix_nanos");
        out.number(building->created_at_unix_nanos);
        out.key("replaces_table_id");
        if (building->replaces_table_id) {
            out.number(*building->replaces_table_id);
        } else {
            out.null();
        }
        out.end_object();
        out.end_object();
        return;
    }
    out.string("Live");
}

void CatalogEntry::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("table_id");
    out.number(table_id);
    out.key("name");
    out.string(name);
    out.key("schema");
    core::write_json(out, schema);
    out.key("state");
    write_table_state_json(out, state);
    out.key("created_epoch");
    out.number(created_epoch);
    out.end_object();
}

json::ReadResult<TableState> read_table_state(json::Node node) {
    auto variant = schema_json::read_external(node, kStateNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        if (auto unit = json::expect_unit_content(*variant); !unit) return json::Failure(std::move(unit.error()));
        return TableState(LiveTable{});
    }
    auto content = json::struct_content(*variant);
    if (!content) return json::Failure(std::move(content.error()));
    if (variant->index == 1) {
        DroppedTable out;
        auto status = schema_json::read_fields(*content, {"struct variant TableState::Dropped"},
                                               {json::required("at_epoch", out.at_epoch)});
        if (!status) return json::Failure(std::move(status.error()));
        return TableState(out);
    }
    BuildingTable out;
    auto status = schema_json::read_fields(
        *content, {"struct variant TableState::Building"},
        {json::required("intended_name", out.intended_name), json::required("query_id", out.query_id),
         json::required("created_at_unix_nanos", out.created_at_unix_nanos),
         json::optional("replaces_table_id", out.replaces_table_id)});
    if (!status) return json::Failure(std::move(status.error()));
    return TableState(std::move(out));
}

json::ReadResult<CatalogEntry> read_catalog_entry(json::Node node) {
    CatalogEntry out;
    auto status = schema_json::read_fields(
        node, {"struct CatalogEntry", json::UnknownKeys::refuse},
        {json::required("table_id", out.table_id), json::required("name", out.name),
         json::required("schema", out.schema, &read_schema),
         json::required("state", out.state, &read_table_state),
         json::required("created_epoch", out.created_epoch)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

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
