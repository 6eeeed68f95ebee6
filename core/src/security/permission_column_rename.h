#pragma once

// Column-level permissions follow their table's columns: a column renamed by
// ALTER is renamed in the permissions that name it (also when the catalog is
// recovered at open), so a grant keeps covering the column under its new
// name; a table replaced by its rebuilt copy keeps only the grants on the
// columns the copy has.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/schema/column_def.h"
#include "core/src/permission.h"

namespace rerazuder::core {

// The same column permission (select_columns, insert_columns or
// update_columns) over `columns`; any other permission as it is.
Permission with_columns(const Permission& permission, std::vector<std::string> columns);

// For a select_columns, insert_columns or update_columns permission on
// `table`: the first listed column equal to `old_column` becomes
// `new_column`. Any other permission comes back unchanged.
Permission rename_column_in_permissions(const Permission& permission, std::string_view table,
                                        std::string_view old_column, std::string_view new_column);

// Whether `permission` stays once `table` has exactly `columns`. A
// permission that is not select_columns, insert_columns or update_columns,
// or that is on another table (names compared byte for byte), stays as it
// is; otherwise its columns not named in `columns` are removed, the rest
// kept in order, and it stays while one is left.
bool prune_column_grants(Permission& permission, std::string_view table, const std::vector<ColumnDef>& columns);

}  // namespace rerazuder::core
