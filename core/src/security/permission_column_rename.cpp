#include "core/src/security/permission_column_rename.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rerazuder::core {

Permission rename_column_in_permissions(const Permission& permission, std::string_view table,
                                        std::string_view old_column, std::string_view new_column) {
    if (!permission.is_column_kind() || permission.table() != table) return permission;
    std::vector<std::string> columns = permission.columns();
    const auto found = std::find(columns.begin(), columns.end(), old_column);
    if (found == columns.end()) return permission;
    *found = std::string(new_column);
    switch (permission.kind()) {
        case PermissionKind::SelectColumns: return Permission::select_columns(permission.table(), std::move(columns));
        case PermissionKind::InsertColumns: return Permission::insert_columns(permission.table(), std::move(columns));
        case PermissionKind::UpdateColumns: return Permission::update_columns(permission.table(), std::move(columns));
        default: return permission;
    }
}

}  // namespace rerazuder::core
