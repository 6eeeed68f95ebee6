#include "core/src/catalog/permission_grants.h"

#include <algorithm>
#include <string>

namespace rerazuder::core {

namespace {

using Columns = std::vector<std::string>;

Columns sorted_once(Columns columns) {
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

// `permission`, a column kind, with other columns.
Permission with_columns(const Permission& permission, Columns columns) {
    switch (permission.kind()) {
        case PermissionKind::SelectColumns: return Permission::select_columns(permission.table(), std::move(columns));
        case PermissionKind::InsertColumns: return Permission::insert_columns(permission.table(), std::move(columns));
        case PermissionKind::UpdateColumns: return Permission::update_columns(permission.table(), std::move(columns));
        default: return permission;
    }
}

bool same_column_target(const Permission& a, const Permission& b) {
    return a.kind() == b.kind() && a.table() == b.table();
}

}  // namespace

void grant_permission(std::vector<Permission>& permissions, const Permission& granted) {
    if (!granted.is_column_kind()) {
        if (std::find(permissions.begin(), permissions.end(), granted) == permissions.end()) {
            permissions.push_back(granted);
        }
        return;
    }
    for (Permission& held : permissions) {
        if (!same_column_target(held, granted)) continue;
        Columns columns = held.columns();
        columns.insert(columns.end(), granted.columns().begin(), granted.columns().end());
        held = with_columns(held, sorted_once(std::move(columns)));
        return;
    }
    permissions.push_back(with_columns(granted, sorted_once(granted.columns())));
}

void revoke_permission(std::vector<Permission>& permissions, const Permission& revoked) {
    if (!revoked.is_column_kind()) {
        std::erase(permissions, revoked);
        return;
    }
    const Columns& gone = revoked.columns();
    for (Permission& held : permissions) {
        if (!same_column_target(held, revoked)) continue;
        Columns kept;
        for (const std::string& column : held.columns()) {
            if (std::find(gone.begin(), gone.end(), column) == gone.end()) kept.push_back(column);
        }
        held = with_columns(held, std::move(kept));
    }
    std::erase_if(permissions, [](const Permission& held) { return held.is_column_kind() && held.columns().empty(); });
}

}  // namespace rerazuder::core
