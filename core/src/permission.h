#pragma once

// One grantable right: everything but administration, a table-level or
// column-level row right on one table, schema changes, or administration.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {

// Declaration order; nothing stored depends on it (the stored form names the kind).
enum class PermissionKind : uint8_t {
    All,
    Select,
    Insert,
    Update,
    Delete,
    SelectColumns,
    InsertColumns,
    UpdateColumns,
    Ddl,
    Admin,
};

class Permission {
public:
    static Permission all() { return Permission(PermissionKind::All, {}, {}); }
    static Permission ddl() { return Permission(PermissionKind::Ddl, {}, {}); }
    static Permission admin() { return Permission(PermissionKind::Admin, {}, {}); }
    static Permission select(std::string table);
    static Permission insert(std::string table);
    static Permission update(std::string table);
    static Permission delete_rows(std::string table);
    static Permission select_columns(std::string table, std::vector<std::string> columns);
    static Permission insert_columns(std::string table, std::vector<std::string> columns);
    static Permission update_columns(std::string table, std::vector<std::string> columns);

    PermissionKind kind() const { return kind_; }
    bool is_table_kind() const;
    bool is_column_kind() const;
    // Empty for All, Ddl and Admin.
    const std::string& table() const { return table_; }
    // Empty unless a column kind.
    const std::vector<std::string>& columns() const { return columns_; }

    // The text naming the permission in messages: "SELECT (a, b) ON orders".
    std::string display() const;
    // Diagnostics only: SelectColumns { table: "orders", columns: ["a", "b"] }.
    std::string debug() const;

    // Kinds equal, and the fields the kind has equal (column lists in order).
    bool operator==(const Permission& other) const = default;

    // JSON form, tagged internally: {"kind":"select_columns","table":"t","columns":["a"]};
    // kinds without fields are {"kind":"all"}.
    void write_json(platform::json::JsonWriter& out) const;
    std::string to_json_text() const;
    platform::json::JsonValue to_json_value() const;

private:
    // The descriptions of the kinds' fields.
    friend struct PermissionForms;

    Permission(PermissionKind kind, std::string table, std::vector<std::string> columns)
        : kind_(kind), table_(std::move(table)), columns_(std::move(columns)) {}

    PermissionKind kind_;
    std::string table_;
    std::vector<std::string> columns_;
};

// Reads the object form (other members ignored) or the array form
// ["select_columns", "t", ["a"]].
platform::json::ReadResult<Permission> deserialize_permission(platform::json::Node node);

// Whether holding `granted` satisfies an operation that needs `required`. All
// covers every kind but Admin; every other kind covers only itself, on the
// same table, and a column kind only when each required column is granted.
// Asked once per granted permission on every secured operation, so it
// allocates nothing.
bool permission_covers(const Permission& granted, const Permission& required);

}  // namespace rerazuder::core
