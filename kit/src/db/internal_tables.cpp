#include "kit/src/db/internal_tables.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/include/database/database.h"
#include "core/include/database/table_lookup.h"
#include "core/include/ddl/building_tables.h"
#include "core/include/transaction/staged_row_values.h"

namespace rerazuder::kit {

namespace {

enum class Cell : uint8_t { Int, Text };

struct ColumnSpec {
    std::string_view name;
    Cell type;
};

core::Schema internal_schema(uint64_t schema_id, std::initializer_list<ColumnSpec> columns) {
    core::Schema schema;
    schema.schema_id = schema_id;
    uint16_t id = 1;
    for (const ColumnSpec& spec : columns) {
        core::ColumnDef column;
        column.id = id;
        column.name = std::string(spec.name);
        column.ty = core::TypeId(spec.type == Cell::Int ? core::TypeKind::Int64 : core::TypeKind::Bytes);
        // The first column is the key; no column is nullable.
        if (id == 1) column.flags.bits = core::ColumnFlags::kPrimaryKey;
        schema.columns.push_back(std::move(column));
        ++id;
    }
    return schema;
}

}  // namespace

bool is_internal_table_name(std::string_view name) { return name.starts_with(kInternalTablePrefix); }

std::vector<std::pair<std::string, core::Schema>> kit_internal_table_schemas() {
    constexpr uint64_t kTop = UINT64_MAX;
    std::vector<std::pair<std::string, core::Schema>> tables;
    tables.emplace_back(kSchemaMigrationsTable,
                        internal_schema(kTop - 1, {{"version", Cell::Int},
                                                   {"name", Cell::Text},
                                                   {"checksum", Cell::Text},
                                                   {"applied_at", Cell::Text},
                                                   {"kit_version", Cell::Text},
                                                   {"status", Cell::Text}}));
    tables.emplace_back(kSchemaCatalogTable, internal_schema(kTop - 2, {{"schema_version", Cell::Int},
                                                                        {"schema_json", Cell::Text},
                                                                        {"checksum", Cell::Text},
                                                                        {"written_at", Cell::Text}}));
    tables.emplace_back(kSequencesTable, internal_schema(kTop - 3, {{"sequence_name", Cell::Text},
                                                                    {"next_value", Cell::Int},
                                                                    {"updated_at", Cell::Text}}));
    tables.emplace_back(kUniqueKeysTable, internal_schema(kTop - 4, {{"encoded_key", Cell::Text},
                                                                     {"constraint_name", Cell::Text},
                                                                     {"owner_table", Cell::Text},
                                                                     {"owner_pk", Cell::Text},
                                                                     {"created_at", Cell::Text}}));
    tables.emplace_back(kRowGuardsTable, internal_schema(kTop - 5, {{"encoded_guard_key", Cell::Text},
                                                                    {"table_name", Cell::Text},
                                                                    {"primary_key", Cell::Text},
                                                                    {"version", Cell::Int},
                                                                    {"updated_at", Cell::Text}}));
    tables.emplace_back(kMigrationLocksTable, internal_schema(kTop - 6, {{"lock_name", Cell::Text},
                                                                         {"holder", Cell::Text},
                                                                         {"acquired_at", Cell::Text},
                                                                         {"expires_at", Cell::Text}}));
    return tables;
}

KitResult<void> ensure_engine_tables(const core::Database& database,
                                     std::vector<std::pair<std::string, core::Schema>> tables) {
    std::vector<std::pair<std::string, core::Schema>> missing;
    for (auto& table : tables) {
        const bool listed = std::any_of(missing.begin(), missing.end(),
                                        [&](const auto& earlier) { return earlier.first == table.first; });
        if (!listed && !core::table_id_by_name(database.core(), table.first)) missing.push_back(std::move(table));
    }
    if (missing.empty()) return {};
    std::vector<std::string> names;
    for (const auto& table : missing) names.push_back(table.first);
    // One change for all: one log commit and one catalog publication, not
    // one of each per table. The write that needs them is judged for its
    // own rows; making them asks no right of its user.
    auto created = core::create_bookkeeping_tables(database, std::move(missing));
    if (created) return {};
    // Another writer may have made them meanwhile: what counts is that they
    // are there now.
    const bool all_there = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return core::table_id_by_name(database.core(), name).has_value();
    });
    if (all_there) return {};
    return kit_fail(kit_error_from_core_error(created.error()));
}

std::vector<std::pair<std::string, core::Schema>> kit_internal_table_schema(std::string_view name) {
    std::vector<std::pair<std::string, core::Schema>> wanted;
    for (auto& table : kit_internal_table_schemas()) {
        if (table.first == name) wanted.push_back(std::move(table));
    }
    return wanted;
}

KitResult<void> ensure_kit_internal_table(const core::Database& database, std::string_view name) {
    if (!is_internal_table_name(name) || core::table_id_by_name(database.core(), name)) return {};
    return ensure_engine_tables(database, kit_internal_table_schema(name));
}

bool internal_table_absent(const core::Database& database, std::string_view name) {
    return is_internal_table_name(name) && !core::table_id_by_name(database.core(), name);
}

std::string utc_timestamp_text() {
    // Every unique claim and row guard a write stages stamps this text: the
    // text of the second is formatted once per thread and second.
    thread_local std::optional<std::int64_t> cached_second;
    thread_local std::string cached_text;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    if (second != cached_second) {
        cached_text = core::utc_seconds_text(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        cached_second = second;
    }
    return cached_text;
}

}  // namespace rerazuder::kit
