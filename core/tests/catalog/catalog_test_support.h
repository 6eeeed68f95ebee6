#pragma once

// A catalog that sets every field, and the reading of catalog records from
// JSON text the way the catalog document is read (a parsed tree whose null
// is named "unit value").

#include <string>
#include <string_view>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_json.h"
#include "core/tests/support/column_fixture.h"
#include "platform/include/json.h"

namespace rerazuder::core::catalog_testing {

namespace json = platform::json;

inline ColumnDef catalog_column(uint16_t id, std::string name, TypeId type) {
    return core::testing::test_column(id, std::move(name), std::move(type));
}

inline Schema catalog_table_schema(uint64_t schema_id) {
    Schema schema;
    schema.schema_id = schema_id;
    schema.columns = {catalog_column(1, "k", TypeId(TypeKind::Int64)), catalog_column(2, "v", TypeId(TypeKind::Int64))};
    return schema;
}

inline CatalogEntry live_table(uint64_t id, std::string name, uint64_t created_epoch = 1) {
    return CatalogEntry{id, std::move(name), catalog_table_schema(1), LiveTable{}, created_epoch};
}

inline MaterializedViewEntry incremental_view(std::string name, std::string source, uint64_t source_id) {
    IncrementalAggregateView plan;
    plan.source_table = std::move(source);
    plan.source_table_id = source_id;
    plan.group_column = 1;
    plan.group_output_column = 1;
    plan.outputs = {{2, CountAggregate{}}};
    plan.count_output_column = 2;
    plan.checkpoint_event_id = "3:4294967295";
    return MaterializedViewEntry{std::move(name), "SELECT k, count(*) FROM t GROUP BY k", 3, plan};
}

inline Catalog every_field_catalog() {
    Catalog catalog;
    catalog.db_epoch = 9;
    catalog.next_table_id = 4;
    catalog.next_segment_no = 12;
    catalog.tables.push_back(live_table(1, "t"));
    catalog.tables.push_back(CatalogEntry{2, "t", catalog_table_schema(2), DroppedTable{5}, 2});
    catalog.tables.push_back(
        CatalogEntry{3, std::string(kBuildingTablePrefix) + "q1", catalog_table_schema(1),
                     BuildingTable{"t2", "q1", 77, std::nullopt}, 6});
    catalog.tables.push_back(live_table(0, "counts"));
    StoredProcedure procedure;
    procedure.name = "p";
    procedure.created_epoch = 2;
    procedure.updated_epoch = 2;
    catalog.procedures.push_back({procedure});
    StoredTrigger trigger;
    trigger.name = "trg";
    trigger.target.name = "t";
    trigger.created_epoch = 3;
    trigger.updated_epoch = 3;
    catalog.triggers.push_back({trigger});
    auto external = json::parse_json(R"({"name":"ext","module":"csv","created_epoch":1})");
    catalog.external_tables.push_back(ExternalTableEntry{{*external}});
    catalog.materialized_views.push_back(incremental_view("counts", "t", 1));
    catalog.materialized_views.push_back(MaterializedViewEntry{"plain", "SELECT 1", 2, std::nullopt});
    catalog.security.rls_tables = {"t"};
    catalog.security_version = 3;
    UserEntry user;
    user.id = 1;
    user.username = "admin";
    user.password_hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA";
    user.is_admin = true;
    user.roles = {"r"};
    catalog.users.push_back(user);
    catalog.roles.push_back(RoleEntry{"r", {}, 1});
    catalog.next_user_id = 2;
    catalog.require_auth = true;
    catalog.user_version = -5;
    catalog.application_id = 42;
    catalog.catalog_version = 7;
    catalog.command_log.push_back(CatalogCommandRecord{1, 7, catalog_cmd::DropRole{"x"}});
    catalog.resource_groups.push_back(ResourceGroup{"batch", 4, 16, 512, 0, 100, 10, 5, 64});
    catalog.job_definitions.push_back(JobDefinition{7, JobKind::IndexBuild, JobState::Running, "t", 2, 4});
    catalog.job_definitions.push_back(JobDefinition{8, JobKind::KeyRotation, JobState::Pending, std::nullopt, 3, 3});
    return catalog;
}

inline std::string catalog_text(const Catalog& catalog) {
    std::string out;
    json::JsonWriter writer(out);
    auto written = write_catalog_object(catalog, writer);
    EXPECT_TRUE(written) << written.error().message();
    return out;
}

// Reads `text` with `reader` as the catalog document is read; the written
// form of the record through `write`, or the failure message.
template <class R, class W>
std::string catalog_outcome(R reader, W write, std::string_view text) {
    auto document = json::parse_json(text);
    if (!document) return "unparsable: " + document.error().text();
    auto read = reader(json::Node(*document, json::NodeForm::tree, json::NullWording::unit_value));
    if (!read) return read.error().message;
    return "=" + write(*read);
}

template <class T>
std::string record_text(const T& record) {
    std::string out;
    json::JsonWriter writer(out);
    json::write_own(writer, record);
    return out;
}

}  // namespace rerazuder::core::catalog_testing
