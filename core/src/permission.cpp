#include "core/src/permission.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kJsonNames[] = {
    "all",    "select",         "insert",         "update", "delete",
    "select_columns", "insert_columns", "update_columns", "ddl",    "admin",
};

constexpr std::string_view kVariantExpectations[] = {
    "struct variant Permission::All",           "struct variant Permission::Select",
    "struct variant Permission::Insert",        "struct variant Permission::Update",
    "struct variant Permission::Delete",        "struct variant Permission::SelectColumns",
    "struct variant Permission::InsertColumns", "struct variant Permission::UpdateColumns",
    "struct variant Permission::Ddl",           "struct variant Permission::Admin",
};

// The kind's name in code ("SelectColumns"); its tag is "select_columns".
std::string_view permission_kind_name(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::All: return "All";
        case PermissionKind::Select: return "Select";
        case PermissionKind::Insert: return "Insert";
        case PermissionKind::Update: return "Update";
        case PermissionKind::Delete: return "Delete";
        case PermissionKind::SelectColumns: return "SelectColumns";
        case PermissionKind::InsertColumns: return "InsertColumns";
        case PermissionKind::UpdateColumns: return "UpdateColumns";
        case PermissionKind::Ddl: return "Ddl";
        case PermissionKind::Admin: return "Admin";
    }
    return "All";
}

constexpr json::InternalTagging kTagging{"internally tagged enum Permission", kJsonNames};

}  // namespace

// A table kind's field, and a column kind's two, under the kind's own name.
struct PermissionForms {
    static constexpr auto table(PermissionKind kind) {
        return json::record_form<Permission>({expectation(kind)}, &json::read_record,
                                             json::field("table", &Permission::table_));
    }
    static constexpr auto columns(PermissionKind kind) {
        return json::record_form<Permission>({expectation(kind)}, &json::read_record,
                                             json::field("table", &Permission::table_),
                                             json::field("columns", &Permission::columns_));
    }
    static Permission empty(PermissionKind kind) { return Permission(kind, {}, {}); }

private:
    static constexpr std::string_view expectation(PermissionKind kind) {
        return kVariantExpectations[static_cast<std::size_t>(kind)];
    }
};

Permission Permission::select(std::string table) {
    return Permission(PermissionKind::Select, std::move(table), {});
}
Permission Permission::insert(std::string table) {
    return Permission(PermissionKind::Insert, std::move(table), {});
}
Permission Permission::update(std::string table) {
    return Permission(PermissionKind::Update, std::move(table), {});
}
Permission Permission::delete_rows(std::string table) {
    return Permission(PermissionKind::Delete, std::move(table), {});
}
Permission Permission::select_columns(std::string table, std::vector<std::string> columns) {
    return Permission(PermissionKind::SelectColumns, std::move(table), std::move(columns));
}
Permission Permission::insert_columns(std::string table, std::vector<std::string> columns) {
    return Permission(PermissionKind::InsertColumns, std::move(table), std::move(columns));
}
Permission Permission::update_columns(std::string table, std::vector<std::string> columns) {
    return Permission(PermissionKind::UpdateColumns, std::move(table), std::move(columns));
}

bool Permission::is_table_kind() const {
    return kind_ == PermissionKind::Select || kind_ == PermissionKind::Insert ||
           kind_ == PermissionKind::Update || kind_ == PermissionKind::Delete;
}

bool Permission::is_column_kind() const {
    return kind_ == PermissionKind::SelectColumns || kind_ == PermissionKind::InsertColumns ||
           kind_ == PermissionKind::UpdateColumns;
}

std::string Permission::display() const {
    switch (kind_) {
        case PermissionKind::All: return "ALL";
        case PermissionKind::Ddl: return "DDL";
        case PermissionKind::Admin: return "ADMIN";
        case PermissionKind::Select: return "SELECT ON " + table_;
        case PermissionKind::Insert: return "INSERT ON " + table_;
        case PermissionKind::Update: return "UPDATE ON " + table_;
        case PermissionKind::Delete: return "DELETE ON " + table_;
        case PermissionKind::SelectColumns:
            return fmt::format("SELECT ({}) ON {}", fmt::join(columns_, ", "), table_);
        case PermissionKind::InsertColumns:
            return fmt::format("INSERT ({}) ON {}", fmt::join(columns_, ", "), table_);
        case PermissionKind::UpdateColumns:
            return fmt::format("UPDATE ({}) ON {}", fmt::join(columns_, ", "), table_);
    }
    return "ALL";
}

std::string Permission::debug() const {
    if (is_table_kind()) return debug_text::described(PermissionForms::table(kind_), *this);
    if (is_column_kind()) return debug_text::described(PermissionForms::columns(kind_), *this);
    return std::string(permission_kind_name(kind_));
}

void Permission::write_json(json::JsonWriter& out) const {
    kTagging.write(out, static_cast<std::size_t>(kind_), [&](json::JsonWriter& fields) {
        if (is_table_kind()) PermissionForms::table(kind_).write_fields(fields, *this);
        if (is_column_kind()) PermissionForms::columns(kind_).write_fields(fields, *this);
    });
}

std::string Permission::to_json_text() const { return json::text_of(*this); }
json::JsonValue Permission::to_json_value() const { return json::tree_of(*this); }

json::ReadResult<Permission> deserialize_permission(json::Node node) {
    auto variant = kTagging.read(node);
    if (!variant) return json::Failure(std::move(variant.error()));
    Permission out = PermissionForms::empty(static_cast<PermissionKind>(variant->index));
    json::ReadStatus status;
    if (out.is_table_kind()) {
        status = PermissionForms::table(out.kind()).read_into(variant->fields, out);
    } else if (out.is_column_kind()) {
        status = PermissionForms::columns(out.kind()).read_into(variant->fields, out);
    } else {
        status = json::expect_no_fields(variant->fields);
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

bool permission_covers(const Permission& granted, const Permission& required) {
    if (granted.kind() == PermissionKind::All) return required.kind() != PermissionKind::Admin;
    if (granted.kind() != required.kind()) return false;
    if (granted.is_table_kind()) return granted.table() == required.table();
    if (granted.is_column_kind()) {
        if (granted.table() != required.table()) return false;
        for (const std::string& column : required.columns()) {
            if (std::find(granted.columns().begin(), granted.columns().end(), column) ==
                granted.columns().end()) {
                return false;
            }
        }
        return true;
    }
    // Ddl and Admin cover only themselves.
    return true;
}

}  // namespace rerazuder::core
