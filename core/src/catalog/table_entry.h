#pragma once

// The catalog's record of one table: live, being built by a query, or the
// tombstone of a dropped table. Entries keep their order in the catalog and
// every lookup takes the first match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/schema/schema.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Build names of hidden tables begin with this; user table names may not.
inline constexpr std::string_view kBuildingTablePrefix = "__rerazuder_ctas_build_";

struct LiveTable {
    friend bool operator==(const LiveTable&, const LiveTable&) = default;
};

struct DroppedTable {
    uint64_t at_epoch = 0;
    friend bool operator==(const DroppedTable&, const DroppedTable&) = default;
};

struct BuildingTable {
    std::string intended_name{};
    std::string query_id{};
    uint64_t created_at_unix_nanos = 0;
    // The live table a rebuild will replace; none for CREATE TABLE AS SELECT.
    std::optional<uint64_t> replaces_table_id{};
    friend bool operator==(const BuildingTable&, const BuildingTable&) = default;
};

// Variants in the order Live, Dropped, Building.
using TableState = std::variant<LiveTable, DroppedTable, BuildingTable>;

struct CatalogEntry {
    uint64_t table_id = 0;
    std::string name{};
    Schema schema{};
    TableState state{};
    uint64_t created_epoch = 0;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;

    bool is_live() const { return std::holds_alternative<LiveTable>(state); }
    bool is_dropped() const { return std::holds_alternative<DroppedTable>(state); }
    const BuildingTable* building() const { return std::get_if<BuildingTable>(&state); }
};

// Written with the five keys in field order, all always.
const RecordForms<CatalogEntry>& record_forms(const CatalogEntry*);

std::string table_state_debug(const TableState& state);
// "Live", {"Dropped":{"at_epoch":..}} or {"Building":{...}} with
// replaces_table_id always written (null for none).
void write_table_state_json(platform::json::JsonWriter& out, const TableState& state);

platform::json::ReadResult<TableState> read_table_state(platform::json::Node node);
// All five fields required; unknown keys refused.
platform::json::ReadResult<CatalogEntry> read_catalog_entry(platform::json::Node node);

// Lookups by exact name, first match in list order.
const CatalogEntry* find_live_table(const std::vector<CatalogEntry>& tables, std::string_view name);
const CatalogEntry* find_building_table(const std::vector<CatalogEntry>& tables, std::string_view name);
const CatalogEntry* find_building_table_by_intended_name(const std::vector<CatalogEntry>& tables,
                                                         std::string_view name);

}  // namespace rerazuder::core
