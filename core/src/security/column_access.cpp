#include "core/src/security/column_access.h"

#include <algorithm>

namespace rerazuder::core {

namespace {

PermissionKind table_kind(ColumnAccessKind access) {
    switch (access) {
        case ColumnAccessKind::Select: return PermissionKind::Select;
        case ColumnAccessKind::Insert: return PermissionKind::Insert;
        case ColumnAccessKind::Update: return PermissionKind::Update;
    }
    return PermissionKind::Select;
}

PermissionKind column_kind(ColumnAccessKind access) {
    switch (access) {
        case ColumnAccessKind::Select: return PermissionKind::SelectColumns;
        case ColumnAccessKind::Insert: return PermissionKind::InsertColumns;
        case ColumnAccessKind::Update: return PermissionKind::UpdateColumns;
    }
    return PermissionKind::SelectColumns;
}

}  // namespace

ColumnAccess column_access(const Principal& principal, std::string_view table, ColumnAccessKind access) {
    const ColumnAccess every{.scope = ColumnAccess::Scope::EveryColumn, .columns = {}};
    if (principal.is_admin) return every;
    const PermissionKind whole_table = table_kind(access);
    for (const Permission& permission : principal.permissions) {
        if (permission.kind() == PermissionKind::All) return every;
        if (permission.kind() == whole_table && permission.table() == table) return every;
    }
    const PermissionKind by_column = column_kind(access);
    ColumnAccess listed{.scope = ColumnAccess::Scope::Listed, .columns = {}};
    for (const Permission& permission : principal.permissions) {
        if (permission.kind() != by_column || permission.table() != table) continue;
        for (const std::string& column : permission.columns()) {
            if (std::find(listed.columns.begin(), listed.columns.end(), column) == listed.columns.end()) {
                listed.columns.push_back(column);
            }
        }
    }
    if (listed.columns.empty()) return ColumnAccess{};
    return listed;
}

}  // namespace rerazuder::core
