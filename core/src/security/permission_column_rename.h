#pragma once

// A column renamed by ALTER is renamed in the column-level permissions that
// name it (also when the catalog is recovered at open), so a grant keeps
// covering the column under its new name.

#include <string_view>

#include "core/src/security/permission.h"

namespace rerazuder::core {

// For a select_columns, insert_columns or update_columns permission on
// `table`: the first listed column equal to `old_column` becomes
// `new_column`. Any other permission comes back unchanged.
Permission rename_column_in_permissions(const Permission& permission, std::string_view table,
                                        std::string_view old_column, std::string_view new_column);

}  // namespace rerazuder::core
