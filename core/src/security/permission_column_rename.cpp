#include "core/src/security/permission_column_rename.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rerazuder::core {

Permission with_columns(const Permission& permission, std::vector<std::string> columns) {
    switch (permission.kind()) {
        case PermissionKind::SelectColumns: return Permission::select_columns(permission.table(), std::move(columns));
        case PermissionKind::InsertColumns: return Permission::insert_columns(permission.table(), std::move(columns));
        case PermissionKind::UpdateColumns: return Permission::update_columns(permission.table(), std::move(columns));
        default: return permission;
    }
}

Permission rename_column_in_permissions(const Permission& permission, std::string_view table,
                                        std::string_view old_column, std::string_view new_column) {
    if (!permission.is_column_kind() || permission.table() != table) return permission;
    std::vector<std::string> columns = permission.columns();
    const auto found = std::find(columns.begin(), columns.end(), old_column);
    if (found == columns.end()) return permission;
    *found = std::string(new_column);
    return with_columns(permission, std::move(columns));
}

bool prune_column_grants(Permission& permission, std::string_view table, const std::vector<ColumnDef>& columns) {
    if (!permission.is_column_kind() || permission.table() != table) return true;
    std::vector<std::string> kept = permission.columns();
    std::erase_if(kept, [&](const std::string& name) {
        return std::none_of(columns.begin(), columns.end(), [&](const ColumnDef& column) { return column.name == name; });
    });
    if (kept.empty()) return false;
    if (kept.size() != permission.columns().size()) permission = with_columns(permission, std::move(kept));
    return true;
}

}  // namespace rerazuder::core
