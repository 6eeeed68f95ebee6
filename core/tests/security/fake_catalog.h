#pragma once

// A stand-in catalog for the security checks: tables with a state and a
// schema, external tables, the security records and the counters.

#include <string>
#include <vector>

#include "core/src/security/catalog_security_view.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core::testing {

enum class FakeTableState { Live, Building, Dropped };

struct FakeTable {
    uint64_t table_id = 0;
    std::string name;
    FakeTableState state = FakeTableState::Live;
    uint64_t created_epoch = 0;
    Schema schema;
};

struct FakeExternalTable {
    std::string name;
    std::vector<ColumnDef> columns;
};

class FakeCatalog : public CatalogSecurityView {
public:
    std::vector<FakeTable> tables;
    std::vector<FakeExternalTable> external_tables;
    SecurityCatalog security_catalog;
    std::vector<UserEntry> user_list;
    std::vector<RoleEntry> role_list;
    CatalogCounters counter_values;
    bool require_auth_flag = false;

    const Schema* live_table_schema(std::string_view name) const override {
        for (const FakeTable& table : tables) {
            if (table.name == name && table.state == FakeTableState::Live) return &table.schema;
        }
        return nullptr;
    }
    const std::vector<ColumnDef>* external_table_columns(std::string_view name) const override {
        for (const FakeExternalTable& table : external_tables) {
            if (table.name == name) return &table.columns;
        }
        return nullptr;
    }
    const SecurityCatalog& security() const override { return security_catalog; }
    const std::vector<UserEntry>& users() const override { return user_list; }
    const std::vector<RoleEntry>& roles() const override { return role_list; }
    CatalogCounters counters() const override { return counter_values; }
    bool require_auth() const override { return require_auth_flag; }
    std::vector<CatalogTableIdentity> table_identities() const override {
        std::vector<CatalogTableIdentity> out;
        for (const FakeTable& table : tables) {
            out.push_back({table.table_id, table.created_epoch, table.schema.schema_id,
                           table.state == FakeTableState::Dropped});
        }
        return out;
    }
};

inline ColumnDef column(uint16_t id, std::string name, TypeId type) {
    return testing::test_column(id, std::move(name), std::move(type));
}

}  // namespace rerazuder::core::testing
